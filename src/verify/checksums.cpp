#include "checksums.h"

#include <QtEndian>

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
      m_crc(static_cast<std::uint32_t>(crc32(0, nullptr, 0))),
      m_crcNoNulls(m_crc) {}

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
    m_crc = crcOf(m_crc, bytes, std::size_t(count) * 4);

    // Without nulls: runs of non-zero 16-bit samples go to the CRC whole, so music (which is
    // rarely zero) costs about one CRC pass.
    const auto* halves = reinterpret_cast<const std::uint16_t*>(words);
    const std::int64_t halfCount = count * 2;
    std::int64_t run = -1;
    int peak = m_peak;
    for (std::int64_t h = 0; h < halfCount; ++h) {
        const std::uint16_t v = halves[h];
        if (v == 0) {
            if (run >= 0) {
                m_crcNoNulls = crcOf(m_crcNoNulls, bytes + run * 2, std::size_t(h - run) * 2);
                run = -1;
            }
            continue;
        }
        if (run < 0)
            run = h;
        const int s = static_cast<std::int16_t>(qFromLittleEndian(v));
        peak = std::max(peak, s < 0 ? -s : s);
    }
    if (run >= 0)
        m_crcNoNulls = crcOf(m_crcNoNulls, bytes + run * 2, std::size_t(halfCount - run) * 2);
    m_peak = peak;

    // AccurateRip: only the samples between the skips; index is the 1-based sample number.
    const std::int64_t firstIndex = m_index + 1;
    const std::int64_t from = std::max<std::int64_t>(m_arFirst, firstIndex);
    const std::int64_t to = std::min<std::int64_t>(m_arLast, m_index + count);
    std::uint32_t v1 = m_v1;
    std::uint32_t v2 = m_v2;
    for (std::int64_t i = from; i <= to; ++i) {
        const std::uint64_t product =
            std::uint64_t(qFromLittleEndian(words[i - firstIndex])) * std::uint64_t(std::uint32_t(i));
        const auto low = std::uint32_t(product);
        v1 += low;
        v2 += low + std::uint32_t(product >> 32);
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
