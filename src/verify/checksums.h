#pragma once

// What proves a rip: checksums of each track's PCM taken while it is read, the way careful
// rippers print them, so a log can be checked against another program's rip of the same disc
// and against the AccurateRip database.

#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "pcmpump.h"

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
    // How the sums are taken: with the processor's vector instructions where this build and
    // the processor have them, or by the plain code every machine runs (the same values; the
    // plain code is what a machine without SSE2 or carry-less multiplication gets).
    enum class Simd { Auto, Off };

    // `trackSamples`: the track's length in stereo samples (for the last track's skip).
    ChecksumAccumulator(bool firstTrack, bool lastTrack, std::int64_t trackSamples,
                        Simd simd = Simd::Auto);

    void add(const char* data, qsizetype bytes);
    // The sums of everything added; a trailing odd byte or half sample is not counted.
    TrackChecksums result() const;

private:
    void addWords(const std::uint32_t* words, std::int64_t count);

    bool m_simd;
    std::int64_t m_arFirst;  // first sample index (1-based) summed
    std::int64_t m_arLast;   // last sample index summed
    std::uint32_t m_crc;
    std::uint32_t m_crcNoNulls;
    std::uint32_t m_v1 = 0;
    std::uint32_t m_v2 = 0;
    int m_peak = 0;
    std::int64_t m_carryBytes = -1;  // the length m_carry carries a CRC over
    std::uint64_t m_carry = 0;       // zlib's operator for combining CRCs over that length
    std::int64_t m_index = 0;        // samples taken so far
    unsigned char m_partial[4] = {};
    int m_partialBytes = 0;
};

// ChecksumAccumulators on a thread of their own, so a rip's second core takes the sums while
// the first reads and writes. The bytes come two ways, never both in one track: a file sink
// gathers its reads in this object's buffers (gatherIn(), as a PcmBufferLender) and gives each
// back once written, to be summed where it lies, the rip's thread copying nothing; or add()
// copies each read into a block of its own, handed to the thread when 256 KB are in it. The
// buffers are a small pool made once (their pages touched once) for the whole rip, track after
// track: the rip's thread waits only when every one is still being summed, and at result().
// The thread is joined by the destructor whatever came before (a stopped rip drops its sums
// unread); a sink must have given back its buffers by then.
class BackgroundChecksums final : public PcmBufferLender {
public:
    BackgroundChecksums();
    ~BackgroundChecksums() override;
    BackgroundChecksums(const BackgroundChecksums&) = delete;
    BackgroundChecksums& operator=(const BackgroundChecksums&) = delete;

    // A new track's sums (ChecksumAccumulator's arguments); what was added since the last
    // endTrack() and not yet handed over is dropped.
    void start(bool firstTrack, bool lastTrack, std::int64_t trackSamples);
    void add(const char* data, qsizetype bytes);
    // The track's bytes are all added or given back; returns its ticket for resultOf(). Does
    // not wait: the thread may still be summing the track while the next one is read.
    std::size_t endTrack();
    // Waits until the track of `ticket` is summed.
    TrackChecksums resultOf(std::size_t ticket);
    // endTrack() and resultOf() in one.
    TrackChecksums result();

    std::span<char> lend() override;
    void giveBack(char* buffer, qsizetype bytes) override;
    // A file sink's writes are read back from the file by the thread (true, the default): the
    // rip's thread keeps writing from its one buffer, warm in its core's cache, and only says
    // where each write went. False: the sink gathers in the lent buffers.
    void setReadBack(bool readBack) { m_readBack = readBack; }
    bool readsBack() const override;
    void writtenAt(int fd, qint64 offset, qsizetype bytes) override;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        qsizetype used = 0;
    };
    // What the thread takes in order: bytes to sum, or a track's start or end between them, so
    // a track's end never waits for its last bytes to be summed.
    // A duplicate of a file sink's descriptor, closed when the last range read through it
    // is done.
    struct Descriptor {
        explicit Descriptor(int fd);
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int fd;
    };
    struct Item {
        enum class Kind { Bytes, FileRange, Start, End } kind = Kind::Bytes;
        Block block;
        std::shared_ptr<Descriptor> file;  // FileRange: where to read the bytes back
        qint64 offset = 0;
        qsizetype bytes = 0;
        bool firstTrack = false;
        bool lastTrack = false;
        std::int64_t trackSamples = 0;

        static Item ofBytes(Block block) {
            Item item;
            item.block = std::move(block);
            return item;
        }
        static Item end() {
            Item item;
            item.kind = Kind::End;
            return item;
        }
    };
    Block takeFree(std::unique_lock<std::mutex>& lock);
    void handFilling(std::unique_lock<std::mutex>& lock);
    void run();
    void sumFileRange(const Item& item, std::unique_lock<std::mutex>& lock);

    ChecksumAccumulator m_sums{false, false, 0};  // the thread's alone
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_full;    // handed to the thread, oldest first
    std::vector<TrackChecksums> m_results;  // by ticket, as the thread ends each track
    std::size_t m_tickets = 0;              // endTrack()s asked for
    std::vector<Block> m_free;  // summed, ready to fill again; the last freed (warmest) last
    std::vector<Block> m_lent;  // in a file sink's hands
    Block m_filling;            // add()'s, the window's thread's alone
    bool m_quit = false;
    bool m_readBack = true;
    std::shared_ptr<Descriptor> m_file;  // the current track's file, as writtenAt() named it
    int m_fileSource = -1;               // the sink's own descriptor m_file duplicates
    std::thread m_thread;
};

}  // namespace velmora
