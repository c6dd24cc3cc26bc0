#include "backgroundencode.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "flacencoder.h"
#include "opusencoder.h"
#include "queuedencoder.h"

namespace velmora {

namespace {

// What all background encodes may hold between them: most of a track each for two of them.
constexpr std::int64_t kBudgetBytes = 64 * 1024 * 1024;
// An encoder in the program never stalls on its own; this only bounds a wait that something
// gone wrong would make endless.
constexpr int kBudgetStallMs = 90000;
constexpr qsizetype kFrameBytes = 4;

std::shared_ptr<EncoderBudget> sharedBudget() {
    static const auto budget = std::make_shared<EncoderBudget>(kBudgetBytes);
    return budget;
}

}  // namespace

std::unique_ptr<TrackEncoder> makeTrackEncoder(const TrackEncoderSettings& settings, int fd,
                                               std::int64_t expectedFrames, QString* error) {
    if (settings.format == TrackEncoderSettings::Format::Flac)
        return makeFlacEncoder(fd, expectedFrames, settings.flacLevel, settings.flacVerify, error);
    return makeOpusEncoder(fd, settings.opusKbps, settings.opusSpeech, error);
}

QString trackEncoderName(TrackEncoderSettings::Format format) {
    return format == TrackEncoderSettings::Format::Flac ? QStringLiteral("FLAC")
                                                        : QStringLiteral("Opus");
}

struct BackgroundTrackEncode::Private {
    std::unique_ptr<TrackEncoder> encoder;
    std::shared_ptr<EncoderBudget> budget = sharedBudget();
    std::shared_ptr<EncoderSlots> turns = EncoderSlots::shared();
    std::uint64_t place = turns->line();
    std::thread worker;

    mutable std::mutex mutex;
    std::condition_variable changed;  // audio queued, input closed, aborted, or done
    std::deque<QByteArray> queue;
    bool closed = false;
    bool failed = false;
    bool aborted = false;
    bool done = false;
    bool ok = false;
    QString message;

    // Under the lock: drops what is queued and gives its bytes back.
    void dropQueue() {
        std::int64_t bytes = 0;
        for (const QByteArray& chunk : queue)
            bytes += chunk.size();
        queue.clear();
        if (bytes > 0)
            budget->give(bytes);
    }

    void run() {
        // Encoded once its turn at the cores comes, as the outside encoders are; its audio
        // queues meanwhile.
        const bool turn = turns->acquire(place, [this] {
            {
                std::lock_guard lock(mutex);
                if (aborted || failed || (closed && queue.empty()))
                    return true;
            }
            return budget->full();
        });
        work(turn);
    }

    void work(bool turn) {
        QByteArray carry;  // a frame cut in two by the reads
        for (;;) {
            QByteArray chunk;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return aborted || !queue.empty() || closed; });
                if (aborted)
                    break;
                if (queue.empty()) {
                    // Closed and all encoded: complete the file outside the lock.
                    lock.unlock();
                    const bool whole = encoder->finish();
                    lock.lock();
                    ok = whole && !aborted;
                    if (!whole)
                        message = encoder->message();
                    break;
                }
                chunk = std::move(queue.front());
                queue.pop_front();
            }
            const qsizetype size = chunk.size();
            if (!carry.isEmpty()) {
                chunk.prepend(carry);
                carry.clear();
            }
            const qsizetype whole = chunk.size() - chunk.size() % kFrameBytes;
            if (whole < chunk.size())
                carry = chunk.mid(whole);
            const bool written = encoder->write(
                reinterpret_cast<const std::int16_t*>(chunk.constData()), whole / kFrameBytes);
            budget->give(size);
            if (!written) {
                std::lock_guard lock(mutex);
                failed = true;
                message = encoder->message();
                dropQueue();
                break;
            }
        }
        if (turn)
            turns->release();  // before it says it is done: the next one may begin at once
        std::lock_guard lock(mutex);
        dropQueue();
        if (aborted && message.isEmpty())
            message = QStringLiteral("The encoding was stopped.");
        done = true;
        changed.notify_all();
    }
};

BackgroundTrackEncode::BackgroundTrackEncode(std::unique_ptr<TrackEncoder> encoder)
    : d(std::make_unique<Private>()) {
    d->encoder = std::move(encoder);
    d->worker = std::thread([this] { d->run(); });
}

BackgroundTrackEncode::~BackgroundTrackEncode() {
    {
        std::lock_guard lock(d->mutex);
        if (!d->done)
            d->aborted = true;
    }
    d->changed.notify_all();
    d->turns->wake();
    if (d->worker.joinable())
        d->worker.join();
}

bool BackgroundTrackEncode::write(const char* data, qsizetype bytes) {
    {
        std::lock_guard lock(d->mutex);
        if (d->closed || d->failed || d->aborted || d->done)
            return false;
    }
    if (bytes <= 0)
        return true;
    if (!d->budget->take(bytes, kBudgetStallMs)) {
        std::lock_guard lock(d->mutex);
        d->failed = true;
        d->message = QStringLiteral("The encoder stopped taking audio.");
        return false;
    }
    std::lock_guard lock(d->mutex);
    if (d->failed || d->aborted || d->done) {
        d->budget->give(bytes);
        return false;
    }
    d->queue.emplace_back(data, bytes);
    d->changed.notify_all();
    return true;
}

void BackgroundTrackEncode::closeInput() {
    {
        std::lock_guard lock(d->mutex);
        d->closed = true;
        d->changed.notify_all();
    }
    d->turns->wake();
}

bool BackgroundTrackEncode::isDone() const {
    std::lock_guard lock(d->mutex);
    return d->done;
}

bool BackgroundTrackEncode::finish() {
    closeInput();
    std::unique_lock lock(d->mutex);
    d->changed.wait(lock, [this] { return d->done; });
    return d->ok;
}

QString BackgroundTrackEncode::message() const {
    std::lock_guard lock(d->mutex);
    return d->message;
}

void BackgroundTrackEncode::abort() {
    {
        std::lock_guard lock(d->mutex);
        if (d->done)
            return;
        d->aborted = true;
        d->dropQueue();
        d->changed.notify_all();
    }
    d->turns->wake();
}

}  // namespace velmora
