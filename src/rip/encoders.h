#pragma once

// The two writers that encode: WMA in the program, MP3 and Ogg Vorbis through the outside
// encoders. Each returns true only when its whole track was written.

#include <QString>

#include <cstdint>

namespace velmora {

struct FrmMainContext;

// Rips disc track `lTrack` into the output folder's TRACK<lTrack + 1>.WMA at `lngBitrate`
// bits per second.
bool ExtractAudioTrackToWMA(FrmMainContext& context, std::int32_t lTrack, std::int32_t lngBitrate);

// Rips disc track `origfile` (its number as text) through the encoder `toencoder` ("MP3C",
// "MP3V", "OGGC" or "OGGV") at `bitrate` kbit/s into `outfile`.
bool Converter(FrmMainContext& context, const QString& origfile, const QString& toencoder,
               const QString& bitrate, const QString& outfile, bool iscd);

}  // namespace velmora
