#pragma once

// Ogg Opus through libopusenc: the CD's 44.1 kHz resampled to Opus's 48 kHz inside the
// library, OpusHead with the encoder's pre-skip and the input rate, OpusTags with only the
// vendor string, and the last page's granule position trimmed to the track's length, so the
// file decodes to exactly the samples it was given.

#include <memory>

#include "trackencoder.h"

namespace velmora {

std::unique_ptr<TrackEncoder> makeOpusEncoder(int fd, int kbps, bool speech, QString* error);

}  // namespace velmora
