#include "engine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "externalencoder.h"
#include "queuedencoder.h"
#include "filedecoder.h"
#include "filetrackreader.h"
#include "wmaencoder.h"

namespace velmora {

namespace {

// The last error of the engine's calls on this thread.
thread_local int t_lastError = EngineError::Ok;

constexpr std::uint32_t kCdFrequency = 44100;
constexpr std::int64_t kFrameBytes = 4;
constexpr std::int64_t kSectorBytes = kCdSectorBytes;
// The mixer reads while the output waits for it, so it reads little at a time.
constexpr int kPlayReadSectors = 4;
// channelGetData reads on its caller's thread; larger reads cost fewer drive round trips.
constexpr int kDecodeReadSectors = 64;
// What the queued encoders may hold between them (see m_encoderBudget).
constexpr std::int64_t kEncoderQueueBytes = 64 * 1024 * 1024;

bool fail(int code) {
    t_lastError = code;
    return false;
}

template <typename T>
T failWith(int code, T result) {
    t_lastError = code;
    return result;
}

bool succeed() {
    t_lastError = EngineError::Ok;
    return true;
}

template <typename T>
T succeedWith(T result) {
    t_lastError = EngineError::Ok;
    return result;
}

// Checks one attribute value of channelSetAttributes/channelSlideAttributes.
bool validFrequency(int freq) {
    return freq == kKeepFrequency || freq == 0 || (freq >= 100 && freq <= 100000);
}
bool validVolume(int volume) {
    return volume == kKeepVolume || (volume >= 0 && volume <= 100);
}
bool validPan(int pan) {
    return pan == kKeepPan || (pan >= -100 && pan <= 100);
}

std::int16_t sampleAt(const char* p) {
    const auto lo = static_cast<std::uint8_t>(p[0]);
    const auto hi = static_cast<std::uint8_t>(p[1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

std::int16_t clip(float value) {
    const long rounded = std::lrint(value);  // to nearest, a half to even
    return static_cast<std::int16_t>(std::clamp<long>(rounded, -32768, 32767));
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Internal records

struct Engine::Drive {
    std::unique_ptr<DriveBackend> backend;
    std::mutex mutex;        // every use of the backend and of its readers
    QByteArray description;  // handed out by cdGetDriveDescription
    QByteArray idBlock;      // handed out by cdGetID
};

namespace {

enum class PlayState { Stopped, Playing, Paused };

enum Attribute { AttrFrequency, AttrVolume, AttrPan, AttrCount };

// A linear glide of one attribute, measured in frames the stream renders.
struct Slide {
    bool active = false;
    double from = 0;
    double to = 0;
    std::int64_t total = 0;
    std::int64_t done = 0;
};

struct Sync {
    Handle handle = 0;
    std::uint32_t type = 0;  // with the one-time bit, whatever the caller passed
    bool oneTime = false;
    SyncProc proc;
    std::uint32_t user = 0;
};

}  // namespace

struct Engine::Encoder {
    Handle handle = 0;
    // One or the other: fed directly on the reader's thread, or through a queue.
    std::unique_ptr<ExternalEncoder> process;
    std::unique_ptr<QueuedEncoder> queued;
    bool finished = false;
    bool ok = true;
    QByteArray message;

    bool write(const char* data, std::int64_t size) {
        return queued ? queued->write(data, size) : process->write(data, size);
    }

    // Closes the encoder's input and waits for it; once.
    void finish() {
        if (finished)
            return;
        finished = true;
        if (queued) {
            ok = queued->finish();
            message = queued->message().toUtf8();
        } else {
            ok = process->finish();
            message = process->message().toUtf8();
        }
    }
};

struct Engine::Stream {
    Handle handle = 0;
    std::uint32_t flags = 0;
    std::size_t drive = 0;
    std::unique_ptr<TrackReader> reader;
    // Held around every call on the reader: the drive's lock, or the stream's own for a
    // stream read from a file.
    std::mutex* readMutex = nullptr;
    std::mutex ownReadMutex;
    // Outside encoders fed with what channelGetData reads.
    std::vector<std::shared_ptr<Encoder>> encoders;
    int sectors = 0;
    std::int64_t length = 0;

    // Whole sectors last read, so reads of any size keep the rest of a sector.
    std::vector<char> cache;
    std::int64_t cacheStart = 0;
    std::int64_t cacheBytes = 0;

    std::int64_t pos = 0;  // next byte to decode or to render

    // Playback. While playing, the stream renders contiguously: output frame anchorFrame
    // carried byte anchorPos, so the byte heard at output frame f is
    // anchorPos + (f - anchorFrame) * 4.
    PlayState state = PlayState::Stopped;
    bool draining = false;      // rendered to its end, waiting to be heard
    std::int64_t endFrame = 0;  // output frame after its last rendered one
    std::int64_t anchorFrame = 0;
    std::int64_t anchorPos = 0;
    std::int64_t floorPos = 0;  // the position reported while playing is never below this
    std::int64_t heldPos = 0;   // the position while not playing

    // Decoding.
    bool decodeStopped = false;
    bool endSignalled = false;

    double attr[AttrCount] = {kCdFrequency, 100, 0};
    Slide slides[AttrCount];

    std::vector<Sync> syncs;

    bool decode() const { return (flags & kStreamDecode) != 0; }
    bool autoFree() const { return (flags & kStreamAutoFree) != 0; }

    bool sliding() const {
        return slides[AttrFrequency].active || slides[AttrVolume].active || slides[AttrPan].active;
    }

    // Moves every slide on by one frame; true when one of them reached its target.
    bool stepSlides() {
        bool finished = false;
        for (int i = 0; i < AttrCount; ++i) {
            Slide& slide = slides[i];
            if (!slide.active)
                continue;
            ++slide.done;
            if (slide.done >= slide.total) {
                attr[i] = slide.to;
                slide.active = false;
                finished = true;
            } else {
                attr[i] = slide.from + (slide.to - slide.from) * static_cast<double>(slide.done) /
                                           static_cast<double>(slide.total);
            }
        }
        return finished;
    }
};

struct Engine::Call {
    SyncProc proc;
    Handle sync = 0;
    Handle channel = 0;
    std::uint32_t user = 0;
};

// What an engine call does once it has let go of the state lock: post the callbacks it
// collected, destroy the streams it released (their readers need the drive's lock) and wake
// the output. Declare it before the lock so it runs after the lock is released.
struct Engine::Deferred {
    explicit Deferred(Engine& e) : engine(e) {}
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
    ~Deferred() {
        // Encoders get what was read before a stream that ends goes (and finishes them).
        for (const std::shared_ptr<Encoder>& encoder : feed) {
            if (!encoder->finished && !encoder->write(feedData, feedSize)) {
                encoder->finish();
            }
        }
        engine.destroyStreams(released);
        if (wake)
            wake->wake();
        // Last: a callback may do anything, even free the engine.
        if (direct) {
            for (Call& c : calls)
                c.proc(c.sync, c.channel, 0, c.user);
        } else {
            engine.post(calls);
        }
    }

    Engine& engine;
    std::vector<Call> calls;
    std::vector<StreamPtr> released;
    std::vector<std::shared_ptr<Encoder>> feed;
    const char* feedData = nullptr;
    std::int64_t feedSize = 0;
    std::shared_ptr<AudioOutput> wake;
    std::int64_t heard = 0;
    bool direct = false;  // we run from the event loop: call the callbacks here
};

class Engine::Mixer final : public AudioRenderer {
public:
    explicit Mixer(Engine& engine) : m_engine(engine) {}
    std::size_t render(std::int16_t* out, std::size_t frames) override {
        return m_engine.mix(out, frames);
    }

private:
    Engine& m_engine;
};

// ------------------------------------------------------------------------------------------
// Life

Engine::Engine(std::unique_ptr<OutputProvider> outputs,
               std::vector<std::unique_ptr<DriveBackend>> drives)
    : m_outputs(std::move(outputs)),
      m_mixer(std::make_unique<Mixer>(*this)),
      m_poster(std::make_unique<QObject>()),
      m_encoderBudget(std::make_shared<EncoderBudget>(kEncoderQueueBytes)) {
    for (auto& backend : drives) {
        auto d = std::make_unique<Drive>();
        d->backend = std::move(backend);
        m_drives.push_back(std::move(d));
    }
}

Engine::~Engine() {
    std::shared_ptr<AudioOutput> output;
    std::vector<StreamPtr> streams;
    {
        std::lock_guard lock(m_mutex);
        output = std::move(m_output);
        for (auto& entry : m_streams)
            streams.push_back(std::move(entry.second));
        m_streams.clear();
    }
    output.reset();  // the output stops rendering before what it renders from goes
    destroyStreams(streams);
    m_poster.reset();  // callbacks not delivered yet go with it
}

// ------------------------------------------------------------------------------------------
// Helpers

Engine::Drive* Engine::drive(std::uint32_t number) const {
    if (number >= m_drives.size())
        return nullptr;
    Drive* d = m_drives[number].get();
    return d->backend ? d : nullptr;
}

Engine::Stream* Engine::find(Handle handle) const {
    if (handle == 0)
        return nullptr;
    const auto it = m_streams.find(handle);
    return it == m_streams.end() ? nullptr : it->second.get();
}

Engine::StreamPtr Engine::takeStream(Handle handle) {
    const auto it = m_streams.find(handle);
    if (it == m_streams.end())
        return nullptr;
    StreamPtr s = std::move(it->second);
    m_streams.erase(it);
    return s;
}

// Handles count up and are never given twice in a run, so a stale handle always fails.
Handle Engine::newHandle() {
    if (m_lastHandle == std::numeric_limits<Handle>::max())
        return 0;
    return ++m_lastHandle;
}

std::int64_t Engine::heardFrame() {
    std::shared_ptr<AudioOutput> output;
    std::int64_t rendered = 0;
    {
        std::lock_guard lock(m_mutex);
        output = m_output;
        rendered = m_renderedFrames;
    }
    // Read after the count: frames rendered meanwhile only make the result smaller, so an
    // end is never taken as heard too early.
    const std::int64_t pending = output ? std::max<std::int64_t>(0, output->pendingFrames()) : 0;
    return std::max<std::int64_t>(0, rendered - pending);
}

Engine::Lock Engine::lockSettled(Deferred& after) {
    after.heard = heardFrame();
    Lock lock(m_mutex);
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        Stream& s = *it->second;
        if (s.draining && s.state == PlayState::Playing && s.endFrame <= after.heard) {
            s.draining = false;
            s.state = PlayState::Stopped;
            s.heldPos = s.length;
            collectSyncs(s, kSyncEnd, after.calls);
            if (s.autoFree()) {
                after.released.push_back(std::move(it->second));
                it = m_streams.erase(it);
                continue;
            }
        }
        ++it;
    }
    return lock;
}

std::int64_t Engine::position(const Stream& s, std::int64_t heard) const {
    if (s.decode())
        return s.pos;
    if (s.state != PlayState::Playing)
        return s.heldPos;
    const std::int64_t p = s.anchorPos + (heard - s.anchorFrame) * kFrameBytes;
    return std::clamp(p, s.floorPos, std::max(s.floorPos, s.pos));
}

void Engine::collectSyncs(Stream& s, std::uint32_t type, std::vector<Call>& calls) {
    for (auto it = s.syncs.begin(); it != s.syncs.end();) {
        if (it->type == type) {
            calls.push_back(Call{it->proc, it->handle, s.handle, it->user});
            if (it->oneTime) {
                it = s.syncs.erase(it);
                continue;
            }
        }
        ++it;
    }
}

void Engine::post(std::vector<Call>& calls) {
    for (Call& c : calls) {
        QMetaObject::invokeMethod(
            m_poster.get(), [c = std::move(c)] { c.proc(c.sync, c.channel, 0, c.user); },
            Qt::QueuedConnection);
    }
    calls.clear();
}

void Engine::destroyStreams(std::vector<StreamPtr>& streams) {
    for (StreamPtr& s : streams) {
        if (!s)
            continue;
        if (s->reader) {
            std::lock_guard lock(*s->readMutex);
            s->reader.reset();
        }
        // A freed channel finishes its encoders, which then write the rest of their file. A
        // queued one is only told that no more audio comes: it works through its queue on
        // its own thread, and encodeStop or encodeFinishInBackground decide who waits for it.
        for (const std::shared_ptr<Encoder>& encoder : s->encoders) {
            if (encoder->queued)
                encoder->queued->closeInput();
            else
                encoder->finish();
        }
    }
    streams.clear();
}

// The end of a stream is heard some time after the mixer rendered it (the output's buffer);
// the engine's thread looks again until it is, unless an engine call notices it first.
void Engine::scheduleDrainCheck(int delayMs) {
    if (delayMs <= 0) {
        if (!m_drainCheckQueued.exchange(true)) {
            QMetaObject::invokeMethod(
                m_poster.get(),
                [this] {
                    m_drainCheckQueued = false;
                    checkDrained();
                },
                Qt::QueuedConnection);
        }
    } else if (!m_drainTimerArmed.exchange(true)) {
        QTimer::singleShot(delayMs, m_poster.get(), [this] {
            m_drainTimerArmed = false;
            checkDrained();
        });
    }
}

// Runs from the event loop of the engine's thread, so it may call the callbacks itself.
void Engine::checkDrained() {
    Deferred after(*this);
    after.direct = true;
    Lock lock = lockSettled(after);
    std::int64_t remaining = 0;
    for (const auto& entry : m_streams) {
        const Stream& s = *entry.second;
        if (s.draining && s.state == PlayState::Playing)
            remaining = std::max(remaining, s.endFrame - after.heard);
    }
    lock.unlock();
    if (remaining > 0) {
        const std::int64_t ms = (remaining * 1000 + kCdFrequency - 1) / kCdFrequency;
        scheduleDrainCheck(static_cast<int>(std::clamp<std::int64_t>(ms, 5, 1000)));
    }
}

int Engine::fillCache(Stream& s, int maxSectors, std::int64_t wantedBytes) {
    if (s.pos >= s.cacheStart && s.pos < s.cacheStart + s.cacheBytes)
        return EngineError::Ok;
    const auto sector = static_cast<int>(s.pos / kSectorBytes);
    const std::int64_t skip = s.pos % kSectorBytes;
    std::int64_t count =
        (skip + std::max<std::int64_t>(1, wantedBytes) + kSectorBytes - 1) / kSectorBytes;
    // A decode stream is read from start to end: it reads ahead as far as it may, so a
    // caller's small buffers do not each cost a seek and a read of the drive.
    if (s.decode())
        count = maxSectors;
    count =
        std::clamp<std::int64_t>(count, 1, std::min<std::int64_t>(maxSectors, s.sectors - sector));
    s.cacheBytes = 0;
    s.cache.resize(static_cast<std::size_t>(count * kSectorBytes));
    int error = EngineError::Unknown;
    {
        std::lock_guard lock(*s.readMutex);
        error = s.reader->read(sector, static_cast<int>(count), s.cache.data());
        // A bad sector further on must not cost the good ones before it: try this one alone.
        if (error != EngineError::Ok && count > 1) {
            count = 1;
            error = s.reader->read(sector, 1, s.cache.data());
        }
    }
    if (error != EngineError::Ok)
        return error;
    s.cacheStart = sector * kSectorBytes;
    s.cacheBytes = count * kSectorBytes;
    return EngineError::Ok;
}

void Engine::startPlaying(Stream& s) {
    s.state = PlayState::Playing;
    s.draining = false;
    s.anchorPos = s.pos;
    s.anchorFrame = m_renderedFrames;
    s.floorPos = s.heldPos;
}

void Engine::holdPlaying(Stream& s, std::int64_t heard) {
    if (s.state == PlayState::Playing)
        s.heldPos = position(s, heard);
    s.draining = false;
}

void Engine::seek(Stream& s, std::int64_t position) {
    s.pos = position;
    s.heldPos = position;
    s.floorPos = position;
    s.anchorPos = position;
    s.anchorFrame = m_renderedFrames;
    s.draining = false;
    s.decodeStopped = false;
    s.endSignalled = false;
}

// ------------------------------------------------------------------------------------------
// The mixer, on the output's thread

std::size_t Engine::mix(std::int16_t* out, std::size_t frames) {
    Deferred after(*this);
    bool drained = false;
    std::size_t sounding = 0;
    {
        std::lock_guard lock(m_mutex);
        m_mixBuffer.assign(frames * 2, 0.0f);
        const std::int64_t firstFrame = m_renderedFrames;
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            Stream& s = *it->second;
            if (s.decode() || s.state != PlayState::Playing || s.draining) {
                ++it;
                continue;
            }
            std::size_t n = 0;
            int error = EngineError::Ok;
            bool slideFinished = false;
            while (n < frames && s.pos < s.length) {
                error = fillCache(s, kPlayReadSectors,
                                  static_cast<std::int64_t>(frames - n) * kFrameBytes);
                if (error != EngineError::Ok)
                    break;
                const std::int64_t available =
                    (std::min(s.cacheStart + s.cacheBytes, s.length) - s.pos) / kFrameBytes;
                const auto take =
                    static_cast<std::size_t>(std::min<std::int64_t>(available, frames - n));
                if (take == 0)
                    break;
                const char* src = s.cache.data() + (s.pos - s.cacheStart);
                float* dst = m_mixBuffer.data() + n * 2;
                for (std::size_t k = 0; k < take; ++k) {
                    // Volume is a linear gain; pan lowers the far side only.
                    const double volume = s.attr[AttrVolume] / 100.0;
                    const double pan = s.attr[AttrPan];
                    const double left = volume * (pan > 0 ? (100.0 - pan) / 100.0 : 1.0);
                    const double right = volume * (pan < 0 ? (100.0 + pan) / 100.0 : 1.0);
                    dst[k * 2] += static_cast<float>(sampleAt(src + k * 4) * left);
                    dst[k * 2 + 1] += static_cast<float>(sampleAt(src + k * 4 + 2) * right);
                    if (s.sliding() && s.stepSlides())
                        slideFinished = true;
                }
                s.pos += static_cast<std::int64_t>(take) * kFrameBytes;
                n += take;
            }
            sounding = std::max(sounding, n);
            if (slideFinished)
                collectSyncs(s, kSyncSlide, after.calls);
            if (error != EngineError::Ok) {
                // The disc went away or cannot be read: the stream stops where it got to.
                collectSyncs(s, kSyncCdError, after.calls);
                s.state = PlayState::Stopped;
                s.heldPos = s.pos;
                if (s.autoFree()) {
                    after.released.push_back(std::move(it->second));
                    it = m_streams.erase(it);
                    continue;
                }
            } else if (s.pos >= s.length) {
                s.draining = true;
                s.endFrame = firstFrame + static_cast<std::int64_t>(n);
                drained = true;
            }
            ++it;
        }
        m_renderedFrames += static_cast<std::int64_t>(frames);
        for (std::size_t i = 0; i < frames * 2; ++i)
            out[i] = clip(m_mixBuffer[i]);
    }
    if (drained)
        scheduleDrainCheck(0);
    return sounding;
}

// ------------------------------------------------------------------------------------------
// Device and engine state

bool Engine::init(int device, std::uint32_t /*freq*/, std::uint32_t /*flags*/,
                  std::uintptr_t /*window*/, const void* /*clsid*/) {
    std::lock_guard deviceLock(m_deviceMutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_output)
            return fail(EngineError::Already);
    }
    if (!m_outputs)
        return fail(EngineError::Device);
    if (device == -1)
        device = 1;
    // The mixer always produces CD audio's 44100 Hz, whatever rate is asked for.
    int error = EngineError::Ok;
    std::unique_ptr<AudioOutput> output =
        m_outputs->open(device, kCdFrequency, m_mixer.get(), &error);
    if (!output)
        return fail(error != EngineError::Ok ? error : EngineError::Device);
    std::lock_guard lock(m_mutex);
    m_output = std::move(output);
    return succeed();
}

bool Engine::free() {
    std::lock_guard deviceLock(m_deviceMutex);
    std::shared_ptr<AudioOutput> output;
    std::vector<StreamPtr> streams;
    {
        std::lock_guard lock(m_mutex);
        if (!m_output)
            return fail(EngineError::Init);
        output = std::move(m_output);
        for (auto& entry : m_streams)
            streams.push_back(std::move(entry.second));
        m_streams.clear();
    }
    output.reset();
    destroyStreams(streams);
    {
        std::lock_guard lock(m_mutex);
        m_encoders.clear();
        m_encoderStartMessage.clear();
    }
    return succeed();
}

bool Engine::stop() {
    Deferred after(*this);
    Lock lock = lockSettled(after);
    if (!m_output)
        return fail(EngineError::Init);
    for (auto& entry : m_streams) {
        Stream& s = *entry.second;
        if (!s.decode() && s.state == PlayState::Playing) {
            holdPlaying(s, after.heard);
            s.state = PlayState::Paused;
        }
    }
    return succeed();
}

int Engine::getVolume() {
    std::shared_ptr<AudioOutput> output;
    {
        std::lock_guard lock(m_mutex);
        output = m_output;
    }
    if (!output)
        return failWith(EngineError::Init, -1);
    return succeedWith(std::clamp(output->volume(), 0, 100));
}

bool Engine::setConfig(std::uint32_t option, std::uint32_t value) {
    if (option != kConfigFloatDsp)
        return fail(EngineError::IllegalType);
    // Kept for the asking; the mixer always produces 16-bit samples.
    std::lock_guard lock(m_mutex);
    m_floatDsp = value != 0;
    return succeed();
}

int Engine::errorGetCode() {
    return t_lastError;
}

// ------------------------------------------------------------------------------------------
// Drives

const char* Engine::cdGetDriveDescription(std::uint32_t number) {
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith<const char*>(EngineError::Device, nullptr);
    std::lock_guard lock(d->mutex);
    d->description = d->backend->description();
    return succeedWith(d->description.constData());
}

int Engine::cdGetDriveLetter(std::uint32_t number) {
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith(EngineError::Device, -1);
    const int own = d->backend->letter();
    return succeedWith(own >= 0 ? own : 3 + static_cast<int>(number));  // D, E, ...
}

bool Engine::cdGetInfo(std::uint32_t number, CdInfo* info) {
    Drive* d = drive(number);
    if (d == nullptr)
        return fail(EngineError::Device);
    if (info == nullptr || info->size < sizeof(CdInfo))
        return fail(EngineError::IllegalParam);
    CdInfo filled;
    filled.size = info->size;
    int error = EngineError::Unknown;
    {
        std::lock_guard lock(d->mutex);
        error = d->backend->info(filled);
    }
    if (error != EngineError::Ok)
        return fail(error);  // the caller's record stays as it was
    filled.size = info->size;
    *info = filled;
    return succeed();
}

bool Engine::cdDoor(std::uint32_t number, std::uint32_t action) {
    Drive* d = drive(number);
    if (d == nullptr)
        return fail(EngineError::Device);
    if (action > DoorUnlock)
        return fail(EngineError::IllegalParam);
    int error = EngineError::Unknown;
    {
        std::lock_guard lock(d->mutex);
        error = d->backend->door(action);
    }
    return error == EngineError::Ok ? succeed() : fail(error);
}

bool Engine::askDrive(std::uint32_t number, bool (DriveBackend::*question)()) {
    Drive* d = drive(number);
    if (d == nullptr)
        return fail(EngineError::Device);
    std::lock_guard lock(d->mutex);
    return succeedWith((d->backend.get()->*question)());
}

bool Engine::cdDoorIsOpen(std::uint32_t number) {
    return askDrive(number, &DriveBackend::doorIsOpen);
}

bool Engine::cdDoorIsLocked(std::uint32_t number) {
    return askDrive(number, &DriveBackend::doorIsLocked);
}

bool Engine::cdIsReady(std::uint32_t number) {
    return askDrive(number, &DriveBackend::isReady);
}

int Engine::readToc(std::uint32_t number, std::vector<TocEntry>& toc) {
    Drive* d = drive(number);
    if (d == nullptr)
        return EngineError::Device;
    std::lock_guard lock(d->mutex);
    return d->backend->toc(toc);
}

int Engine::cdGetTracks(std::uint32_t number) {
    std::vector<TocEntry> toc;
    const int error = readToc(number, toc);
    if (error != EngineError::Ok)
        return failWith(error, -1);
    return succeedWith(static_cast<int>(toc.size()));
}

int Engine::cdGetTrackLength(std::uint32_t number, std::uint32_t track) {
    std::vector<TocEntry> toc;
    const int error = readToc(number, toc);
    if (error != EngineError::Ok)
        return failWith(error, -1);
    if (track >= toc.size())
        return failWith(EngineError::CdTrack, -1);
    const std::int64_t bytes = static_cast<std::int64_t>(toc[track].sectorCount) * kSectorBytes;
    if (bytes < 0 || bytes > std::numeric_limits<int>::max())
        return failWith(EngineError::NotAvailable, -1);
    return succeedWith(static_cast<int>(bytes));
}

const char* Engine::cdGetID(std::uint32_t number, std::uint32_t id) {
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith<const char*>(EngineError::Device, nullptr);
    if (id != kCdIdText)
        return failWith<const char*>(EngineError::IllegalType, nullptr);
    std::lock_guard lock(d->mutex);
    if (!d->backend->isReady())
        return failWith<const char*>(EngineError::NoCd, nullptr);
    QByteArray block = d->backend->cdText();
    if (block.isEmpty())
        return failWith<const char*>(EngineError::NotAvailable, nullptr);
    // Whoever walks the block stops at an empty entry: make sure there is one.
    if (!block.endsWith('\0'))
        block.append('\0');
    block.append('\0');
    d->idBlock = block;
    return succeedWith(d->idBlock.constData());
}

// ------------------------------------------------------------------------------------------
// Streams

Handle Engine::cdStreamCreate(std::uint32_t number, std::uint32_t track, std::uint32_t flags) {
    // A decode stream never reaches the sound device, so it does not need one: a rip works
    // whether or not the engine is started.
    const bool needsOutput = (flags & kStreamDecode) == 0;
    {
        std::lock_guard lock(m_mutex);
        if (needsOutput && !m_output)
            return failWith<Handle>(EngineError::Init, 0);
    }
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith<Handle>(EngineError::Device, 0);

    auto s = std::make_unique<Stream>();
    {
        std::lock_guard lock(d->mutex);
        DriveBackend& backend = *d->backend;
        if (!backend.isReady())
            return failWith<Handle>(EngineError::NoCd, 0);
        std::vector<TocEntry> toc;
        const int error = backend.toc(toc);
        if (error != EngineError::Ok)
            return failWith<Handle>(error, 0);
        if (track >= toc.size())
            return failWith<Handle>(EngineError::CdTrack, 0);
        const TocEntry& entry = toc[track];
        if (!entry.audio)
            return failWith<Handle>(EngineError::NotAudio, 0);
        if (entry.sectorCount < 0)
            return failWith<Handle>(EngineError::NotAvailable, 0);
        int openError = EngineError::Unknown;
        s->reader = backend.openTrack(static_cast<int>(track), &openError);
        if (!s->reader)
            return failWith<Handle>(openError != EngineError::Ok ? openError : EngineError::Unknown,
                                    0);
        s->sectors = entry.sectorCount;
    }
    s->drive = number;
    s->readMutex = &d->mutex;
    s->flags = flags;
    s->length = static_cast<std::int64_t>(s->sectors) * kSectorBytes;

    Deferred after(*this);
    std::lock_guard lock(m_mutex);
    if (needsOutput && !m_output) {  // freed meanwhile
        after.released.push_back(std::move(s));
        return failWith<Handle>(EngineError::Init, 0);
    }
    const Handle handle = newHandle();
    if (handle == 0) {
        after.released.push_back(std::move(s));
        return failWith<Handle>(EngineError::NoChannel, 0);
    }
    s->handle = handle;
    m_streams.emplace(handle, std::move(s));
    return succeedWith(handle);
}

bool Engine::streamPlay(Handle stream, bool flush, std::uint32_t /*flags*/) {
    Deferred after(*this);
    Lock lock = lockSettled(after);
    Stream* s = find(stream);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (s->decode())
        return fail(EngineError::Decode);
    // A stream that has played to its end starts again from the beginning.
    if (flush || s->pos >= s->length)
        seek(*s, 0);
    if (s->state != PlayState::Playing)
        startPlaying(*s);
    after.wake = m_output;
    return succeed();
}

bool Engine::streamFree(Handle stream) {
    Deferred after(*this);
    std::lock_guard lock(m_mutex);
    StreamPtr s = takeStream(stream);
    if (!s)
        return fail(EngineError::Handle);
    after.released.push_back(std::move(s));
    return succeed();
}

std::int64_t Engine::streamGetLength(Handle stream) {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(stream);
    if (s == nullptr)
        return failWith<std::int64_t>(EngineError::Handle, -1);
    return succeedWith(s->length);
}

// ------------------------------------------------------------------------------------------
// Channels

int Engine::channelIsActive(Handle channel) {
    Deferred after(*this);
    Lock lock = lockSettled(after);
    Stream* s = find(channel);
    if (s == nullptr)
        return failWith(EngineError::Handle, static_cast<int>(ChannelStopped));
    if (s->decode()) {
        if (s->decodeStopped)
            return succeedWith(static_cast<int>(ChannelStopped));
        if (s->pos < s->length)
            return succeedWith(static_cast<int>(ChannelPlaying));
        // Read to its end: this is where the caller learns it, so an autofree stream goes.
        if (s->autoFree())
            after.released.push_back(takeStream(channel));
        return succeedWith(static_cast<int>(ChannelStopped));
    }
    switch (s->state) {
        case PlayState::Playing:
            return succeedWith(static_cast<int>(ChannelPlaying));
        case PlayState::Paused:
            return succeedWith(static_cast<int>(ChannelPaused));
        case PlayState::Stopped:
            break;
    }
    return succeedWith(static_cast<int>(ChannelStopped));
}

bool Engine::channelStop(Handle channel) {
    Deferred after(*this);
    Lock lock = lockSettled(after);
    Stream* s = find(channel);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (s->autoFree()) {
        after.released.push_back(takeStream(channel));
        return succeed();
    }
    if (s->decode()) {
        s->decodeStopped = true;
    } else {
        holdPlaying(*s, after.heard);
        s->state = PlayState::Stopped;
    }
    return succeed();
}

bool Engine::channelPause(Handle channel) {
    Deferred after(*this);
    Lock lock = lockSettled(after);
    Stream* s = find(channel);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (s->decode())
        return fail(EngineError::Decode);
    if (s->state != PlayState::Playing)
        return fail(EngineError::NotPlaying);
    holdPlaying(*s, after.heard);
    s->state = PlayState::Paused;
    return succeed();
}

bool Engine::channelResume(Handle channel) {
    Deferred after(*this);
    Lock lock = lockSettled(after);
    Stream* s = find(channel);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (s->decode())
        return fail(EngineError::Decode);
    if (s->state != PlayState::Paused)
        return fail(EngineError::NotPaused);
    startPlaying(*s);
    after.wake = m_output;
    return succeed();
}

std::int64_t Engine::channelGetPosition(Handle channel) {
    Deferred after(*this);
    Lock lock = lockSettled(after);
    const Stream* s = find(channel);
    if (s == nullptr)
        return failWith<std::int64_t>(EngineError::Handle, -1);
    return succeedWith(position(*s, after.heard));
}

bool Engine::channelSetPosition(Handle channel, std::uint64_t position) {
    Deferred after(*this);
    Lock lock = lockSettled(after);
    Stream* s = find(channel);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (position > static_cast<std::uint64_t>(s->length))
        return fail(EngineError::Position);
    seek(*s, static_cast<std::int64_t>(position) / kFrameBytes * kFrameBytes);
    return succeed();
}

double Engine::channelBytes2Seconds(Handle channel, std::int64_t bytes) {
    std::lock_guard lock(m_mutex);
    if (find(channel) == nullptr)
        return failWith(EngineError::Handle, -1.0);
    if (bytes < 0)
        return failWith(EngineError::IllegalParam, -1.0);
    return succeedWith(static_cast<double>(bytes) / kCdBytesPerSecond);
}

bool Engine::channelGetInfo(Handle channel, ChannelInfo* info) {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(channel);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (info == nullptr)
        return fail(EngineError::IllegalParam);
    info->freq = kCdFrequency;
    info->chans = 2;
    // The samples are always 16-bit, whatever bits the caller passed at creation.
    info->flags = s->flags & ~kSample8Bits;
    return succeed();
}

bool Engine::channelGetAttributes(Handle channel, std::uint32_t* freq, std::uint32_t* volume,
                                  int* pan) {
    std::lock_guard lock(m_mutex);
    const Stream* s = find(channel);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (freq != nullptr)
        *freq = static_cast<std::uint32_t>(std::lrint(s->attr[AttrFrequency]));
    if (volume != nullptr)
        *volume = static_cast<std::uint32_t>(std::lrint(s->attr[AttrVolume]));
    if (pan != nullptr)
        *pan = static_cast<int>(std::lrint(s->attr[AttrPan]));
    return succeed();
}

bool Engine::channelSetAttributes(Handle channel, int freq, int volume, int pan) {
    std::lock_guard lock(m_mutex);
    Stream* s = find(channel);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (!validFrequency(freq) || !validVolume(volume) || !validPan(pan))
        return fail(EngineError::IllegalParam);
    // Setting an attribute ends a slide of it. The frequency is only kept: nothing resamples.
    const bool keep[AttrCount] = {freq == kKeepFrequency, volume == kKeepVolume, pan == kKeepPan};
    const double value[AttrCount] = {freq == 0 ? kCdFrequency : static_cast<double>(freq),
                                     static_cast<double>(volume), static_cast<double>(pan)};
    for (int i = 0; i < AttrCount; ++i) {
        if (keep[i])
            continue;
        s->attr[i] = value[i];
        s->slides[i].active = false;
    }
    return succeed();
}

bool Engine::channelSlideAttributes(Handle channel, int freq, int volume, int pan,
                                    std::uint32_t timeMs) {
    Deferred after(*this);
    std::lock_guard lock(m_mutex);
    Stream* s = find(channel);
    if (s == nullptr)
        return fail(EngineError::Handle);
    if (!validFrequency(freq) || !validVolume(volume) || !validPan(pan))
        return fail(EngineError::IllegalParam);
    const bool keep[AttrCount] = {freq == kKeepFrequency, volume == kKeepVolume, pan == kKeepPan};
    const double target[AttrCount] = {freq == 0 ? kCdFrequency : static_cast<double>(freq),
                                      static_cast<double>(volume), static_cast<double>(pan)};
    // The glide runs over output time: timeMs worth of frames the stream renders.
    const std::int64_t frames = (static_cast<std::int64_t>(timeMs) * kCdFrequency + 500) / 1000;
    bool any = false;
    for (int i = 0; i < AttrCount; ++i) {
        if (keep[i])
            continue;
        any = true;
        if (frames == 0) {
            s->attr[i] = target[i];
            s->slides[i].active = false;
        } else {
            s->slides[i] = Slide{true, s->attr[i], target[i], frames, 0};
        }
    }
    if (any && frames == 0)
        collectSyncs(*s, kSyncSlide, after.calls);
    return succeed();
}

Handle Engine::channelSetSync(Handle channel, std::uint32_t type, std::uint64_t /*param*/,
                              SyncProc proc, std::uint32_t user) {
    std::lock_guard lock(m_mutex);
    Stream* s = find(channel);
    if (s == nullptr)
        return failWith<Handle>(EngineError::Handle, 0);
    const std::uint32_t kind = type | kSyncOneTime;
    if (kind != kSyncEnd && kind != kSyncCdError && kind != kSyncSlide)
        return failWith<Handle>(EngineError::IllegalType, 0);
    if (!proc)
        return failWith<Handle>(EngineError::IllegalParam, 0);
    const Handle handle = newHandle();
    if (handle == 0)
        return failWith<Handle>(EngineError::NoChannel, 0);
    s->syncs.push_back(Sync{handle, kind, (type & kSyncOneTime) != 0, std::move(proc), user});
    return succeedWith(handle);
}

int Engine::channelGetData(Handle channel, void* buffer, std::uint32_t length) {
    Deferred after(*this);
    std::lock_guard lock(m_mutex);
    Stream* s = find(channel);
    if (s == nullptr)
        return failWith(EngineError::Handle, -1);
    if (!s->decode())
        return failWith(EngineError::NotAvailable, -1);
    if (s->decodeStopped)
        return failWith(EngineError::NotPlaying, -1);
    if (length == 0)
        return succeedWith(0);
    if (buffer == nullptr)
        return failWith(EngineError::IllegalParam, -1);
    if (s->pos >= s->length) {
        // Asked past the end: the caller now knows it ended, so an autofree stream goes.
        if (s->autoFree())
            after.released.push_back(takeStream(channel));
        return succeedWith(0);
    }
    const std::int64_t wanted = std::min<std::int64_t>(length, std::numeric_limits<int>::max());
    auto* out = static_cast<char*>(buffer);
    std::int64_t copied = 0;
    while (copied < wanted && s->pos < s->length) {
        const int error = fillCache(*s, kDecodeReadSectors, wanted - copied);
        if (error != EngineError::Ok) {
            // Hand out what was read; the failing read repeats on the next call.
            if (copied > 0)
                break;
            return failWith(error, -1);
        }
        const std::int64_t n =
            std::min({s->cacheStart + s->cacheBytes - s->pos, wanted - copied, s->length - s->pos});
        std::memcpy(out + copied, s->cache.data() + (s->pos - s->cacheStart),
                    static_cast<std::size_t>(n));
        s->pos += n;
        copied += n;
    }
    if (s->pos >= s->length && !s->endSignalled) {
        s->endSignalled = true;
        collectSyncs(*s, kSyncEnd, after.calls);
    }
    if (copied > 0 && !s->encoders.empty()) {
        after.feed = s->encoders;
        after.feedData = out;
        after.feedSize = copied;
    }
    return succeedWith(static_cast<int>(copied));
}

// ------------------------------------------------------------------------------------------
// Sound files

Handle Engine::streamCreateFile(bool mem, const char* file, std::uint64_t /*offset*/,
                                std::uint64_t /*length*/, std::uint32_t flags) {
    const bool needsOutput = (flags & kStreamDecode) == 0;
    {
        std::lock_guard lock(m_mutex);
        if (needsOutput && !m_output)
            return failWith<Handle>(EngineError::Init, 0);
    }
    if (mem || file == nullptr)
        return failWith<Handle>(EngineError::IllegalParam, 0);
    const QString path = QString::fromUtf8(file);
    int error = EngineError::Ok;
    std::unique_ptr<FileDecoder> decoder = FileDecoder::open(path, &error);
    if (!decoder)
        return failWith<Handle>(error, 0);

    auto s = std::make_unique<Stream>();
    s->sectors = static_cast<int>((decoder->lengthBytes() + kCdSectorBytes - 1) / kCdSectorBytes);
    s->length = decoder->lengthBytes();
    s->reader = std::make_unique<FileTrackReader>(path, std::move(decoder));
    s->readMutex = &s->ownReadMutex;
    s->drive = std::numeric_limits<std::size_t>::max();
    s->flags = flags;

    Deferred after(*this);
    std::lock_guard lock(m_mutex);
    const bool ready = m_output || !needsOutput;
    const Handle handle = ready ? newHandle() : 0;
    if (handle == 0) {
        after.released.push_back(std::move(s));
        return failWith<Handle>(ready ? EngineError::NoChannel : EngineError::Init, 0);
    }
    s->handle = handle;
    m_streams.emplace(handle, std::move(s));
    return succeedWith(handle);
}

Handle Engine::wmaStreamCreateFile(bool mem, const char* file, std::uint64_t offset,
                                   std::uint64_t length, std::uint32_t flags) {
    return streamCreateFile(mem, file, offset, length, flags);
}

// ------------------------------------------------------------------------------------------
// Outside encoders

Handle Engine::encodeStart(Handle channel, const char* commandLine, std::uint32_t flags) {
    {
        std::lock_guard lock(m_mutex);
        const Stream* s = find(channel);
        if (s == nullptr)
            return failWith<Handle>(EngineError::Handle, 0);
        if (!s->decode())
            return failWith<Handle>(EngineError::NotAvailable, 0);
    }
    // Starting a process takes a while: not under the state lock.
    int error = EngineError::Ok;
    QString message;
    const QString command = commandLine == nullptr ? QString() : QString::fromUtf8(commandLine);
    auto encoder = std::make_shared<Encoder>();
    if ((flags & kEncodeQueue) != 0) {
        encoder->queued = QueuedEncoder::start(command, m_encoderFolder, kCdFrequency, 2, 16,
                                               m_encoderBudget, &error, &message);
    } else {
        encoder->process =
            ExternalEncoder::start(command, m_encoderFolder, kCdFrequency, 2, 16, &error, &message);
    }

    std::lock_guard lock(m_mutex);
    if (!encoder->process && !encoder->queued) {
        m_encoderStartMessage = message.toUtf8();
        return failWith<Handle>(error != EngineError::Ok ? error : EngineError::Create, 0);
    }
    Stream* s = find(channel);
    const Handle handle = s != nullptr ? newHandle() : 0;
    if (handle == 0) {
        encoder->finish();  // the channel went meanwhile
        return failWith<Handle>(s ? EngineError::NoChannel : EngineError::Handle, 0);
    }
    encoder->handle = handle;
    s->encoders.push_back(encoder);
    m_encoders.emplace(handle, encoder);
    return succeedWith(handle);
}

bool Engine::encodeStop(Handle handle) {
    std::vector<std::shared_ptr<Encoder>> stopping;
    {
        std::lock_guard lock(m_mutex);
        if (Stream* s = find(handle)) {
            stopping = std::move(s->encoders);
            s->encoders.clear();
        } else if (auto it = m_encoders.find(handle); it != m_encoders.end()) {
            stopping.push_back(it->second);
            for (auto& entry : m_streams) {
                auto& list = entry.second->encoders;
                list.erase(std::remove(list.begin(), list.end(), it->second), list.end());
            }
        } else if (auto bg = m_backgroundEncoders.find(handle); bg != m_backgroundEncoders.end()) {
            stopping.push_back(bg->second);
            m_backgroundEncoders.erase(bg);
        } else {
            return fail(EngineError::Handle);
        }
    }
    bool ok = true;
    for (const std::shared_ptr<Encoder>& encoder : stopping) {
        encoder->finish();
        ok = ok && encoder->ok;
    }
    return ok ? succeed() : fail(EngineError::Create);
}

const char* Engine::encodeGetMessage(Handle encoder) {
    std::lock_guard lock(m_mutex);
    if (encoder == 0) {
        m_encoderMessage = m_encoderStartMessage;
    } else if (auto it = m_encoders.find(encoder); it != m_encoders.end()) {
        m_encoderMessage = it->second->message;
    } else if (auto bg = m_backgroundEncoders.find(encoder); bg != m_backgroundEncoders.end()) {
        // Done in the background, but not yet collected by encodeStop.
        const QueuedEncoder& queued = *bg->second->queued;
        m_encoderMessage = queued.isDone() ? queued.message().toUtf8() : QByteArray();
    } else {
        return failWith<const char*>(EngineError::Handle, nullptr);
    }
    return succeedWith(m_encoderMessage.constData());
}

bool Engine::encodeFinishInBackground(Handle handle) {
    std::lock_guard lock(m_mutex);
    auto it = m_encoders.find(handle);
    if (it == m_encoders.end())
        return fail(EngineError::Handle);
    const std::shared_ptr<Encoder> encoder = it->second;
    if (!encoder->queued || encoder->finished)
        return fail(EngineError::NotAvailable);
    for (auto& entry : m_streams) {
        auto& list = entry.second->encoders;
        list.erase(std::remove(list.begin(), list.end(), encoder), list.end());
    }
    m_encoders.erase(it);
    encoder->queued->closeInput();
    m_backgroundEncoders.emplace(handle, encoder);
    return succeed();
}

std::uint32_t Engine::encodeIsActive(Handle handle) {
    std::lock_guard lock(m_mutex);
    if (auto bg = m_backgroundEncoders.find(handle); bg != m_backgroundEncoders.end())
        return succeedWith(bg->second->queued->isDone() ? kEncodeDone : kEncodeActive);
    if (auto it = m_encoders.find(handle); it != m_encoders.end()) {
        const Encoder& e = *it->second;
        const bool done = e.finished || (e.queued && e.queued->isDone());
        return succeedWith(done ? kEncodeDone : kEncodeActive);
    }
    return failWith<std::uint32_t>(EngineError::Handle, kEncodeDone);
}

// ------------------------------------------------------------------------------------------
// WMA encoding

const std::uint32_t* Engine::wmaEncodeGetRates(std::uint32_t freq, std::uint32_t /*flags*/) {
    std::lock_guard lock(m_wmaMutex);
    if (m_wmaRates.empty()) {
        m_wmaRates = WmaEncoder::rates(freq, 2);
        if (m_wmaRates.empty())
            return failWith<const std::uint32_t*>(EngineError::NotAvailable, nullptr);
        m_wmaRates.push_back(0);
    }
    return succeedWith(static_cast<const std::uint32_t*>(m_wmaRates.data()));
}

Handle Engine::wmaEncodeOpenFile(std::uint32_t freq, std::uint32_t flags, std::uint32_t bitrate,
                                 const char* file) {
    if (file == nullptr)
        return failWith<Handle>(EngineError::IllegalParam, 0);
    int error = EngineError::Ok;
    std::unique_ptr<WmaEncoder> encoder = WmaEncoder::open(
        QString::fromUtf8(file), freq, 2, bitrate, (flags & kWmaEncodeTags) != 0, &error);
    if (!encoder)
        return failWith<Handle>(error != EngineError::Ok ? error : EngineError::Create, 0);
    Handle handle = 0;
    {
        std::lock_guard lock(m_mutex);
        handle = newHandle();
    }
    if (handle == 0)
        return failWith<Handle>(EngineError::NoChannel, 0);
    std::lock_guard lock(m_wmaMutex);
    m_wmaEncoders.emplace(handle, std::move(encoder));
    return succeedWith(handle);
}

bool Engine::wmaEncodeSetTag(Handle encoder, const char* tag, const char* text) {
    std::lock_guard lock(m_wmaMutex);
    auto it = m_wmaEncoders.find(encoder);
    if (it == m_wmaEncoders.end())
        return fail(EngineError::Handle);
    const bool ok =
        it->second->setTag(QString::fromUtf8(tag ? tag : ""), QString::fromUtf8(text ? text : ""));
    return ok ? succeed() : fail(EngineError::NotAvailable);
}

bool Engine::wmaEncodeWrite(Handle encoder, const void* buffer, std::uint32_t length) {
    std::lock_guard lock(m_wmaMutex);
    auto it = m_wmaEncoders.find(encoder);
    if (it == m_wmaEncoders.end())
        return fail(EngineError::Handle);
    if (buffer == nullptr && length > 0)
        return fail(EngineError::IllegalParam);
    const bool ok = it->second->write(static_cast<const char*>(buffer), length);
    return ok ? succeed() : fail(EngineError::Unknown);
}

bool Engine::wmaEncodeClose(Handle encoder) {
    std::unique_ptr<WmaEncoder> closing;
    {
        std::lock_guard lock(m_wmaMutex);
        auto it = m_wmaEncoders.find(encoder);
        if (it == m_wmaEncoders.end())
            return fail(EngineError::Handle);
        closing = std::move(it->second);
        m_wmaEncoders.erase(it);
    }
    return closing->close() ? succeed() : fail(EngineError::Unknown);
}

}  // namespace velmora
