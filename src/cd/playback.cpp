#include "playback.h"

#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include <cstdlib>

#include "audioengine.h"
#include "drives.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "messageboxes.h"
#include "movievariables.h"
#include "tracklist.h"

namespace velmora {

namespace {

// Flags of a playback stream: freed by the engine once stopped or ended.
constexpr std::uint32_t kPlaybackStreamFlags = 0x50000;
constexpr std::uint32_t kFadeMs = 5000;

// The engine delivers notifications on the window's thread, but possibly after the window
// has gone (a notification already on its way when the window closes); they are dropped
// then. So is one of the playback stopped for a rip that arrives while the rip runs: the
// rip's job owns CurrentStream then, and playing the next track would stop the track being
// ripped.
SyncProc onWindow(FrmMainContext& context, void (*routine)(FrmMainContext&, std::uint32_t)) {
    QPointer<QWidget> window(context.ui.frmMain);
    return [&context, window, routine](Handle, Handle, std::uint32_t, std::uint32_t user) {
        if (window && !context.state.RipInProgress)
            routine(context, user);
    };
}

void trackEnded(FrmMainContext& context, std::uint32_t track) {
    PlayNextTrack(context, std::int32_t(track));
    // With no row selected nothing follows: the track that ended is shown stopped at once.
    ShowPlayState(context);
}

void readFailed(FrmMainContext& context, std::uint32_t) {
    CDError(context);
}

void tellFace(MovieVariables& movie, const char* name, bool on) {
    movie.SetVariable(QLatin1String(name), on ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace

PlayState PlayStateNow(FrmMainContext& context) {
    const MainState& state = context.state;
    const Handle stream = state.CurrentStream;
    // During a rip the current stream is the rip's, which nobody hears.
    if (state.RipInProgress || state.PlayingTrack < 0 || stream == 0 ||
        stream != state.PlayingStream)
        return PlayState::Stopped;
    switch (context.engine.channelIsActive(stream)) {
        case ChannelPlaying:
        case ChannelStalled:
            return PlayState::Playing;
        case ChannelPaused:
            return PlayState::Paused;
        default:
            return PlayState::Stopped;
    }
}

namespace {

void markRowAs(FrmMainContext& context, PlayState now) {
    const MainState& state = context.state;
    // Another drive's list has no row for a track that goes on playing from the drive before.
    const bool listed = state.PlayingDrive == state.CurrentDrive;
    MarkPlayingRow(*context.ui.lsTracks, listed ? state.PlayingTrack : -1, now);
}

}  // namespace

void ShowPlayingRow(FrmMainContext& context) {
    markRowAs(context, PlayStateNow(context));
}

void ShowPlayState(FrmMainContext& context) {
    const PlayState now = PlayStateNow(context);
    markRowAs(context, now);
    MainState& state = context.state;
    const bool playing = now == PlayState::Playing;
    const bool paused = now == PlayState::Paused;
    // What goes off is said before what comes on, so the face never shows both at once.
    if (state.FaceShowsPlaying && !playing) {
        state.FaceShowsPlaying = false;
        tellFace(context.movie, "_root.Playing", false);
    }
    if (state.FaceShowsPaused && !paused) {
        state.FaceShowsPaused = false;
        tellFace(context.movie, "_root.Paused", false);
    }
    if (!state.FaceShowsPlaying && playing) {
        state.FaceShowsPlaying = true;
        tellFace(context.movie, "_root.Playing", true);
    }
    if (!state.FaceShowsPaused && paused) {
        state.FaceShowsPaused = true;
        tellFace(context.movie, "_root.Paused", true);
    }
}

void PlayTrack(FrmMainContext& context, std::int32_t track) {
    AudioEngine& engine = context.engine;
    MainState& state = context.state;
    engine.channelStop(state.CurrentStream);
    // A rip through an outside encoder leaves the engine freed, and a sound server may have
    // come up since start-up: whatever asks for a track, start the engine first if it is not
    // running. With the engine running this fails and changes nothing.
    engine.init(1, 44100, 0, context.ui.frmMain->winId(), nullptr);
    // No track (nothing selected) plays nothing. The hidden track's row (-1 too) is there to
    // be ripped: the engine would make a stream of the audio before track 1 of it, which the
    // rest of the window (positions, the media keys' track) knows nothing of.
    if (track < 0) {
        state.CurrentStream = 0;
        state.PlayingTrack = -1;
        ShowPlayState(context);
        return;
    }
    state.CurrentStream =
        engine.cdStreamCreate(state.CurrentDrive, std::uint32_t(track), kPlaybackStreamFlags);
    // The new track sounds as the sliders show: their volume and their balance.
    engine.channelSetAttributes(state.CurrentStream, kKeepFrequency,
                                std::abs(context.ui.SliderVolume->value()),
                                context.ui.SliderBalance->sliderPosition());
    engine.streamPlay(state.CurrentStream, true, 0);
    engine.channelSetSync(state.CurrentStream, kSyncEnd, 0, onWindow(context, trackEnded),
                          std::uint32_t(track));
    engine.channelSetSync(state.CurrentStream, kSyncCdError, 0, onWindow(context, readFailed), 0);
    engine.channelSetSync(state.CurrentStream, kSyncSlide, 0, onWindow(context, trackEnded),
                          std::uint32_t(track));
    state.PlayingStream = state.CurrentStream;
    state.PlayingDrive = state.CurrentDrive;
    state.PlayingTrack = track;
    ShowPlayState(context);
}

void PlayNextTrack(FrmMainContext& context, std::int32_t /*lCurrentTrackNumber*/) {
    // The list's selection decides, not the track that ended: a row the user picked while a
    // track played is what comes next.
    QTreeWidget& list = *context.ui.lsTracks;
    const int rows = list.topLevelItemCount();
    const int selected = SelectedRow(list);
    if (rows == 0 || selected == 0)
        return;
    QTreeWidgetItem* next = list.topLevelItem(selected == rows ? 0 : selected);
    // After the disc's last track comes its first, not the hidden track's row below it.
    if (TrackOfRow(next) == kHiddenTrack)
        next = list.topLevelItem(0);
    PlayTrack(context, TrackOfRow(next));
    list.setCurrentItem(next);
}

void CDError(FrmMainContext& context) {
    context.engine.channelStop(context.state.CurrentStream);
    context.engine.streamFree(context.state.CurrentStream);
    context.boxes.show({QStringLiteral("There was an error playing back an Audio CD stream. Most "
                                       "probable cause is the CD drive was opened."),
                        QStringLiteral("Error"), BoxIcon::Error, BoxButtons::Ok});
    context.ui.lstTracks->clear();
    context.ui.SliderPosition->setValue(0);
    ShowPlayState(context);
}

void FadeOutTrack(FrmMainContext& context) {
    context.engine.channelSlideAttributes(context.state.CurrentStream, kKeepFrequency, 0, kKeepPan,
                                          kFadeMs);
}

void cmdButton_Click(FrmMainContext& context, int index) {
    AudioEngine& engine = context.engine;
    MainState& state = context.state;
    switch (index) {
        case 0:
            PlayTrack(context, context.ui.lstTracks->currentRow());
            break;
        case 1:
            if (engine.channelIsActive(state.CurrentStream) == ChannelPaused)
                engine.channelResume(state.CurrentStream);
            else
                engine.channelPause(state.CurrentStream);
            ShowPlayState(context);
            break;
        case 2:
            engine.channelStop(state.CurrentStream);
            ShowPlayState(context);
            break;
        case 3:
            if (!engine.cdDoor(state.CurrentDrive, DoorLock))
                ReportDoorFailure(context);
            break;
        case 4:
            if (!engine.cdDoor(state.CurrentDrive, DoorUnlock))
                ReportDoorFailure(context);
            break;
        case 5:
            context.ui.lstTracks->clear();
            engine.channelStop(state.CurrentStream);
            ShowPlayState(context);
            if (!engine.cdDoor(state.CurrentDrive, DoorOpen))
                ReportDoorFailure(context);
            break;
        case 6:
            if (!engine.cdDoor(state.CurrentDrive, DoorClose))
                ReportDoorFailure(context);
            ShowDriveInfo(context);
            break;
        case 8:
            FadeOutTrack(context);
            break;
        default:
            break;
    }
}

void lsTracks_DblClick(FrmMainContext& context) {
    const QList<QTreeWidgetItem*> selected = context.ui.lsTracks->selectedItems();
    // The hidden track's row is for ripping: a double click on it leaves what plays alone.
    if (selected.isEmpty() || TrackOfRow(selected.first()) == kHiddenTrack)
        return;
    PlayTrack(context, TrackOfRow(selected.first()));
}

void ConnectPlayback(FrmMainContext& context) {
    QWidget* window = context.ui.frmMain;
    QObject::connect(context.ui.lsTracks, &QTreeWidget::itemDoubleClicked, window,
                     [&context] { lsTracks_DblClick(context); });
    for (std::size_t index = 0; index < context.ui.cmdButton.size(); ++index) {
        if (QPushButton* button = context.ui.cmdButton[index])
            QObject::connect(button, &QPushButton::clicked, window,
                             [&context, index] { cmdButton_Click(context, int(index)); });
    }
}

}  // namespace velmora
