#include "checksums.h"

#include <QtEndian>

#include <emmintrin.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

std::uint32_t crcOf(std::uint32_t crc, const unsigned char* data, std::size_t bytes) {
    // zlib takes at most 4 GB a call; a read is far smaller.
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(bytes)));
}

}  // namespace

ChecksumAccumulator::ChecksumAccumulator(bool firstTrack, bool lastTrack,
                                         std::int64_t trackSamples)
    : m_arFirst(firstTrack ? kArSkipFirst + 1 : 1),
      m_arLast(lastTrack ? trackSamples - kArSkipLast : trackSamples),
      m_crc(0),
      m_crcNoNulls(0) {}

void ChecksumAccumulator::add(const char* data, qsizetype bytes) {
    if (bytes <= 0)
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // A read that ended inside a sample: the sample is finished by the next one.
    if (m_partialBytes > 0) {
        const int take = std::min<int>(4 - m_partialBytes, int(bytes));
        std::memcpy(m_partial + m_partialBytes, p, std::size_t(take));
        m_partialBytes += take;
        p += take;
        bytes -= take;
        if (m_partialBytes < 4)
            return;
        std::uint32_t word;
        std::memcpy(&word, m_partial, 4);
        addWords(&word, 1);
        m_partialBytes = 0;
    }
    const std::int64_t whole = bytes / 4;
    if (whole > 0) {
        if (reinterpret_cast<std::uintptr_t>(p) % alignof(std::uint32_t) == 0) {
            addWords(reinterpret_cast<const std::uint32_t*>(p), whole);
        } else {
            std::uint32_t buffer[1024];
            for (std::int64_t done = 0; done < whole;) {
                const std::int64_t n = std::min<std::int64_t>(1024, whole - done);
                std::memcpy(buffer, p + done * 4, std::size_t(n) * 4);
                addWords(buffer, n);
                done += n;
            }
        }
    }
    const int rest = int(bytes % 4);
    std::memcpy(m_partial, p + whole * 4, std::size_t(rest));
    m_partialBytes = rest;
}

void ChecksumAccumulator::addWords(const std::uint32_t* words, std::int64_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(words);
    const auto byteCount = std::size_t(count) * 4;
    const auto* halves = reinterpret_cast<const std::uint16_t*>(words);
    const std::int64_t halfCount = count * 2;

    // The peak and whether any 16-bit sample is zero, eight samples at a time.
    __m128i high = _mm_set1_epi16(std::int16_t(0));
    __m128i low = _mm_set1_epi16(std::int16_t(0));
    __m128i zeros = _mm_setzero_si128();
    std::int64_t h = 0;
    for (; h + 8 <= halfCount; h += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + h));
        high = _mm_max_epi16(high, v);
        low = _mm_min_epi16(low, v);
        zeros = _mm_or_si128(zeros, _mm_cmpeq_epi16(v, _mm_setzero_si128()));
    }
    alignas(16) std::int16_t highs[8], lows[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
    int peak = m_peak;
    bool anyZero = _mm_movemask_epi8(zeros) != 0;
    for (int i = 0; i < 8; ++i)
        peak = std::max({peak, int(highs[i]), -int(lows[i])});
    for (; h < halfCount; ++h) {
        const int s = static_cast<std::int16_t>(qFromLittleEndian(halves[h]));
        peak = std::max(peak, s < 0 ? -s : s);
        anyZero = anyZero || s == 0;
    }
    m_peak = peak;

    // One CRC pass over the read: CRC-32 is linear, so the read's own CRC (from zero) carries
    // both running CRCs on (crc32_combine) when the read holds no zero sample, as music rarely
    // does. A read that holds some goes to the CRC without nulls run by run.
    const auto blockCrc = static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(byteCount)));
    m_crc = static_cast<std::uint32_t>(crc32_combine(m_crc, blockCrc, z_off_t(byteCount)));
    if (!anyZero) {
        m_crcNoNulls =
            static_cast<std::uint32_t>(crc32_combine(m_crcNoNulls, blockCrc, z_off_t(byteCount)));
    } else {
        std::int64_t run = -1;
        for (std::int64_t i = 0; i < halfCount; ++i) {
            if (halves[i] != 0) {
                if (run < 0)
                    run = i;
                continue;
            }
            if (run >= 0) {
                m_crcNoNulls = crcOf(m_crcNoNulls, bytes + run * 2, std::size_t(i - run) * 2);
                run = -1;
            }
        }
        if (run >= 0)
            m_crcNoNulls = crcOf(m_crcNoNulls, bytes + run * 2, std::size_t(halfCount - run) * 2);
    }

    // AccurateRip: only the samples between the skips; index is the 1-based sample number.
    // Four samples at a time: two 32x32->64 products per instruction, their low halves summed
    // in one pair of 64-bit lanes and their high halves in another (only the low 32 bits of
    // each sum count).
    const std::int64_t firstIndex = m_index + 1;
    const std::int64_t from = std::max<std::int64_t>(m_arFirst, firstIndex);
    const std::int64_t to = std::min<std::int64_t>(m_arLast, m_index + count);
    std::uint32_t v1 = m_v1;
    std::uint32_t v2 = m_v2;
    std::int64_t i = from;
    if (to - from + 1 >= 4) {
        const auto at = [](std::int64_t n) { return int(std::uint32_t(n)); };
        __m128i index = _mm_setr_epi32(at(i), at(i + 1), at(i + 2), at(i + 3));
        const __m128i four = _mm_set1_epi32(4);
        const __m128i lowMask = _mm_set1_epi64x(0xFFFFFFFF);
        __m128i sumLow = _mm_setzero_si128();
        __m128i sumHigh = _mm_setzero_si128();
        for (; i + 3 <= to; i += 4) {
            const __m128i w =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + (i - firstIndex)));
            const __m128i even = _mm_mul_epu32(w, index);
            const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(w, 32), _mm_srli_epi64(index, 32));
            sumLow = _mm_add_epi64(sumLow, _mm_and_si128(even, lowMask));
            sumLow = _mm_add_epi64(sumLow, _mm_and_si128(odd, lowMask));
            sumHigh = _mm_add_epi64(sumHigh, _mm_srli_epi64(even, 32));
            sumHigh = _mm_add_epi64(sumHigh, _mm_srli_epi64(odd, 32));
            index = _mm_add_epi32(index, four);
        }
        alignas(16) std::uint64_t lowLanes[2], highLanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lowLanes), sumLow);
        _mm_store_si128(reinterpret_cast<__m128i*>(highLanes), sumHigh);
        const auto lowSum = std::uint32_t(lowLanes[0] + lowLanes[1]);
        v1 += lowSum;
        v2 += lowSum + std::uint32_t(highLanes[0] + highLanes[1]);
    }
    for (; i <= to; ++i) {
        const std::uint64_t product = std::uint64_t(qFromLittleEndian(words[i - firstIndex])) *
                                      std::uint64_t(std::uint32_t(i));
        const auto lowHalf = std::uint32_t(product);
        v1 += lowHalf;
        v2 += lowHalf + std::uint32_t(product >> 32);
    }
    m_v1 = v1;
    m_v2 = v2;
    m_index += count;
}

TrackChecksums ChecksumAccumulator::result() const {
    TrackChecksums sums;
    sums.crc = m_crc;
    sums.crcNoNulls = m_crcNoNulls;
    sums.arV1 = m_v1;
    sums.arV2 = m_v2;
    sums.peak = m_peak;
    sums.samples = m_index;
    return sums;
}

}  // namespace velmora
