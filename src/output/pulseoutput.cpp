#include "pulseoutput.h"

#include <QLoggingCategory>

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "enginetypes.h"

namespace velmora {
namespace {

Q_LOGGING_CATEGORY(lcPulseOutput, "velmora.engine.output")

constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(std::int16_t);
// The latency is read at every write the server asks for (a few times a tenth of a second
// while playing) and between reads counted down at the stream's rate, so pendingFrames() is
// current whenever it is asked without waking the loop's thread for it. This timer only
// catches the count up should the writes pause.
constexpr pa_usec_t kRefreshUsec = 100 * PA_USEC_PER_MSEC;
constexpr char kName[] = "Velmora";

// One connection to the sound server and one playback stream on it. Everything that touches
// libpulse's objects runs on the main loop's thread or with the loop locked; the calls of
// AudioOutput only read atomics, or lock the loop for the moment it takes to uncork.
class PulseOutput final : public AudioOutput {
public:
    PulseOutput(AudioRenderer* renderer, std::uint32_t freq)
        : m_renderer(renderer),
          m_freq(freq),
          m_idleFrames(std::int64_t(freq) * PulseOutputProvider::kIdleMs / 1000) {}
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Starts the loop and connects, waiting until the stream plays or the connection failed:
    // EngineError::Ok or the reason.
    int start();

    void wake() override;
    std::int64_t pendingFrames() const override;
    int volume() const override { return m_volume.load(); }

private:
    enum class Link { Connecting, Ready, Failed };

    // With the loop locked (or on its thread).
    void connect();
    void fail(int error);
    void teardown();
    void resume();
    void write(std::size_t bytes);
    void refreshPending();
    // With the loop locked (or on its thread): the server holds `frames`, as of now, and is
    // playing them out (`draining`) or holding them (corked, gone).
    void setPending(std::int64_t frames, bool draining);
    void askVolume();
    void setTimer(pa_time_event*& timer, pa_usec_t fromNow, pa_time_event_cb_t callback);
    void stopTimer(pa_time_event*& timer);

    static void contextState(pa_context* context, void* self);
    static void streamState(pa_stream* stream, void* self);
    static void streamWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void refreshTick(pa_mainloop_api*, pa_time_event*, const timeval*, void* self);
    static void connectTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self);
    static void sinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self);

    AudioRenderer* const m_renderer;
    const std::uint32_t m_freq;
    const std::int64_t m_idleFrames;

    pa_threaded_mainloop* m_loop = nullptr;
    bool m_loopRunning = false;

    // The loop's thread, or with the loop locked.
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_refresh = nullptr;
    pa_time_event* m_connectTimer = nullptr;
    Link m_link = Link::Failed;
    int m_error = EngineError::Device;
    bool m_corked = false;
    bool m_volumeAnswered = false;
    std::int64_t m_silentFrames = 0;
    std::int64_t m_writtenFrames = 0;
    std::vector<std::int16_t> m_scratch;

    // Any thread. The frames the server held at m_pendingAt (pa_rtclock_now), and whether
    // they drain at the stream's rate from then on.
    mutable std::mutex m_pendingMutex;
    std::int64_t m_pending = 0;
    pa_usec_t m_pendingAt = 0;
    bool m_draining = false;
    std::atomic<int> m_volume{100};
    std::atomic<std::uint64_t> m_wakes{0};
};

PulseOutput::~PulseOutput() {
    if (m_loop == nullptr)
        return;
    if (m_loopRunning) {
        pa_threaded_mainloop_lock(m_loop);
        teardown();
        pa_threaded_mainloop_unlock(m_loop);
        // No callback runs from here on, so the renderer is never called again.
        pa_threaded_mainloop_stop(m_loop);
    } else {
        teardown();
    }
    pa_threaded_mainloop_free(m_loop);
}

int PulseOutput::start() {
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr)
        return EngineError::Mem;
    pa_threaded_mainloop_set_name(m_loop, "velmora-audio-out");
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return EngineError::Driver;
    m_loopRunning = true;

    pa_threaded_mainloop_lock(m_loop);
    connect();
    while (m_link == Link::Connecting)
        pa_threaded_mainloop_wait(m_loop);
    if (m_link == Link::Ready) {
        // The stream's own volume on the server, for volume(); a new stream usually gets full
        // volume, but the server may restore what the user set for the program before.
        askVolume();
        while (m_link == Link::Ready && !m_volumeAnswered)
            pa_threaded_mainloop_wait(m_loop);
    }
    const int result = m_link == Link::Ready ? int(EngineError::Ok) : m_error;
    pa_threaded_mainloop_unlock(m_loop);
    return result;
}

void PulseOutput::connect() {
    m_link = Link::Connecting;
    m_volumeAnswered = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, kName);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "velmora");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "velmora");
    m_context = pa_context_new_with_proplist(api, kName, properties);
    pa_proplist_free(properties);
    if (m_context == nullptr) {
        fail(EngineError::Mem);
        return;
    }
    pa_context_set_state_callback(m_context, &PulseOutput::contextState, this);
    // The server named by PULSE_SERVER or the client configuration, else the session's own.
    // Never start one: a desktop session runs its sound server itself, and a program that
    // started its own would play where nobody listens.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Usually the state callback has said so already.
        if (m_link == Link::Connecting) {
            qCWarning(lcPulseOutput)
                << "no sound server answers:" << pa_strerror(pa_context_errno(m_context));
            fail(EngineError::Device);
        }
        return;
    }
    setTimer(m_connectTimer, pa_usec_t(PulseOutputProvider::kConnectTimeoutMs) * PA_USEC_PER_MSEC,
             &PulseOutput::connectTimeout);
}

void PulseOutput::fail(int error) {
    if (m_link == Link::Connecting)
        m_error = error;
    m_link = Link::Failed;
    // Nothing more will be heard of what the server held.
    setPending(0, false);
    stopTimer(m_refresh);
    stopTimer(m_connectTimer);
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseOutput::teardown() {
    stopTimer(m_refresh);
    stopTimer(m_connectTimer);
    if (m_stream != nullptr) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_corked = false;
    setPending(0, false);
}

void PulseOutput::contextState(pa_context* context, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            pa_sample_spec samples;
            samples.format = PA_SAMPLE_S16LE;
            samples.rate = output->m_freq;
            samples.channels = kChannels;
            pa_proplist* properties = pa_proplist_new();
            pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
            output->m_stream =
                pa_stream_new_with_proplist(context, kName, &samples, nullptr, properties);
            pa_proplist_free(properties);
            if (output->m_stream == nullptr) {
                output->fail(EngineError::Format);
                return;
            }
            pa_stream_set_state_callback(output->m_stream, &PulseOutput::streamState, output);
            pa_stream_set_write_callback(output->m_stream, &PulseOutput::streamWrite, output);
            pa_buffer_attr attr;
            attr.maxlength = std::uint32_t(-1);
            attr.tlength = std::uint32_t(pa_usec_to_bytes(
                pa_usec_t(PulseOutputProvider::kBufferMs) * PA_USEC_PER_MSEC, &samples));
            attr.prebuf = std::uint32_t(-1);
            attr.minreq = std::uint32_t(-1);
            attr.fragsize = std::uint32_t(-1);
            // The latency asked for is the whole way to the ear, the sink's share included.
            const auto flags =
                pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                  PA_STREAM_ADJUST_LATENCY);
            if (pa_stream_connect_playback(output->m_stream, nullptr, &attr, flags, nullptr,
                                           nullptr) < 0)
                output->fail(EngineError::Driver);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (output->m_link == Link::Connecting)
                qCWarning(lcPulseOutput)
                    << "no sound server answers:" << pa_strerror(pa_context_errno(context));
            else
                qCWarning(lcPulseOutput)
                    << "the sound server went away:" << pa_strerror(pa_context_errno(context));
            output->fail(EngineError::Device);
            break;
        default:
            break;
    }
}

void PulseOutput::streamState(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            output->stopTimer(output->m_connectTimer);
            output->m_link = Link::Ready;
            if (!output->m_corked)
                output->setTimer(output->m_refresh, kRefreshUsec, &PulseOutput::refreshTick);
            pa_threaded_mainloop_signal(output->m_loop, 0);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const int reason = pa_context_errno(pa_stream_get_context(stream));
            qCWarning(lcPulseOutput) << "sound output stopped:" << pa_strerror(reason);
            int error = EngineError::Driver;
            if (reason == PA_ERR_NOENTITY)
                error = EngineError::Device;  // the server has no sink to play on
            else if (reason == PA_ERR_INVALID || reason == PA_ERR_NOTSUPPORTED)
                error = EngineError::Format;
            output->fail(error);
            break;
        }
        default:
            break;
    }
}

void PulseOutput::streamWrite(pa_stream*, std::size_t bytes, void* self) {
    static_cast<PulseOutput*>(self)->write(bytes);
}

void PulseOutput::write(std::size_t bytes) {
    if (m_stream == nullptr || bytes < kFrameBytes)
        return;
    const std::uint64_t wakesBefore = m_wakes.load();
    // Rendered into our own buffer and copied by libpulse: the mixer wants aligned frames.
    const std::size_t frames = bytes / kFrameBytes;
    if (m_scratch.size() < frames * kChannels)
        m_scratch.resize(frames * kChannels);
    const std::size_t playing = std::min(m_renderer->render(m_scratch.data(), frames), frames);
    if (pa_stream_write(m_stream, m_scratch.data(), frames * kFrameBytes, nullptr, 0,
                        PA_SEEK_RELATIVE) < 0)
        return;
    m_writtenFrames += std::int64_t(frames);
    refreshPending();
    if (playing > 0) {
        m_silentFrames = 0;
        return;
    }
    m_silentFrames += std::int64_t(frames);
    // Cork once nothing has played for a while and all the server still holds is silence,
    // unless something was started while we rendered: its wake may have come and gone.
    if (!m_corked && m_silentFrames >= m_idleFrames + pendingFrames() &&
        m_wakes.load() == wakesBefore) {
        if (pa_operation* op = pa_stream_cork(m_stream, 1, nullptr, nullptr))
            pa_operation_unref(op);
        m_corked = true;
        stopTimer(m_refresh);
        // Held, no longer played out, until uncorked.
        setPending(pendingFrames(), false);
    }
}

void PulseOutput::refreshPending() {
    if (m_stream == nullptr)
        return;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) < 0) {
        // No timing from the server yet: nothing written has been heard.
        setPending(m_writtenFrames, false);
        return;
    }
    if (negative != 0)
        latency = 0;  // the sink ran dry: everything written was heard
    setPending(
        std::int64_t(pa_usec_to_bytes(latency, pa_stream_get_sample_spec(m_stream)) / kFrameBytes),
        !m_corked);
}

void PulseOutput::setPending(std::int64_t frames, bool draining) {
    const pa_usec_t now = pa_rtclock_now();
    std::lock_guard lock(m_pendingMutex);
    m_pending = frames;
    m_pendingAt = now;
    m_draining = draining;
}

std::int64_t PulseOutput::pendingFrames() const {
    const pa_usec_t now = pa_rtclock_now();
    std::lock_guard lock(m_pendingMutex);
    if (!m_draining || m_pending <= 0 || now <= m_pendingAt)
        return m_pending;
    const auto played = std::int64_t((now - m_pendingAt) * m_freq / PA_USEC_PER_SEC);
    return std::max<std::int64_t>(0, m_pending - played);
}

void PulseOutput::refreshTick(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    output->refreshPending();
    if (output->m_refresh != nullptr)
        pa_context_rttime_restart(output->m_context, output->m_refresh,
                                  pa_rtclock_now() + kRefreshUsec);
}

void PulseOutput::connectTimeout(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (output->m_link == Link::Connecting) {
        qCWarning(lcPulseOutput) << "the sound server did not answer in time";
        output->fail(EngineError::Device);
    }
}

void PulseOutput::askVolume() {
    if (m_stream == nullptr)
        return;
    if (pa_operation* op = pa_context_get_sink_input_info(m_context, pa_stream_get_index(m_stream),
                                                          &PulseOutput::sinkInputInfo, this))
        pa_operation_unref(op);
    else
        m_volumeAnswered = true;
}

void PulseOutput::sinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (info != nullptr && eol == 0 && info->has_volume != 0) {
        const double share = double(pa_cvolume_avg(&info->volume)) / double(PA_VOLUME_NORM);
        output->m_volume.store(std::clamp(int(std::lround(share * 100.0)), 0, 100));
    }
    if (eol != 0 || info == nullptr) {
        output->m_volumeAnswered = true;
        pa_threaded_mainloop_signal(output->m_loop, 0);
    }
}

void PulseOutput::setTimer(pa_time_event*& timer, pa_usec_t fromNow, pa_time_event_cb_t callback) {
    if (m_context == nullptr)
        return;
    const pa_usec_t when = pa_rtclock_now() + fromNow;
    if (timer != nullptr)
        pa_context_rttime_restart(m_context, timer, when);
    else
        timer = pa_context_rttime_new(m_context, when, callback, this);
}

void PulseOutput::stopTimer(pa_time_event*& timer) {
    if (timer == nullptr)
        return;
    pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
    timer = nullptr;
}

void PulseOutput::wake() {
    m_wakes.fetch_add(1);
    if (pa_threaded_mainloop_in_thread(m_loop) != 0) {
        resume();
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    resume();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseOutput::resume() {
    m_silentFrames = 0;
    if (m_link == Link::Failed) {
        // The server went away (or restarted): connect again, and play once it answers.
        teardown();
        connect();
        return;
    }
    if (m_link != Link::Ready || !m_corked)
        return;
    if (pa_operation* op = pa_stream_cork(m_stream, 0, nullptr, nullptr))
        pa_operation_unref(op);
    m_corked = false;
    // What the server held plays out from now.
    setPending(pendingFrames(), true);
    setTimer(m_refresh, kRefreshUsec, &PulseOutput::refreshTick);
}

}  // namespace

std::unique_ptr<AudioOutput> PulseOutputProvider::open(int device, std::uint32_t freq,
                                                       AudioRenderer* renderer, int* error) {
    const auto result = [error](int code) {
        if (error != nullptr)
            *error = code;
    };
    if (renderer == nullptr) {
        result(EngineError::IllegalParam);
        return nullptr;
    }
    if (device != 1 && device != -1) {
        result(EngineError::Device);
        return nullptr;
    }
    if (freq == 0 || freq > PA_RATE_MAX) {
        result(EngineError::Format);
        return nullptr;
    }
    auto output = std::make_unique<PulseOutput>(renderer, freq);
    const int code = output->start();
    result(code);
    if (code != EngineError::Ok)
        return nullptr;
    return output;
}

}  // namespace velmora
