#pragma once

// One loop that moves a stream's PCM into a sink: every writer of a rip reads its track the
// same way, whatever takes the samples (a file, an encoder, nothing at all) and however many
// take them.

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>
#include <vector>

class QFileDevice;

namespace velmora {

// Why a sink could not take its samples: a number and words for the report.
struct PcmFailure {
    int code = 0;
    QString text;
};

// Where the samples go.
class PcmSink {
public:
    virtual ~PcmSink() = default;
    // Takes `bytes` bytes; false when they could not all be taken (failure() says why).
    virtual bool write(const char* data, qsizetype bytes) = 0;
    // Passes on whatever it holds back; false when it could not.
    virtual bool flush() { return true; }
    // Where the next read of at most `bytes` bytes may go, for a sink that would otherwise
    // copy it there: a write of data lying there takes it as it lies. Null: into the pump's
    // buffer.
    virtual char* placeForRead(qsizetype bytes) {
        Q_UNUSED(bytes);
        return nullptr;
    }

    const PcmFailure& failure() const { return m_failure; }

protected:
    // Keeps why the last write or flush failed; returns false for the caller to return.
    bool fail(PcmFailure failure) {
        m_failure = std::move(failure);
        return false;
    }

private:
    PcmFailure m_failure;
};

// Takes the samples and lets them go: for a stream whose reading itself does the work (the
// engine feeds an outside encoder inside its reads).
class PcmDiscard final : public PcmSink {
public:
    bool write(const char*, qsizetype) override { return true; }
};

// Lends a file sink the buffers it gathers its samples in, for whoever wants the very bytes
// the file gets without a copy of its own (a rip's checksums, summed on a thread of their own):
// the sink takes a free buffer, fills it, writes it out and gives it back with the count it
// holds, buffer after buffer in the file's order, so the lender may read it while the sink
// fills the next. Called on the sink's thread; the lender outlives the sink.
class PcmBufferLender {
public:
    virtual ~PcmBufferLender() = default;
    // A free buffer; may wait until one is given back and done with.
    virtual std::span<char> lend() = 0;
    // `buffer` (as lend() gave it) back, its first `bytes` the next of the file's samples.
    virtual void giveBack(char* buffer, qsizetype bytes) = 0;
    // True: the lender would rather read the samples back from the file than be lent the
    // sink's buffers; the sink then keeps its own buffer and tells writtenAt() of each write.
    virtual bool readsBack() const { return false; }
    // The next of the file's samples are the `bytes` at `offset` of the open file `fd`,
    // written and readable now (the descriptor may be closed once this returns).
    virtual void writtenAt(int /*fd*/, qint64 /*offset*/, qsizetype /*bytes*/) {}
};

// Writes the samples to an open file, gathered: they go out once fewer than `largestWrite`
// bytes are left free of `gatherBytes`, so one system call carries many reads. Reads of at
// most `largestWrite` bytes go straight into the gathering buffer. A write the file takes only
// in part is carried on with the rest, so a disk that fills up is told in the system's words
// ("No space left on device"), naming the file (`name`, or else the file's own name).
class PcmFileSink final : public PcmSink {
public:
    PcmFileSink(QFileDevice& file, qsizetype gatherBytes, qsizetype largestWrite,
                QString name = QString());
    ~PcmFileSink() override;
    PcmFileSink(const PcmFileSink&) = delete;
    PcmFileSink& operator=(const PcmFileSink&) = delete;

    // From now on the samples are gathered in `lender`'s buffers (of its size, not
    // `gatherBytes`), each given back once written: every byte the sink takes, in order,
    // larger writes too, and at every end, a failed write's bytes as well. A lender that
    // reads back is told instead where each write the file took went (writtenAt), in order.
    // Before the first write.
    void gatherIn(PcmBufferLender* lender);

    bool write(const char* data, qsizetype bytes) override;
    bool flush() override;
    char* placeForRead(qsizetype bytes) override;

private:
    bool writeOut(const char* data, qsizetype bytes);
    // The buffer being filled; with a lender, one is taken when none is held.
    std::span<char> gathering();
    void giveBack();

    QFileDevice& m_file;
    QString m_name;
    QByteArray m_gathered;  // the sink's own buffer, without a lender
    PcmBufferLender* m_lender = nullptr;
    PcmBufferLender* m_readBack = nullptr;  // told of each write instead of lending
    std::span<char> m_lent;  // the lender's buffer being filled; empty: none held
    qsizetype m_filled = 0;
    qsizetype m_largestWrite;
};

// Hands every write to each of several sinks in turn (a file and a checksum, say); the first
// that fails ends the write, and its failure is this one's.
class PcmFanOut final : public PcmSink {
public:
    explicit PcmFanOut(std::vector<PcmSink*> sinks) : m_sinks(std::move(sinks)) {}
    bool write(const char* data, qsizetype bytes) override;
    bool flush() override;

private:
    std::vector<PcmSink*> m_sinks;
};

// Writes all of `bytes` to the file, carrying on after a write the file took only in part;
// false when the file refused some, with the file's error then telling the system's reason.
bool writeWhole(QFileDevice& file, const char* data, qsizetype bytes);

// What a read returns besides a count of bytes (0: it gave nothing).
inline constexpr int kPcmReadFailed = -1;
// The stream had ended before the read: nothing was asked of it.
inline constexpr int kPcmStreamEnded = -2;

// Fills `into` with at most `bytes` bytes; returns how many, kPcmReadFailed or
// kPcmStreamEnded.
using PcmRead = std::function<int(char* into, int bytes)>;
// Called after every read that did not fail; whether to go on.
using PcmBetweenReads = std::function<bool()>;

enum class PcmPumpEnd {
    Ended,       // the stream ended, or a read gave nothing
    Stopped,     // betweenReads said to stop
    ReadFailed,  // what was read before the failure has gone to the sink
    SinkFailed,  // the sink's failure() says why; nothing more was read
};

// Reads the stream, a whole buffer's size a read, into `buffer` or where the sink offers, and
// hands what each read returned to the sink, until the stream ends, a read gives nothing or fails,
// the sink fails, or betweenReads says to stop. The sink is flushed at every end but its own
// failure; a flush after a failed read is let fail quietly, the read's failure being the one to
// tell.
PcmPumpEnd pumpPcm(const PcmRead& read, PcmSink& sink, const PcmBetweenReads& betweenReads,
                   std::span<char> buffer);

}  // namespace velmora
