#pragma once

// Plays one disc track at a time and moves on by itself: at a track's end, or once a
// fade-out has glided to silence, the row after the selected one plays, and after the last
// row the first.

#include <cstdint>

namespace velmora {

struct FrmMainContext;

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
