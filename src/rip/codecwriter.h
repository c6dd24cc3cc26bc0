#pragma once

// Rips one track into FLAC or Opus with an encoder inside the program (libFLAC, libopusenc),
// fed through the pump on a thread of its own, so the next track can be read while this one
// finishes encoding.

#include <QString>

#include <cstdint>

#include "trackencoder.h"

namespace velmora {

struct FrmMainContext;
struct PendingEncode;

// Rips disc track `lTrack` (0-based) of the current drive into the file `path` with the
// encoder `settings` asks for. The encoder writes a new hidden file beside `path`, which takes
// the track's name only once the whole track is encoded: a stopped or failed track leaves no
// file, and whatever was at `path` stays. A plain file at `path` is replaced only when the
// state's ReplaceTarget says so; a link, FIFO, device or folder there is never written
// through. Failures are told in a box, a write the disk refuses in the system's words.
//
// Without `pending`, waits for the encoder and returns whether the file was made whole. With
// it, once the track is read the encoder is left to finish in the background and described
// in *pending (its `codec`): the return then says only that the whole track was read, and
// FinishCodecEncode() tells whether the file came out whole.
bool ExtractAudioTrackToCodec(FrmMainContext& context, const QString& path, std::int32_t lTrack,
                              const TrackEncoderSettings& settings, PendingEncode* pending);

// Whether a background encode has finished; never waits.
bool CodecEncodeDone(const PendingEncode& pending);

// Waits for a background encode, keeping the windows alive, puts its file in place and reports
// a failure (nothing for a stopped one). Whether its file is whole.
bool FinishCodecEncode(FrmMainContext& context, const PendingEncode& pending);

}  // namespace velmora
