#pragma once

// An encoder inside the program that turns CD audio (16-bit stereo PCM at 44.1 kHz) into a
// file of its own format, written through a descriptor the caller opened: FLAC (libFLAC) and
// Opus (libopusenc). It writes only what the format needs (no tags: they are added once the
// file is complete). BackgroundTrackEncode runs one on a thread of its own.

#include <QString>

#include <cstdint>
#include <memory>

namespace velmora {

// What the user chose for an in-process format.
struct TrackEncoderSettings {
    enum class Format { Flac, Opus };
    Format format = Format::Flac;
    int flacLevel = 5;        // 0 (fastest) to 8 (smallest)
    bool flacVerify = false;  // decode every frame again while encoding and compare
    int opusKbps = 160;       // the average of a variable rate
    bool opusSpeech = false;  // tuned for speech rather than music
};

class TrackEncoder {
public:
    virtual ~TrackEncoder() = default;
    // Takes `frames` frames of interleaved stereo samples; false once the encoder has failed
    // (message() says why).
    virtual bool write(const std::int16_t* samples, std::int64_t frames) = 0;
    // No more audio: the last of it is encoded and what the header holds at the end (FLAC's
    // sizes, checksum and seek points; Opus's final granule position) is written. Whether the
    // file is complete.
    virtual bool finish() = 0;
    // Why the encoder failed, in words; empty while it has not.
    virtual QString message() const = 0;
};

// Makes an encoder of `settings`' format writing to `fd` (open for writing, at its first
// byte, seekable for FLAC). `expectedFrames` is the track's length, for FLAC's seek points.
// The descriptor stays the caller's. Null with *error when the encoder cannot start.
std::unique_ptr<TrackEncoder> makeTrackEncoder(const TrackEncoderSettings& settings, int fd,
                                               std::int64_t expectedFrames, QString* error);

// The name a format's encoder goes by in messages ("FLAC", "Opus").
QString trackEncoderName(TrackEncoderSettings::Format format);

}  // namespace velmora
