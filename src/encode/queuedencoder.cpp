#include "queuedencoder.h"

#include <QByteArray>
#include <QThread>

#include <algorithm>

#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include "externalencoder.h"

namespace velmora {

namespace {

// Longer than the time ExternalEncoder allows an encoder that takes nothing, so a stuck
// encoder is found out (and gives its queue back) before a writer waiting for room gives up.
constexpr int kBudgetStallMs = 90000;
// How often an encoder waiting for its turn looks whether the memory has filled up meanwhile.
constexpr int kSlotLookMs = 100;

}  // namespace

bool EncoderBudget::take(std::int64_t bytes, int stallMs) {
    std::unique_lock lock(m_mutex);
    std::int64_t lowest = m_used;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
    while (m_used > 0 && m_used + bytes > m_limit) {
        ++m_waiting;
        const std::cv_status woke = m_room.wait_until(lock, deadline);
        --m_waiting;
        if (woke == std::cv_status::timeout && m_used >= lowest)
            return false;
        if (m_used < lowest) {
            lowest = m_used;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
        }
    }
    m_used += bytes;
    return true;
}

void EncoderBudget::give(std::int64_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_used -= bytes;
    }
    m_room.notify_all();
}

std::int64_t EncoderBudget::used() const {
    std::lock_guard lock(m_mutex);
    return m_used;
}

bool EncoderBudget::full() const {
    std::lock_guard lock(m_mutex);
    return m_waiting > 0;
}

EncoderSlots::EncoderSlots(int turns) : m_turns(std::max(1, turns)) {}

std::shared_ptr<EncoderSlots> EncoderSlots::shared() {
    static const auto turns = std::make_shared<EncoderSlots>(QThread::idealThreadCount());
    return turns;
}

std::uint64_t EncoderSlots::line() {
    std::lock_guard lock(m_mutex);
    const std::uint64_t place = m_next++;
    m_waiting.push_back(place);
    return place;
}

bool EncoderSlots::acquire(std::uint64_t place, const std::function<bool()>& goWithout) {
    std::unique_lock lock(m_mutex);
    bool turn = false;
    for (;;) {
        if (m_busy < m_turns && !m_waiting.empty() && m_waiting.front() == place) {
            turn = true;
            ++m_busy;
            break;
        }
        if (goWithout())
            break;
        // The memory filling up is not told here: it is looked at now and then.
        m_changed.wait_for(lock, std::chrono::milliseconds(kSlotLookMs));
    }
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), place), m_waiting.end());
    lock.unlock();
    m_changed.notify_all();  // the next in line may be first now
    return turn;
}

void EncoderSlots::leave(std::uint64_t place) {
    {
        std::lock_guard lock(m_mutex);
        m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), place), m_waiting.end());
    }
    m_changed.notify_all();
}

void EncoderSlots::release() {
    {
        std::lock_guard lock(m_mutex);
        --m_busy;
    }
    m_changed.notify_all();
}

void EncoderSlots::wake() {
    { std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
}

int EncoderSlots::busy() const {
    std::lock_guard lock(m_mutex);
    return m_busy;
}

struct QueuedEncoder::Private {
    std::shared_ptr<EncoderBudget> budget;
    std::shared_ptr<EncoderSlots> turns;
    std::uint64_t place = 0;
    std::thread worker;

    mutable std::mutex mutex;
    std::condition_variable changed;  // audio queued, input closed, or the encoder done
    std::deque<QByteArray> queue;
    bool closed = false;
    bool failed = false;  // the encoder refused audio: what is queued is dropped
    bool aborted = false;
    bool done = false;
    bool ok = false;
    QString message;
    QString program;
    // The encoder while the worker runs it, for an abort from another thread.
    ExternalEncoder* running = nullptr;

    struct Started {
        int error = 0;
        QString message;
        QString program;
    };

    // Drops what is still queued and gives its bytes back; under the lock.
    void dropQueue() {
        std::int64_t bytes = 0;
        for (const QByteArray& chunk : queue)
            bytes += chunk.size();
        queue.clear();
        if (bytes > 0)
            budget->give(bytes);
    }

    // The worker owns the encoder from start to end: its process is a Qt object of this
    // thread, never touched by another.
    void run(QString commandLine, QString programFolder, std::uint32_t frequency,
             std::uint32_t channels, std::uint32_t bits, std::promise<Started> started) {
        int error = 0;
        QString startMessage;
        std::unique_ptr<ExternalEncoder> encoder = ExternalEncoder::start(
            commandLine, programFolder, frequency, channels, bits, &error, &startMessage);
        if (!encoder) {
            turns->leave(place);
            started.set_value({error, startMessage, QString()});
            return;
        }
        {
            std::lock_guard lock(mutex);
            running = encoder.get();
            program = encoder->programName();
            if (aborted)
                encoder->abort();  // stopped while it was starting
        }
        started.set_value({error, startMessage, encoder->programName()});

        // The process is up and its audio may be queueing; it is fed once its turn comes. One
        // that gets no audio at all, is stopped, or whose queue holds the memory the others
        // would need goes on without waiting.
        const bool turn = turns->acquire(place, [this] {
            {
                std::lock_guard lock(mutex);
                if (aborted || failed || (closed && queue.empty()))
                    return true;
            }
            return budget->full();
        });

        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return !queue.empty() || closed || aborted; });
                if (queue.empty() || aborted)
                    break;  // closed, and everything written; or stopped
                chunk = std::move(queue.front());
                queue.pop_front();
            }
            const bool taken = encoder->write(chunk.constData(), chunk.size());
            budget->give(chunk.size());
            if (!taken) {
                std::lock_guard lock(mutex);
                failed = true;
                dropQueue();
                break;  // finish() below says why
            }
        }

        const bool finishedWell = encoder->finish();
        const QString finalMessage = encoder->message();
        if (turn)
            turns->release();
        {
            std::lock_guard lock(mutex);
            running = nullptr;
        }
        encoder.reset();  // the process goes with the thread it belongs to
        {
            std::lock_guard lock(mutex);
            ok = finishedWell;
            message = finalMessage;
            done = true;
            dropQueue();  // anything written after a failure
        }
        changed.notify_all();
    }
};

QueuedEncoder::QueuedEncoder() : d(std::make_unique<Private>()) {}

QueuedEncoder::~QueuedEncoder() {
    closeInput();
    if (d->worker.joinable())
        d->worker.join();
}

std::unique_ptr<QueuedEncoder> QueuedEncoder::start(
    const QString& commandLine, const QString& programFolder, std::uint32_t frequency,
    std::uint32_t channels, std::uint32_t bits, std::shared_ptr<EncoderBudget> budget, int* error,
    QString* message, std::shared_ptr<EncoderSlots> turns) {
    std::unique_ptr<QueuedEncoder> encoder(new QueuedEncoder);
    encoder->d->budget = std::move(budget);
    encoder->d->turns = turns ? std::move(turns) : EncoderSlots::shared();
    // In line in the order the encoders are started, not the order their threads run.
    encoder->d->place = encoder->d->turns->line();
    std::promise<Private::Started> started;
    std::future<Private::Started> result = started.get_future();
    Private* p = encoder->d.get();
    p->worker = std::thread([p, commandLine, programFolder, frequency, channels, bits,
                             started = std::move(started)]() mutable {
        p->run(commandLine, programFolder, frequency, channels, bits, std::move(started));
    });
    const Private::Started outcome = result.get();
    if (error)
        *error = outcome.error;
    if (message)
        *message = outcome.message;
    if (outcome.error != 0) {
        encoder->d->worker.join();
        return nullptr;
    }
    return encoder;
}

bool QueuedEncoder::write(const char* data, std::int64_t size) {
    if (size < 0 || (size > 0 && data == nullptr))
        return false;
    {
        std::lock_guard lock(d->mutex);
        if (d->failed || d->closed || d->done)
            return false;
    }
    if (size == 0)
        return true;
    if (!d->budget->take(size, kBudgetStallMs))
        return false;
    {
        std::lock_guard lock(d->mutex);
        if (d->failed || d->closed || d->done) {
            d->budget->give(size);
            return false;
        }
        d->queue.emplace_back(data, qsizetype(size));
    }
    d->changed.notify_all();
    return true;
}

void QueuedEncoder::closeInput() {
    {
        std::lock_guard lock(d->mutex);
        d->closed = true;
    }
    d->changed.notify_all();
    d->turns->wake();  // one waiting for its turn with nothing queued need not wait
}

bool QueuedEncoder::isDone() const {
    std::lock_guard lock(d->mutex);
    return d->done;
}

bool QueuedEncoder::finish() {
    closeInput();
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [this] { return d->done; });
    return d->ok;
}

bool QueuedEncoder::ok() const {
    std::lock_guard lock(d->mutex);
    return d->done && d->ok;
}

QString QueuedEncoder::message() const {
    std::lock_guard lock(d->mutex);
    return d->message;
}

QString QueuedEncoder::programName() const {
    std::lock_guard lock(d->mutex);
    return d->program;
}

void QueuedEncoder::abort() {
    {
        std::lock_guard lock(d->mutex);
        d->aborted = true;
        d->failed = true;
        d->dropQueue();
        if (d->running)
            d->running->abort();
    }
    d->changed.notify_all();
    d->turns->wake();
}

}  // namespace velmora
