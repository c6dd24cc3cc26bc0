#pragma once

// The two writers that encode: WMA in the program, MP3 and Ogg Vorbis through the outside
// encoders. Each returns true only when its whole track was written.

#include <QString>

#include <cstdint>

class QLocale;

namespace velmora {

struct FrmMainContext;

// Fills the WMA bit-rate list from the rates the encoder offers and selects the first.
void LoadWMAEncoderRates(FrmMainContext& context);

// A rate in bits per second as the list shows it: kbit/s rounded (halves to even), digits
// grouped, at least one digit, then " Kbps" (128000 gives "128 Kbps").
QString KbpsText(std::uint32_t bitsPerSecond, const QLocale& locale);

// Rips disc track `lTrack` into the output folder's TRACK<lTrack + 1>.WMA at `lngBitrate`
// bits per second, with the tag boxes' texts as tags when "WMA File Tags" is ticked.
bool ExtractAudioTrackToWMA(FrmMainContext& context, std::int32_t lTrack, std::int32_t lngBitrate);

// Rips disc track `origfile` (its number as text; a sound file's path when `iscd` is false)
// through the encoder `toencoder` ("MP3C", "MP3V", "OGGC" or "OGGV") at `bitrate` kbit/s
// into `outfile`. Frees the engine when done and logs an engine error.
bool Converter(FrmMainContext& context, const QString& origfile, const QString& toencoder,
               const QString& bitrate, const QString& outfile, bool iscd);

// The encoder's command line for a key; empty for a key that names no encoder. The output
// path goes between double quotes; a double quote inside it is written twice, which the
// engine reads back as one.
QString EncoderCommandLine(const QString& toencoder, const QString& bitrate,
                           const QString& outfile);

// The words of an engine error code, for the error log; empty for codes without words.
QString BassErrorText(std::int32_t code);

// The error log: the program's folder followed by " Errors.log".
QString ErrorLogPath();

// Appends the log's line for an engine error `code` met while converting `source`. A log
// that cannot be written is let go: the rip goes on.
void AppendErrorLog(const QString& logPath, std::int32_t code, const QString& source);

}  // namespace velmora
