/*
 * Appends the header's fields in file order through little-endian helpers built on shifts, so the
 * host's byte order doesn't matter.
 */
#include "wavheader.h"

namespace velmora {

namespace {

void putLe16(QByteArray& out, std::uint32_t v) {
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>((v >> 8) & 0xFF));
}

void putLe32(QByteArray& out, std::uint32_t v) {
    // Low half first: 0x12345678 is stored as 78 56 34 12.
    putLe16(out, v & 0xFFFF);
    putLe16(out, v >> 16);
}

}  // namespace

QByteArray wavHeader(std::uint32_t frequency, std::uint32_t channels, std::uint32_t bits,
                     WavSizes sizes) {
    // Bits round up to whole bytes: 12-bit stereo takes 2 * 2 = 4.
    const std::uint32_t blockAlign = channels * ((bits + 7) / 8);
    QByteArray h;
    h.reserve(kWavHeaderBytes);
    h.append("RIFF", 4);
    putLe32(h, sizes.riff);
    h.append("WAVE", 4);
    h.append("fmt ", 4);
    // Counts the six fields that follow, 2+2+4+4+2+2 bytes.
    putLe32(h, 16);
    putLe16(h, 1);  // integer PCM
    putLe16(h, channels);
    putLe32(h, frequency);
    putLe32(h, frequency * blockAlign);
    putLe16(h, blockAlign);
    putLe16(h, bits);
    h.append("data", 4);
    putLe32(h, sizes.data);
    return h;
}

QByteArray wavSizeField(std::uint32_t size) {
    QByteArray out;
    putLe32(out, size);
    return out;
}

}  // namespace velmora
