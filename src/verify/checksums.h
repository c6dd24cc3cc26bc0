#pragma once

// What proves a rip: checksums of each track's PCM taken while it is read, the way careful
// rippers print them, so a log can be checked against another program's rip of the same disc
// and against the AccurateRip database.

#include <QtGlobal>

#include <cstdint>

namespace velmora {

// 588 stereo samples (frames) a CD sector.
inline constexpr int kSamplesPerSector = 588;
// AccurateRip leaves out the first five sectors of the first track but one sample, and the
// last five sectors of the last track: drives cannot all reach the disc's edges exactly.
inline constexpr std::int64_t kArSkipFirst = 5 * kSamplesPerSector - 1;
inline constexpr std::int64_t kArSkipLast = 5 * kSamplesPerSector;

struct TrackChecksums {
    std::uint32_t crc = 0;         // CRC-32 (the zlib/PNG polynomial) of the track's PCM bytes
    std::uint32_t crcNoNulls = 0;  // the same over its non-zero 16-bit samples only
    std::uint32_t arV1 = 0;        // AccurateRip v1
    std::uint32_t arV2 = 0;        // AccurateRip v2
    int peak = 0;                  // largest magnitude of a 16-bit sample, 0..32768
    std::int64_t samples = 0;      // stereo samples summed

    // Peak level in percent of full scale, one decimal.
    double peakPercent() const { return peak * 100.0 / 32768.0; }
};

// Takes a track's PCM (16-bit little-endian stereo) in pieces of any length, as the rip reads
// it, and keeps its checksums. The AccurateRip sums count samples from 1; sample i adds
// (sample as a 32-bit word) * i: v1 keeps the product's low 32 bits, v2 its low and high
// halves added, both mod 2^32. The first track of a disc leaves out samples 1..kArSkipFirst,
// the last track its last kArSkipLast samples, which needs the track's length beforehand.
class ChecksumAccumulator {
public:
    // `trackSamples`: the track's length in stereo samples (for the last track's skip).
    ChecksumAccumulator(bool firstTrack, bool lastTrack, std::int64_t trackSamples);

    void add(const char* data, qsizetype bytes);
    // The sums of everything added; a trailing odd byte or half sample is not counted.
    TrackChecksums result() const;

private:
    void addWords(const std::uint32_t* words, std::int64_t count);

    std::int64_t m_arFirst;  // first sample index (1-based) summed
    std::int64_t m_arLast;   // last sample index summed
    std::uint32_t m_crc;
    std::uint32_t m_crcNoNulls;
    std::uint32_t m_v1 = 0;
    std::uint32_t m_v2 = 0;
    int m_peak = 0;
    std::int64_t m_index = 0;  // samples taken so far
    unsigned char m_partial[4] = {};
    int m_partialBytes = 0;
};

}  // namespace velmora
