#include "queuedencoder.h"

#include <QByteArray>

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

}  // namespace

bool EncoderBudget::take(std::int64_t bytes, int stallMs) {
    std::unique_lock lock(m_mutex);
    std::int64_t lowest = m_used;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
    while (m_used > 0 && m_used + bytes > m_limit) {
        if (m_room.wait_until(lock, deadline) == std::cv_status::timeout && m_used >= lowest)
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

struct QueuedEncoder::Private {
    std::shared_ptr<EncoderBudget> budget;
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

std::unique_ptr<QueuedEncoder> QueuedEncoder::start(const QString& commandLine,
                                                    const QString& programFolder,
                                                    std::uint32_t frequency, std::uint32_t channels,
                                                    std::uint32_t bits,
                                                    std::shared_ptr<EncoderBudget> budget,
                                                    int* error, QString* message) {
    std::unique_ptr<QueuedEncoder> encoder(new QueuedEncoder);
    encoder->d->budget = std::move(budget);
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
}

}  // namespace velmora
