#include "checksums.h"

#include <cerrno>

#include <unistd.h>

#include <fcntl.h>

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>

// The vector code is for x86 and is compiled only where its instructions exist: SSE2 for the
// sums (every x86-64), carry-less multiplication for the CRC (asked of the processor when the
// program starts). Everywhere else the plain loops below take every sample, with the same
// values.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELMORA_FOLDED_CRC 1
#include <immintrin.h>
#endif

namespace velmora {

namespace {

std::uint32_t crcOf(std::uint32_t crc, const unsigned char* data, std::size_t bytes) {
    // zlib takes at most 4 GB a call; a read is far smaller.
    return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(bytes)));
}

#if defined(VELMORA_FOLDED_CRC)
// CRC-32 by carry-less multiplication, folding 64 bytes a step (Intel's "Fast CRC Computation
// for Generic Polynomials Using PCLMULQDQ", with its constants for the bit-reflected
// polynomial 0x04C11DB7): several times zlib's table CRC, which would otherwise be most of a
// rip's checksum cost. `crc` is the register (not inverted); `bytes` a multiple of 16, at
// least 64.
// One fold: the 128 bits `x` carried 512 (or 128) bits on by the constants `k`, onto `next`.
__attribute__((target("pclmul"))) inline __m128i fold(__m128i k, __m128i x, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldedCrc(std::uint32_t crc,
                                                                 const unsigned char* data,
                                                                 std::size_t bytes) {
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
    const auto load = [](const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    __m128i x1 = load(data);
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    data += 64;
    bytes -= 64;
    while (bytes >= 64) {
        x1 = fold(k, x1, load(data));
        x2 = fold(k, x2, load(data + 16));
        x3 = fold(k, x3, load(data + 32));
        x4 = fold(k, x4, load(data + 48));
        data += 64;
        bytes -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(k, x1, x2);
    x1 = fold(k, x1, x3);
    x1 = fold(k, x1, x4);
    while (bytes >= 16) {
        x1 = fold(k, x1, load(data));
        data += 16;
        bytes -= 16;
    }
    // 128 bits to 64, then to 32 by Barrett reduction.
    __m128i x = _mm_clmulepi64_si128(x1, k, 0x10);
    const __m128i mask = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
    x = _mm_clmulepi64_si128(_mm_and_si128(x, mask), k, 0x00);
    x1 = _mm_xor_si128(x1, x);
    return std::uint32_t(_mm_extract_epi32(x1, 1));
}

const bool kFoldedCrc = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

// The sums sixteen and eight samples at a time where the processor has AVX2 (as the SSE2 code
// below, twice as wide); each returns where it stopped, the rest left to the narrower loops.
const bool kAvx2 = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) std::int64_t peakAndZerosAvx2(const std::uint16_t* halves,
                                                              std::int64_t count, int* peak,
                                                              bool* anyZero) {
    __m256i high = _mm256_setzero_si256();
    __m256i low = _mm256_setzero_si256();
    __m256i zeros = _mm256_setzero_si256();
    std::int64_t h = 0;
    for (; h + 16 <= count; h += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(halves + h));
        high = _mm256_max_epi16(high, v);
        low = _mm256_min_epi16(low, v);
        zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi16(v, _mm256_setzero_si256()));
    }
    alignas(32) std::int16_t highs[16], lows[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
    *anyZero = *anyZero || _mm256_movemask_epi8(zeros) != 0;
    for (int i = 0; i < 16; ++i)
        *peak = std::max({*peak, int(highs[i]), -int(lows[i])});
    return h;
}

// AccurateRip's sums of words[i - firstIndex] * i for i in from..to, eight at a time.
__attribute__((target("avx2"))) std::int64_t arSumsAvx2(const std::uint32_t* words,
                                                        std::int64_t firstIndex, std::int64_t i,
                                                        std::int64_t to, std::uint32_t* v1,
                                                        std::uint32_t* v2) {
    const auto at = [](std::int64_t n) { return int(std::uint32_t(n)); };
    __m256i index = _mm256_setr_epi32(at(i), at(i + 1), at(i + 2), at(i + 3), at(i + 4), at(i + 5),
                                      at(i + 6), at(i + 7));
    const __m256i eight = _mm256_set1_epi32(8);
    const __m256i lowMask = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i sumLow = _mm256_setzero_si256();
    __m256i sumHigh = _mm256_setzero_si256();
    for (; i + 7 <= to; i += 8) {
        const __m256i w =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + (i - firstIndex)));
        const __m256i even = _mm256_mul_epu32(w, index);
        const __m256i odd =
            _mm256_mul_epu32(_mm256_srli_epi64(w, 32), _mm256_srli_epi64(index, 32));
        sumLow = _mm256_add_epi64(sumLow, _mm256_and_si256(even, lowMask));
        sumLow = _mm256_add_epi64(sumLow, _mm256_and_si256(odd, lowMask));
        sumHigh = _mm256_add_epi64(sumHigh, _mm256_srli_epi64(even, 32));
        sumHigh = _mm256_add_epi64(sumHigh, _mm256_srli_epi64(odd, 32));
        index = _mm256_add_epi32(index, eight);
    }
    alignas(32) std::uint64_t lowLanes[4], highLanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lowLanes), sumLow);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highLanes), sumHigh);
    const auto lowSum = std::uint32_t(lowLanes[0] + lowLanes[1] + lowLanes[2] + lowLanes[3]);
    *v1 += lowSum;
    *v2 += lowSum + std::uint32_t(highLanes[0] + highLanes[1] + highLanes[2] + highLanes[3]);
    return i;
}
#endif

// zlib's CRC-32 (the same value), by folding where the processor can and `simd` allows.
std::uint32_t fastCrc(std::uint32_t crc, const unsigned char* data, std::size_t bytes, bool simd) {
#if defined(VELMORA_FOLDED_CRC)
    if (simd && kFoldedCrc && bytes >= 64) {
        const std::size_t folded = bytes & ~std::size_t(15);
        crc = ~foldedCrc(~crc, data, folded);
        data += folded;
        bytes -= folded;
    }
#else
    Q_UNUSED(simd);
#endif
    return crcOf(crc, data, bytes);
}

}  // namespace

ChecksumAccumulator::ChecksumAccumulator(bool firstTrack, bool lastTrack, std::int64_t trackSamples,
                                         Simd simd)
    : m_simd(simd == Simd::Auto),
      m_arFirst(firstTrack ? kArSkipFirst + 1 : 1),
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
    // Each vector loop below takes what it can and leaves the rest (all of it, without SIMD)
    // to the plain loop after it.
    const bool simd = m_simd;

    // The peak and whether any 16-bit sample is zero.
    int peak = m_peak;
    bool anyZero = false;
    std::int64_t h = 0;
#if defined(VELMORA_FOLDED_CRC)
    if (simd && kAvx2 && halfCount >= 16)
        h = peakAndZerosAvx2(halves, halfCount, &peak, &anyZero);
#endif
#if defined(__SSE2__)
    if (simd && halfCount - h >= 8) {
        // Eight samples at a time.
        __m128i high = _mm_set1_epi16(std::int16_t(0));
        __m128i low = _mm_set1_epi16(std::int16_t(0));
        __m128i zeros = _mm_setzero_si128();
        for (; h + 8 <= halfCount; h += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + h));
            high = _mm_max_epi16(high, v);
            low = _mm_min_epi16(low, v);
            zeros = _mm_or_si128(zeros, _mm_cmpeq_epi16(v, _mm_setzero_si128()));
        }
        alignas(16) std::int16_t highs[8], lows[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        anyZero = anyZero || _mm_movemask_epi8(zeros) != 0;
        for (int i = 0; i < 8; ++i)
            peak = std::max({peak, int(highs[i]), -int(lows[i])});
    }
#endif
    for (; h < halfCount; ++h) {
        const int s = static_cast<std::int16_t>(qFromLittleEndian(halves[h]));
        peak = std::max(peak, s < 0 ? -s : s);
        anyZero = anyZero || s == 0;
    }
    m_peak = peak;

    // One CRC pass over the read: CRC-32 is linear, so the read's own CRC (from zero) carries
    // both running CRCs on (crc32_combine) when the read holds no zero sample, as music rarely
    // does. A read that holds some goes to the CRC without nulls run by run.
    // The carrying operator depends only on the read's length, which is the same slice after
    // slice: made once, it saves most of what crc32_combine costs a call.
    const std::uint32_t blockCrc = fastCrc(0, bytes, byteCount, simd);
    if (m_carryBytes != std::int64_t(byteCount)) {
        m_carryBytes = std::int64_t(byteCount);
        m_carry = crc32_combine_gen(z_off_t(byteCount));
    }
    m_crc = static_cast<std::uint32_t>(crc32_combine_op(m_crc, blockCrc, uLong(m_carry)));
    if (!anyZero) {
        m_crcNoNulls =
            static_cast<std::uint32_t>(crc32_combine_op(m_crcNoNulls, blockCrc, uLong(m_carry)));
    } else {
        // The runs between the zero samples go to the CRC whole.
        std::int64_t run = 0;  // where the current run of non-zero samples began
        const auto zeroAt = [&](std::int64_t at) {
            if (at > run)
                m_crcNoNulls =
                    fastCrc(m_crcNoNulls, bytes + run * 2, std::size_t(at - run) * 2, simd);
            run = at + 1;
        };
        std::int64_t i = 0;
#if defined(__SSE2__)
        if (simd) {
            // The zero samples found eight at a time.
            for (; i + 8 <= halfCount; i += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves + i));
                unsigned mask =
                    unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
                while (mask != 0) {
                    const int lane = __builtin_ctz(mask) / 2;
                    zeroAt(i + lane);
                    mask &= ~(3u << (lane * 2));
                }
            }
        }
#endif
        for (; i < halfCount; ++i) {
            if (halves[i] == 0)
                zeroAt(i);
        }
        if (halfCount > run)
            m_crcNoNulls =
                fastCrc(m_crcNoNulls, bytes + run * 2, std::size_t(halfCount - run) * 2, simd);
    }

    // AccurateRip: only the samples between the skips; index is the 1-based sample number.
    const std::int64_t firstIndex = m_index + 1;
    const std::int64_t from = std::max<std::int64_t>(m_arFirst, firstIndex);
    const std::int64_t to = std::min<std::int64_t>(m_arLast, m_index + count);
    std::uint32_t v1 = m_v1;
    std::uint32_t v2 = m_v2;
    std::int64_t i = from;
#if defined(VELMORA_FOLDED_CRC)
    if (simd && kAvx2 && to - i + 1 >= 8)
        i = arSumsAvx2(words, firstIndex, i, to, &v1, &v2);
#endif
#if defined(__SSE2__)
    if (simd && to - i + 1 >= 4) {
        // Four samples at a time: two 32x32->64 products per instruction, their low halves
        // summed in one pair of 64-bit lanes and their high halves in another (only the low
        // 32 bits of each sum count).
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
#endif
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

namespace {

// The pool: six buffers of a megabyte, the WAV writer's gathered write. One is being filled,
// one or two wait to be summed (see kWakeAt), one is summed, and the rest are spare for a
// moment the thread falls behind; free ones are taken last freed first, so the ones in use
// stay in the processor's cache as far as they can.
constexpr qsizetype kBlockBytes = 1024 * 1024;
constexpr int kBlocks = 6;
// The thread is woken once this many blocks wait, not for each: a wake-up costs the rip's
// thread a system call (and, in a virtual machine, an interrupt to the other core) that is
// worth a good part of what summing a block costs. Track ends and a rip's thread that runs out
// of free blocks wake it at once. The rip's thread holds at most two blocks (one lent, one it
// copies into), so with six there are always free ones while fewer than this wait.
constexpr std::size_t kWakeAt = 2;
// add() hands its block over every 256 KB, a dozen reads: the bytes it copied are still in the
// cache when the thread sums them.
constexpr qsizetype kCopyBytes = 256 * 1024;
// The thread sums a block 4 KB at a time: the passes over each slice stay in the first-level
// cache, and zero samples come in clusters (quiet passages), so most slices hold none and take
// the CRC once (a slice with one takes it twice; 16 KB slices: 10 % slower over generated music).
constexpr qsizetype kSliceBytes = 4 * 1024;

}  // namespace

BackgroundChecksums::BackgroundChecksums() {
    for (int b = 0; b < kBlocks; ++b)
        m_free.push_back({std::make_unique_for_overwrite<char[]>(std::size_t(kBlockBytes)), 0});
    m_thread = std::thread([this] { run(); });
}

BackgroundChecksums::~BackgroundChecksums() {
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BackgroundChecksums::start(bool firstTrack, bool lastTrack, std::int64_t trackSamples) {
    std::unique_lock lock(m_mutex);
    if (m_filling.bytes)
        m_filling.used = 0;
    m_file.reset();
    Item item;
    item.kind = Item::Kind::Start;
    item.firstTrack = firstTrack;
    item.lastTrack = lastTrack;
    item.trackSamples = trackSamples;
    m_full.push_back(std::move(item));
    lock.unlock();
    m_changed.notify_all();
}

BackgroundChecksums::Block BackgroundChecksums::takeFree(std::unique_lock<std::mutex>& lock) {
    if (m_free.empty())
        m_changed.notify_all();  // what waits is summed first
    m_changed.wait(lock, [this] { return !m_free.empty(); });
    Block block = std::move(m_free.back());
    m_free.pop_back();
    return block;
}

void BackgroundChecksums::add(const char* data, qsizetype bytes) {
    while (bytes > 0) {
        if (!m_filling.bytes) {
            std::unique_lock lock(m_mutex);
            m_filling = takeFree(lock);
        }
        const qsizetype take = std::min(bytes, kCopyBytes - m_filling.used);
        std::memcpy(m_filling.bytes.get() + m_filling.used, data, std::size_t(take));
        m_filling.used += take;
        data += take;
        bytes -= take;
        if (m_filling.used == kCopyBytes) {
            std::unique_lock lock(m_mutex);
            handFilling(lock);
        }
    }
}

void BackgroundChecksums::handFilling(std::unique_lock<std::mutex>& lock) {
    m_full.push_back(Item::ofBytes(std::move(m_filling)));
    m_filling = Block();
    if (m_full.size() >= kWakeAt) {
        lock.unlock();
        m_changed.notify_all();
        lock.lock();
    }
}

std::span<char> BackgroundChecksums::lend() {
    std::unique_lock lock(m_mutex);
    Block block = takeFree(lock);
    char* const bytes = block.bytes.get();
    m_lent.push_back(std::move(block));
    return {bytes, std::size_t(kBlockBytes)};
}

void BackgroundChecksums::giveBack(char* buffer, qsizetype bytes) {
    std::unique_lock lock(m_mutex);
    const auto lent = std::find_if(m_lent.begin(), m_lent.end(),
                                   [buffer](const Block& b) { return b.bytes.get() == buffer; });
    if (lent == m_lent.end())
        return;  // not one of ours
    Block block = std::move(*lent);
    m_lent.erase(lent);
    block.used = std::clamp<qsizetype>(bytes, 0, kBlockBytes);
    if (block.used == 0) {
        m_free.push_back(std::move(block));
    } else {
        // Whatever add() holds came first.
        if (m_filling.bytes && m_filling.used > 0) {
            m_full.push_back(Item::ofBytes(std::move(m_filling)));
            m_filling = Block();
        }
        m_full.push_back(Item::ofBytes(std::move(block)));
    }
    const bool wake = m_full.size() >= kWakeAt;
    lock.unlock();
    if (wake)
        m_changed.notify_all();
}

// The sink's descriptor is for writing only: the same file is opened afresh for reading,
// through the descriptor's own link (which holds even after the file is renamed or unlinked).
BackgroundChecksums::Descriptor::Descriptor(int source)
    : fd(source < 0 ? -1
                    : ::open(QByteArray("/proc/self/fd/" + QByteArray::number(source)).constData(),
                             O_RDONLY | O_CLOEXEC)) {}

BackgroundChecksums::Descriptor::~Descriptor() {
    if (fd >= 0)
        ::close(fd);
}

bool BackgroundChecksums::readsBack() const {
    // The file is opened again through /proc; without it the sink lends its writes instead.
    static const bool procThere = ::access("/proc/self/fd", R_OK) == 0;
    return m_readBack && procThere;
}

void BackgroundChecksums::writtenAt(int fd, qint64 offset, qsizetype bytes) {
    std::unique_lock lock(m_mutex);
    if (!m_file || m_fileSource != fd) {
        m_file = std::make_shared<Descriptor>(fd);
        m_fileSource = fd;
    }
    Item item;
    item.kind = Item::Kind::FileRange;
    item.file = m_file;
    item.offset = offset;
    item.bytes = bytes;
    m_full.push_back(std::move(item));
    const bool wake = m_full.size() >= kWakeAt;
    lock.unlock();
    if (wake)
        m_changed.notify_all();
}

void BackgroundChecksums::sumFileRange(const Item& item, std::unique_lock<std::mutex>& lock) {
    m_changed.wait(lock, [this] { return !m_free.empty(); });
    Block block = std::move(m_free.back());
    m_free.pop_back();
    lock.unlock();
    // From the page cache, on this thread's core: the bytes were just written.
    qint64 offset = item.offset;
    qsizetype left = item.bytes;
    while (left > 0 && item.file->fd >= 0) {
        const ssize_t got = ::pread(item.file->fd, block.bytes.get(),
                                    std::size_t(std::min(left, kBlockBytes)), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // the file cut short under us: the sums then miss what is not there
        for (qsizetype at = 0; at < got; at += kSliceBytes)
            m_sums.add(block.bytes.get() + at, std::min(kSliceBytes, qsizetype(got) - at));
        offset += got;
        left -= got;
    }
    lock.lock();
    m_free.push_back(std::move(block));
}

std::size_t BackgroundChecksums::endTrack() {
    std::unique_lock lock(m_mutex);
    if (m_filling.bytes && m_filling.used > 0) {
        m_full.push_back(Item::ofBytes(std::move(m_filling)));
        m_filling = Block();
    }
    m_full.push_back(Item::end());
    // A descriptor number is soon another file's: the next track's writes dup theirs afresh.
    m_file.reset();
    const std::size_t ticket = m_tickets++;
    lock.unlock();
    m_changed.notify_all();
    return ticket;
}

TrackChecksums BackgroundChecksums::resultOf(std::size_t ticket) {
    std::unique_lock lock(m_mutex);
    if (ticket >= m_tickets)
        return {};
    m_changed.wait(lock, [this, ticket] { return m_results.size() > ticket; });
    return m_results[ticket];
}

TrackChecksums BackgroundChecksums::result() {
    return resultOf(endTrack());
}

void BackgroundChecksums::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_full.empty(); });
        if (m_quit)
            return;
        Item item = std::move(m_full.front());
        m_full.pop_front();
        switch (item.kind) {
        case Item::Kind::Start:
            m_sums = ChecksumAccumulator(item.firstTrack, item.lastTrack, item.trackSamples);
            break;
        case Item::Kind::FileRange:
            sumFileRange(item, lock);
            m_changed.notify_all();
            break;
        case Item::Kind::End:
            m_results.push_back(m_sums.result());
            m_changed.notify_all();
            break;
        case Item::Kind::Bytes: {
            Block block = std::move(item.block);
            lock.unlock();
            for (qsizetype at = 0; at < block.used; at += kSliceBytes)
                m_sums.add(block.bytes.get() + at, std::min(kSliceBytes, block.used - at));
            lock.lock();
            block.used = 0;
            m_free.push_back(std::move(block));
            m_changed.notify_all();
            break;
        }
        }
    }
}

}  // namespace velmora
