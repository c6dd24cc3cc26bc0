#pragma once

// The program's one 44-byte PCM WAV header, for the WAV files it writes and for the stream it
// feeds an outside encoder.

#include <QByteArray>

#include <cstdint>

namespace velmora {

// The two size fields of a header: the RIFF chunk's (everything after its first eight bytes)
// and the data chunk's.
struct WavSizes {
    std::uint32_t riff = 0;
    std::uint32_t data = 0;

    // The sizes of `dataBytes` bytes of samples. Beyond 4 GiB they wrap, as the fields do.
    static constexpr WavSizes of(std::int64_t dataBytes) {
        return {std::uint32_t(dataBytes + 36), std::uint32_t(dataBytes)};
    }
    // "As long as it goes": a stream whose length is not known, which the encoders read to
    // its end.
    static constexpr WavSizes streaming() { return {0xFFFFFFFFu, 0xFFFFFFFFu}; }
    // Zero both: a file whose sizes are patched in once the samples are written. A file
    // left unpatched says it holds nothing.
    static constexpr WavSizes unset() { return {0, 0}; }
};

// Where the two size fields lie in the header, for patching a file already written.
inline constexpr qint64 kWavRiffSizeOffset = 4;
inline constexpr qint64 kWavDataSizeOffset = 40;
inline constexpr qsizetype kWavHeaderBytes = 44;

// The header of integer PCM at `frequency` Hz, `channels` channels of `bits` bits each. A
// frame takes whole bytes per channel; channels and bits go into 16-bit fields.
QByteArray wavHeader(std::uint32_t frequency, std::uint32_t channels, std::uint32_t bits,
                     WavSizes sizes);

// A size field's four little-endian bytes, for a patch.
QByteArray wavSizeField(std::uint32_t size);

}  // namespace velmora
