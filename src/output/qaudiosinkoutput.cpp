#include "qaudiosinkoutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "enginetypes.h"

namespace velmora {
namespace {

Q_LOGGING_CATEGORY(lcSinkOutput, "velmora.engine.output")

constexpr int kChannels = 2;
constexpr qint64 kFrameBytes = kChannels * qint64(sizeof(std::int16_t));
// The sink pulls in bursts; between them the device drains. Measuring its fill this often keeps
// pendingFrames() current for a position display that ticks every 50 ms.
constexpr int kRefreshMs = 10;

class QAudioSinkOutput;

// What the sink pulls from: a sequential device that is never empty and never blocks. Each read
// asks the renderer for exactly the frames the sink wants (silence when nothing plays), so the
// device holds no sound of its own and the sink's buffer is all there is between the renderer
// and the ear. Lives on the output's thread.
class PullDevice final : public QIODevice {
public:
    explicit PullDevice(QAudioSinkOutput* output, AudioRenderer* renderer)
        : m_output(output), m_renderer(renderer) {}

    bool isSequential() const override { return true; }
    // Always a second's worth: there is always more to read.
    qint64 bytesAvailable() const override {
        return 44100 * kFrameBytes + QIODevice::bytesAvailable();
    }
    // Bytes of frames rendered but only partly handed out (a read ended inside a frame).
    qint64 heldBytes() const { return m_carryLen; }

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QAudioSinkOutput* m_output;
    AudioRenderer* m_renderer;
    std::vector<std::int16_t> m_scratch;
    std::array<char, kFrameBytes> m_carry{};
    qint64 m_carryPos = 0;
    qint64 m_carryLen = 0;
};

// One open device: a QAudioSink in pull mode on a thread owned by this object. Everything that
// touches the sink runs on that thread; the calls of AudioOutput only post to it or read atomics.
class QAudioSinkOutput final : public AudioOutput {
public:
    QAudioSinkOutput(AudioRenderer* renderer, std::uint32_t freq);
    ~QAudioSinkOutput() override;
    QAudioSinkOutput(const QAudioSinkOutput&) = delete;
    QAudioSinkOutput& operator=(const QAudioSinkOutput&) = delete;

    // Creates and starts the sink on the output thread; EngineError::Ok or the reason it failed.
    int start(const QAudioDevice& device, const QAudioFormat& format);

    void wake() override;
    std::int64_t pendingFrames() const override { return m_pending.load(); }
    int volume() const override { return m_volume.load(); }

    // From PullDevice::readData, on the output thread: `frames` were rendered, `playing` of them
    // carried sound, `bytesOut` bytes of it are now on their way to the sink; `wakesBefore` is
    // the wake count taken before rendering.
    void pulled(std::size_t frames, std::size_t playing, qint64 bytesOut,
                std::uint64_t wakesBefore);
    std::uint64_t wakes() const { return m_wakes.load(); }

private:
    // Output thread only.
    int startOnThread(const QAudioDevice& device, const QAudioFormat& format);
    void stopOnThread();
    void suspendIfIdle(std::uint64_t wakesBefore);
    void resumeOnThread();
    void onStateChanged(QAudio::State state);
    void refreshPending(qint64 bytesOnTheWay);

    AudioRenderer* const m_renderer;
    const std::int64_t m_idleFrames;

    QThread m_thread;
    QObject* m_context;  // lives on m_thread: posted calls run in its thread's event loop

    // Output thread only.
    QAudioSink* m_sink = nullptr;
    PullDevice* m_device = nullptr;
    QTimer* m_refresh = nullptr;
    std::int64_t m_silentFrames = 0;
    bool m_suspendPosted = false;

    // Any thread.
    std::atomic<std::int64_t> m_pending{0};
    std::atomic<int> m_volume{100};
    std::atomic<std::uint64_t> m_wakes{0};
    std::atomic<bool> m_wakePosted{false};
};

qint64 PullDevice::readData(char* data, qint64 maxlen) {
    if (maxlen <= 0) {
        return 0;
    }
    // First the rest of a frame split by the previous read.
    const qint64 fromCarry = std::min(maxlen, m_carryLen);
    std::memcpy(data, m_carry.data() + m_carryPos, std::size_t(fromCarry));
    m_carryPos += fromCarry;
    m_carryLen -= fromCarry;
    const qint64 want = maxlen - fromCarry;
    if (want == 0) {
        return maxlen;
    }

    // Rendered into our own buffer: the sink's may be at any alignment.
    const auto frames = std::size_t((want + kFrameBytes - 1) / kFrameBytes);
    if (m_scratch.size() < frames * kChannels) {
        m_scratch.resize(frames * kChannels);
    }
    const std::uint64_t wakesBefore = m_output->wakes();
    const std::size_t playing = std::min(m_renderer->render(m_scratch.data(), frames), frames);
    const auto* rendered = reinterpret_cast<const char*>(m_scratch.data());
    std::memcpy(data + fromCarry, rendered, std::size_t(want));
    m_carryLen = qint64(frames) * kFrameBytes - want;
    m_carryPos = 0;
    std::memcpy(m_carry.data(), rendered + want, std::size_t(m_carryLen));

    m_output->pulled(frames, playing, maxlen, wakesBefore);
    return maxlen;
}

QAudioSinkOutput::QAudioSinkOutput(AudioRenderer* renderer, std::uint32_t freq)
    : m_renderer(renderer),
      m_idleFrames(std::int64_t(freq) * QAudioSinkProvider::kIdleMs / 1000),
      m_context(new QObject) {
    m_thread.setObjectName(QStringLiteral("velmora-audio-out"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

QAudioSinkOutput::~QAudioSinkOutput() {
    QMetaObject::invokeMethod(
        m_context, [this] { stopOnThread(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // The thread has finished, so its object may go from here; calls still posted to it go
    // with it, unrun.
    delete m_context;
}

int QAudioSinkOutput::start(const QAudioDevice& device, const QAudioFormat& format) {
    int result = EngineError::Unknown;
    QMetaObject::invokeMethod(
        m_context, [&] { result = startOnThread(device, format); }, Qt::BlockingQueuedConnection);
    return result;
}

int QAudioSinkOutput::startOnThread(const QAudioDevice& device, const QAudioFormat& format) {
    m_device = new PullDevice(this, m_renderer);
    // Unbuffered: every read the sink makes reaches the renderer, so no sound waits in a
    // buffer of ours that pendingFrames() would not see.
    m_device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    m_sink = new QAudioSink(device, format);
    m_sink->setBufferSize(format.bytesForDuration(qint64(QAudioSinkProvider::kBufferMs) * 1000));
    QObject::connect(m_sink, &QAudioSink::stateChanged, m_context,
                     [this](QAudio::State state) { onStateChanged(state); });
    m_refresh = new QTimer;
    m_refresh->setInterval(kRefreshMs);
    QObject::connect(m_refresh, &QTimer::timeout, m_context, [this] {
        const QAudio::State state = m_sink->state();
        if (state == QAudio::ActiveState || state == QAudio::IdleState) {
            refreshPending(0);
        }
    });
    m_sink->start(m_device);
    // A sink that cannot open its device may fail without a stateChanged signal: ask it.
    if (m_sink->state() == QAudio::StoppedState || m_sink->error() != QAudio::NoError) {
        qCWarning(lcSinkOutput) << "cannot start sound output on" << device.description() << "error"
                                << m_sink->error();
        stopOnThread();
        return EngineError::Driver;
    }
    m_volume.store(std::clamp(qRound(m_sink->volume() * 100.0), 0, 100));
    m_refresh->start();
    return EngineError::Ok;
}

void QAudioSinkOutput::stopOnThread() {
    delete m_refresh;
    m_refresh = nullptr;
    if (m_sink != nullptr) {
        QObject::disconnect(m_sink, nullptr, m_context, nullptr);
        m_sink->stop();
        delete m_sink;
        m_sink = nullptr;
    }
    delete m_device;
    m_device = nullptr;
    m_pending.store(0);
}

void QAudioSinkOutput::pulled(std::size_t frames, std::size_t playing, qint64 bytesOut,
                              std::uint64_t wakesBefore) {
    refreshPending(bytesOut);
    if (playing > 0) {
        m_silentFrames = 0;
        return;
    }
    m_silentFrames += std::int64_t(frames);
    if (m_silentFrames >= m_idleFrames && !m_suspendPosted) {
        // Not from inside the sink's own read: let it finish first.
        m_suspendPosted = true;
        QMetaObject::invokeMethod(
            m_context, [this, wakesBefore] { suspendIfIdle(wakesBefore); }, Qt::QueuedConnection);
    }
}

void QAudioSinkOutput::suspendIfIdle(std::uint64_t wakesBefore) {
    m_suspendPosted = false;
    // A wake since the silent render means something may play now: stay awake. A wake after
    // this check posts a resume that runs after us.
    if (m_sink == nullptr || m_wakes.load() != wakesBefore) {
        return;
    }
    const QAudio::State state = m_sink->state();
    if (state == QAudio::ActiveState || state == QAudio::IdleState) {
        m_sink->suspend();
        m_refresh->stop();
        m_silentFrames = 0;
    }
}

void QAudioSinkOutput::wake() {
    m_wakes.fetch_add(1);
    if (!m_wakePosted.exchange(true)) {
        QMetaObject::invokeMethod(
            m_context, [this] { resumeOnThread(); }, Qt::QueuedConnection);
    }
}

void QAudioSinkOutput::resumeOnThread() {
    m_wakePosted.store(false);
    m_silentFrames = 0;
    if (m_sink == nullptr) {
        return;
    }
    switch (m_sink->state()) {
        case QAudio::SuspendedState:
            m_sink->resume();
            m_refresh->start();
            break;
        case QAudio::IdleState:
            // The sink ran dry and waits to hear that there is more.
            Q_EMIT m_device->readyRead();
            break;
        case QAudio::StoppedState:
            // The device was lost (the sound server went away, say): try it again.
            m_sink->start(m_device);
            if (m_sink->state() == QAudio::StoppedState) {
                qCWarning(lcSinkOutput) << "sound output did not restart, error" << m_sink->error();
            } else {
                m_refresh->start();
            }
            break;
        case QAudio::ActiveState:
            break;
    }
}

void QAudioSinkOutput::refreshPending(qint64 bytesOnTheWay) {
    // What the device still holds, plus what is on its way there from a read in progress,
    // plus a frame split between two reads.
    const qint64 held = std::max<qint64>(0, m_sink->bufferSize() - m_sink->bytesFree());
    m_pending.store((held + bytesOnTheWay + m_device->heldBytes()) / kFrameBytes);
}

void QAudioSinkOutput::onStateChanged(QAudio::State state) {
    if (state == QAudio::StoppedState && m_sink->error() != QAudio::NoError) {
        // Nothing more will be heard of what the device held.
        m_refresh->stop();
        m_pending.store(0);
        qCWarning(lcSinkOutput) << "sound output stopped, error" << m_sink->error();
    }
}

}  // namespace

std::unique_ptr<AudioOutput> QAudioSinkProvider::open(int device, std::uint32_t freq,
                                                      AudioRenderer* renderer, int* error) {
    const auto fail = [error](int code) {
        if (error != nullptr) {
            *error = code;
        }
        return std::unique_ptr<AudioOutput>();
    };
    if (renderer == nullptr) {
        return fail(EngineError::IllegalParam);
    }
    if (device != 1 && device != -1) {
        return fail(EngineError::Device);
    }
    if (QCoreApplication::instance() == nullptr) {
        qCWarning(lcSinkOutput) << "sound output needs a QCoreApplication";
        return fail(EngineError::Driver);
    }
    const QAudioDevice info = QMediaDevices::defaultAudioOutput();
    if (info.isNull()) {
        return fail(EngineError::Device);
    }
    QAudioFormat format;
    format.setSampleRate(int(std::min<std::uint32_t>(freq, std::numeric_limits<int>::max())));
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (freq == 0 || !info.isFormatSupported(format)) {
        return fail(EngineError::Format);
    }

    auto output = std::make_unique<QAudioSinkOutput>(renderer, freq);
    const int code = output->start(info, format);
    if (code != EngineError::Ok) {
        return fail(code);
    }
    if (error != nullptr) {
        *error = EngineError::Ok;
    }
    return output;
}

}  // namespace velmora
