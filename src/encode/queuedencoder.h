#pragma once

// An outside encoder fed from a queue in memory by a thread of its own, so that whoever
// reads the audio is not held to the encoder's pace: the reader can go on to the next track
// while this track's encoder works through what was queued, and two encoders can keep two
// cores busy. Every queued encoder of an engine draws on one shared budget of memory; a
// write waits while the budget is spent.

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "pcmencoder.h"

namespace velmora {

// The bytes all queued encoders may hold between them.
class EncoderBudget {
public:
    explicit EncoderBudget(std::int64_t limit) : m_limit(limit) {}

    // Whether a write is waiting for room now.
    bool full() const;

    // Counts `bytes` as queued, first waiting while the queue is over the limit (a queue that
    // is empty always takes the bytes, however many). False when nothing was given back for
    // `stallMs`: the encoders holding the budget are stuck.
    bool take(std::int64_t bytes, int stallMs);
    void give(std::int64_t bytes);
    std::int64_t used() const;

private:
    const std::int64_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::int64_t m_used = 0;
    int m_waiting = 0;
};

// Turns at the cores for encoders working in the background: no more of them work at once
// than there are turns, and they get them in the order they took their place in line (a
// rip's track order), as `xargs -P` hands out its slots. An encoder takes its place when it
// is started, which may be well before a turn is free: its process starts and its audio is
// queued meanwhile, so it begins the moment an earlier one ends, with no core left idle
// between tracks.
class EncoderSlots {
public:
    explicit EncoderSlots(int turns);
    // One turn a core, shared by every encoder of the program.
    static std::shared_ptr<EncoderSlots> shared();

    // A place in line.
    std::uint64_t line();
    // Waits until `place` is first in line and a turn is free, then takes the turn (true); or
    // until `goWithout` says the wait is pointless (nothing to encode, stopped, or the
    // encoders' memory full so that only working would free it) and goes on without one
    // (false). Either way the place is left. `goWithout` is asked under the line's lock and
    // again after every wake().
    bool acquire(std::uint64_t place, const std::function<bool()>& goWithout);
    // Leaves the line without ever waiting (an encoder that did not start).
    void leave(std::uint64_t place);
    // Gives back a turn taken by acquire().
    void release();
    // Has every waiter ask its `goWithout` again.
    void wake();
    // Turns in use now.
    int busy() const;

private:
    const int m_turns;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_busy = 0;
    std::uint64_t m_next = 0;
    std::deque<std::uint64_t> m_waiting;
};

class QueuedEncoder final : public PcmEncoder {
public:
    // Starts the command as ExternalEncoder::start does, on a thread of its own that then
    // feeds it once it has a turn of `turns` (EncoderSlots::shared() when null). Null on
    // failure, with *error and *message as ExternalEncoder::start gives.
    static std::unique_ptr<QueuedEncoder> start(
        const QString& commandLine, const QString& programFolder, std::uint32_t frequency,
        std::uint32_t channels, std::uint32_t bits, std::shared_ptr<EncoderBudget> budget,
        int* error, QString* message, std::shared_ptr<EncoderSlots> turns = {});

    // Closes the input if it is still open and waits until the encoder is done.
    ~QueuedEncoder() override;
    QueuedEncoder(const QueuedEncoder&) = delete;
    QueuedEncoder& operator=(const QueuedEncoder&) = delete;

    // Queues a copy of the bytes; waits only while the budget is spent. False once the
    // encoder has failed (it exited, crashed or stopped taking audio) or the input is closed.
    bool write(const char* data, std::int64_t size) override;

    // No more audio: the encoder is left to work through the queue and finish its file.
    void closeInput() override;

    // Whether the encoder has finished (well or not); never waits.
    bool isDone() const override;

    // Closes the input and waits until the encoder is done; whether it finished well. The
    // wait is bounded by the encoder's own limits (see ExternalEncoder).
    bool finish() override;

    // Once done: whether all went well, and if not, what went wrong in words.
    bool ok() const;
    QString message() const override;
    // It works through its queue on its own thread.
    bool canFinishInBackground() const override { return true; }
    // Drops what is queued and kills the encoder's process group at once. Any thread.
    void abort() override;
    QString programName() const override;

private:
    QueuedEncoder();
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace velmora
