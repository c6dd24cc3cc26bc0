#pragma once

// The main window's state record: what the window's routines share for the whole run.

#include <QByteArray>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "discmetadata.h"

namespace velmora {

struct MainState {
    // The playback stream (or, while a track is ripped, the rip stream); 0 before any. It
    // goes stale once the engine frees the stream, and calls on it then fail harmlessly.
    // Atomic: the rip job's writers set it on the job's thread while the window's tick reads it.
    std::atomic<std::uint32_t> CurrentStream{0};
    // The number of drives found minus one; -1 when there is none.
    std::int32_t LastDriveIndex = -1;
    // Engine number of the selected drive; 0 until one is selected.
    std::uint32_t CurrentDrive = 0;
    // True while the mouse is down on the position slider.
    bool SeekDragging = false;
    // The lock state the face was last told ("_root.lock"); it starts out showing an
    // unlocked drive.
    bool FaceShowsLocked = false;
    // The track playback last started (PlayTrack): its stream, its drive and its disc track
    // (-1 when none was). While that stream is the current one and sounds or is paused, its
    // row in the list is marked and the face shows it playing or paused.
    std::uint32_t PlayingStream = 0;
    std::uint32_t PlayingDrive = 0;
    std::int32_t PlayingTrack = -1;
    // What the face was last told ("_root.Playing", "_root.Paused"); it starts out showing
    // nothing playing.
    bool FaceShowsPlaying = false;
    bool FaceShowsPaused = false;
    // The WMA tag names, "Title" first and "WM/Year" last.
    std::array<QString, 8> WMATagNames;
    // One buffer the writers reuse for every read.
    QByteArray RipBuffer;
    // Set by the rip window's Stop; tested and cleared by the writers.
    // Atomic: set on the window's thread, read by the rip job's writers on theirs.
    std::atomic<bool> StopRequested{false};
    // Whether the file of the track about to be ripped may replace a plain file of its name.
    // The rip job says no for a track whose file was not there when it asked, so a file that
    // comes meanwhile is kept; a writer called on its own replaces, as it always has.
    bool ReplaceTarget = true;
    // What the rip under way has learned of its outside encoders: how large a file each
    // encoder command writes for no audio at all, by the command without its output file,
    // and the encoders found missing, which are told once a rip.
    std::map<QString, std::int64_t> EmptyEncoderOutput;
    QStringList MissingEncoders;

    // True while the rip window is up: the position tick then moves its progress bar
    // (prgRipper) instead of the playback slider.
    bool RipInProgress = false;
    QPointer<QProgressBar> prgRipper;

    // True while a track list load runs. A load's error box is modal, and the position
    // tick goes on under it; a load started then is skipped rather than nested.
    bool TrackListLoading = false;

    // What the current disc and its tracks are called, as the Disc panel shows it (CD-TEXT,
    // then the user's edits or a lookup): the track list's titles, and the rip's names and
    // tags. Its discId is empty when there is no disc or no ID could be made.
    DiscMetadata Disc;
    // Told after every load of the track list, so the Disc panel reads the disc now in the
    // drive; empty when there is no Disc panel.
    std::function<void()> TrackListLoaded;
};

}  // namespace velmora
