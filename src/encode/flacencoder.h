#pragma once

// FLAC through libFLAC: STREAMINFO with the audio's MD5, a seek table with a point every ten
// seconds, a Vorbis comment block holding only the encoder's vendor string, and some padding
// so the tags added afterwards need not move the audio.

#include <memory>

#include "trackencoder.h"

namespace velmora {

std::unique_ptr<TrackEncoder> makeFlacEncoder(int fd, std::int64_t expectedFrames, int level,
                                              bool verify, QString* error);

}  // namespace velmora
