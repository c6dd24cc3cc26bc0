#pragma once

// Plays one disc track at a time and moves on by itself: at a track's end, or once a
// fade-out has glided to silence, the row after the selected one plays, and after the last
// row the first.

#include <cstdint>

#include "tracklist.h"

namespace velmora {

struct FrmMainContext;

// What the track PlayTrack last started is doing now: Stopped once it ended, was stopped or
// freed, or its stream is no longer the current one (a rip's, or none).
PlayState PlayStateNow(FrmMainContext& context);

// Marks that track's row in lsTracks while it plays or is paused, when the list shows the
// drive it plays from; no row otherwise.
void ShowPlayingRow(FrmMainContext& context);

// ShowPlayingRow, and tells the face "_root.Playing" ("1" while the track plays, else "0")
// and "_root.Paused" ("1" while it is paused, else "0"), each only when it changed. Every
// routine that starts, pauses, resumes or stops playback calls it; the position tick calls
// it too, so the ways that act on the engine directly (the face's commands, the media keys,
// a track's end, a disc gone, a rip) are shown within a tick.
void ShowPlayState(FrmMainContext& context);

// Stops what plays and plays disc track `track` (0-based) of the current drive at the
// volume and balance the sliders show, starting the engine first when it is not running.
// Fails silently: without a stream nothing plays.
void PlayTrack(FrmMainContext& context, std::int32_t track);

// Plays the track of the row after the selected one, or of the first row after the last,
// and selects that row. Does nothing when the list is empty or no row is selected.
void PlayNextTrack(FrmMainContext& context, std::int32_t lCurrentTrackNumber);

// A read failed during playback (most likely the door was opened): stops and frees the
// stream and says so.
void CDError(FrmMainContext& context);

// Glides the volume to silence over five seconds; the next track follows.
void FadeOutTrack(FrmMainContext& context);

// The hidden button array: play, pause/resume, stop, lock, unlock, open, close and fade out.
void cmdButton_Click(FrmMainContext& context, int index);

// A double click on a row plays its track.
void lsTracks_DblClick(FrmMainContext& context);

// Wires the double click and the buttons to the routines above.
void ConnectPlayback(FrmMainContext& context);

}  // namespace velmora
