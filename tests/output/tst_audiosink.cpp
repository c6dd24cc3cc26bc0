// Sound output on the default sink of a real sound server. The cases that play need a
// server (scripts/with-test-services starts a PulseAudio server with a null sink) and skip
// without one; the case of a server that starts late starts its own.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "audioengine.h"
#include "pulseoutput.h"
#include "pulseserver.h"

using namespace velmora;

namespace {

constexpr std::uint32_t kFreq = 44100;
constexpr std::int64_t kBufferFrames = std::int64_t(kFreq) * PulseOutputProvider::kBufferMs / 1000;
constexpr char kNoDevice[] =
    "No sound output device: no PulseAudio server answers. Run the tests under "
    "scripts/with-test-services to have one.";

// A quiet 440 Hz tone while `playing`, nothing otherwise. Counts the frames it is asked for
// and every call made once `expectCalls` is cleared.
class ToneRenderer final : public AudioRenderer {
public:
    std::size_t render(std::int16_t* out, std::size_t frames) override {
        if (!expectCalls.load()) {
            lateCalls.fetch_add(1);
        }
        thread.store(QThread::currentThread());
        this->frames.fetch_add(std::int64_t(frames));
        if (!playing.load()) {
            std::memset(out, 0, frames * 2 * sizeof(std::int16_t));
            return 0;
        }
        const double step = 2.0 * std::numbers::pi * 440.0 / kFreq;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto sample = std::int16_t(std::lround(1000.0 * std::sin(m_phase)));
            out[2 * i] = sample;
            out[2 * i + 1] = sample;
            m_phase = std::fmod(m_phase + step, 2.0 * std::numbers::pi);
        }
        return frames;
    }

    std::atomic<bool> playing{true};
    std::atomic<bool> expectCalls{true};
    std::atomic<std::int64_t> frames{0};
    std::atomic<int> lateCalls{0};
    std::atomic<QThread*> thread{nullptr};

private:
    double m_phase = 0.0;  // only the output's thread renders
};

// Plays silence for as long as it is asked to, so it never lets its output go idle.
class SilenceRenderer final : public AudioRenderer {
public:
    std::size_t render(std::int16_t* out, std::size_t frames) override {
        std::memset(out, 0, frames * 2 * sizeof(std::int16_t));
        this->frames.fetch_add(std::int64_t(frames));
        return frames;
    }
    std::atomic<std::int64_t> frames{0};
};

// A new output fills the device's buffer once, then waits for the device to play. Twice the
// buffer rendered means it is playing.
template <typename Renderer>
bool waitUntilPlaying(const Renderer& renderer) {
    QElapsedTimer clock;
    clock.start();
    while (renderer.frames.load() <= 2 * kBufferFrames) {
        if (clock.hasExpired(15000)) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// True once the renderer has not been called for a stretch well past the device's buffer.
bool waitUntilPullingStops(const ToneRenderer& renderer) {
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(8000)) {
        const std::int64_t before = renderer.frames.load();
        QTest::qWait(400);
        if (renderer.frames.load() == before) {
            return true;
        }
    }
    return false;
}

}  // namespace

class TestAudioSink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void openResults_data();
    void openResults();
    void playsInRealTimeOnItsOwnThread();
    void stopsPullingWhenIdleAndWakes();
    void destroysCleanly_data();
    void destroysCleanly();
    void findsAServerThatStartsLater_data();
    void findsAServerThatStartsLater();
    void playsAgainWhenTheServerComesBack();

private:
    bool m_haveDevice = false;
    // The null sink of a test server idles with a latency of two seconds, and a stream that
    // wakes it waits that long to be heard; one output held open through the test keeps the
    // sink running, so each case starts at once.
    SilenceRenderer m_keeperRenderer;
    std::unique_ptr<AudioOutput> m_keeper;
};

void TestAudioSink::initTestCase() {
    PulseOutputProvider provider;
    int error = EngineError::Ok;
    m_keeper = provider.open(1, kFreq, &m_keeperRenderer, &error);
    m_haveDevice = m_keeper != nullptr;
    if (!m_haveDevice) {
        QCOMPARE(error, int(EngineError::Device));
        qWarning("%s", kNoDevice);
        return;
    }
    QVERIFY2(waitUntilPlaying(m_keeperRenderer), "the device never started to play");
}

void TestAudioSink::cleanupTestCase() {
    m_keeper.reset();
}

void TestAudioSink::openResults_data() {
    QTest::addColumn<int>("device");
    QTest::addColumn<quint32>("freq");
    QTest::addColumn<int>("error");

    QTest::newRow("default device") << 1 << kFreq << int(EngineError::Ok);
    QTest::newRow("-1 is the default device too") << -1 << kFreq << int(EngineError::Ok);
    QTest::newRow("48000 Hz") << 1 << 48000u << int(EngineError::Ok);
    QTest::newRow("no device 0") << 0 << kFreq << int(EngineError::Device);
    QTest::newRow("no device 2") << 2 << kFreq << int(EngineError::Device);
    QTest::newRow("no frequency") << 1 << 0u << int(EngineError::Format);
    QTest::newRow("frequency past any device") << 1 << 100'000'000u << int(EngineError::Format);
}

void TestAudioSink::openResults() {
    QFETCH(int, device);
    QFETCH(quint32, freq);
    QFETCH(int, error);
    if (!m_haveDevice) {
        QSKIP(kNoDevice);
    }

    ToneRenderer renderer;
    PulseOutputProvider provider;
    int got = -12345;
    const std::unique_ptr<AudioOutput> output = provider.open(device, freq, &renderer, &got);
    QCOMPARE(got, error);
    QCOMPARE(output != nullptr, error == EngineError::Ok);
    if (output != nullptr) {
        QCOMPARE(output->volume(), 100);
    }
}

void TestAudioSink::playsInRealTimeOnItsOwnThread() {
    if (!m_haveDevice) {
        QSKIP(kNoDevice);
    }
    ToneRenderer renderer;
    PulseOutputProvider provider;
    int error = EngineError::Unknown;
    std::unique_ptr<AudioOutput> output = provider.open(1, kFreq, &renderer, &error);
    QVERIFY(output != nullptr);
    QVERIFY2(waitUntilPlaying(renderer), "the device never started to play");

    // The renderer is called on the output's own thread, never on the caller's.
    QVERIFY(renderer.thread.load() != nullptr);
    QVERIFY(renderer.thread.load() != QThread::currentThread());

    // Over a second of playing, both what is rendered and what is heard (rendered minus
    // pending) advance at the device's rate; pending stays within the buffer asked for.
    QElapsedTimer clock;
    const std::int64_t rendered0 = renderer.frames.load();
    const std::int64_t heard0 = rendered0 - output->pendingFrames();
    clock.start();
    std::int64_t mostPending = 0;
    while (!clock.hasExpired(1000)) {
        QTest::qWait(10);
        const std::int64_t pending = output->pendingFrames();
        QVERIFY2(pending >= 0 && pending <= kBufferFrames,
                 qPrintable(QStringLiteral("pending %1 frames").arg(pending)));
        mostPending = std::max(mostPending, pending);
    }
    const double seconds = double(clock.elapsed()) / 1000.0;
    const std::int64_t rendered1 = renderer.frames.load();
    const std::int64_t heard1 = rendered1 - output->pendingFrames();
    QVERIFY2(mostPending > 0, "sound is playing, yet the device holds none");

    const double renderRate = double(rendered1 - rendered0) / seconds;
    const double heardRate = double(heard1 - heard0) / seconds;
    QVERIFY2(renderRate > 0.6 * kFreq && renderRate < 1.5 * kFreq,
             qPrintable(QStringLiteral("rendered %1 frames/s").arg(renderRate)));
    QVERIFY2(heardRate > 0.6 * kFreq && heardRate < 1.5 * kFreq,
             qPrintable(QStringLiteral("heard %1 frames/s").arg(heardRate)));
}

void TestAudioSink::stopsPullingWhenIdleAndWakes() {
    if (!m_haveDevice) {
        QSKIP(kNoDevice);
    }
    ToneRenderer renderer;
    PulseOutputProvider provider;
    int error = EngineError::Unknown;
    std::unique_ptr<AudioOutput> output = provider.open(1, kFreq, &renderer, &error);
    QVERIFY(output != nullptr);
    QVERIFY2(waitUntilPlaying(renderer), "the device never started to play");

    // While something plays the output keeps pulling, however often it is woken.
    for (int i = 0; i < 5; ++i) {
        output->wake();
    }
    std::int64_t before = renderer.frames.load();
    QTest::qWait(PulseOutputProvider::kIdleMs * 2);
    QVERIFY(renderer.frames.load() > before);

    // Nothing plays: the output goes quiet and stays so.
    renderer.playing = false;
    QVERIFY2(waitUntilPullingStops(renderer), "the output kept pulling with nothing to play");
    before = renderer.frames.load();
    QTest::qWait(PulseOutputProvider::kIdleMs * 2);
    QCOMPARE(renderer.frames.load(), before);

    // Something starts on another thread and wakes the output there.
    std::thread starter([&] {
        renderer.playing = true;
        output->wake();
    });
    starter.join();
    QTRY_VERIFY_WITH_TIMEOUT(renderer.frames.load() > before + kBufferFrames, 10000);

    // And it keeps playing past the idle stretch.
    before = renderer.frames.load();
    QTest::qWait(PulseOutputProvider::kIdleMs * 2);
    QVERIFY(renderer.frames.load() > before + kBufferFrames);
}

void TestAudioSink::destroysCleanly_data() {
    QTest::addColumn<bool>("untilPlaying");
    QTest::addColumn<bool>("untilIdle");
    QTest::addColumn<bool>("wakeFirst");

    QTest::newRow("just opened") << false << false << false;
    QTest::newRow("while pulling") << true << false << false;
    QTest::newRow("suspended") << true << true << false;
    QTest::newRow("a wake still on its way") << true << true << true;
}

void TestAudioSink::destroysCleanly() {
    QFETCH(bool, untilPlaying);
    QFETCH(bool, untilIdle);
    QFETCH(bool, wakeFirst);
    if (!m_haveDevice) {
        QSKIP(kNoDevice);
    }
    ToneRenderer renderer;
    PulseOutputProvider provider;
    int error = EngineError::Unknown;
    std::unique_ptr<AudioOutput> output = provider.open(1, kFreq, &renderer, &error);
    QVERIFY(output != nullptr);
    if (untilPlaying) {
        QVERIFY2(waitUntilPlaying(renderer), "the device never started to play");
    }
    if (untilIdle) {
        renderer.playing = false;
        QVERIFY(waitUntilPullingStops(renderer));
        renderer.playing = true;
    }
    if (wakeFirst) {
        output->wake();
    }

    output.reset();
    // No call into the renderer once the output is gone.
    renderer.expectCalls = false;
    QTest::qWait(300);
    QCOMPARE(renderer.lateCalls.load(), 0);

    // And the device can be opened again.
    output = provider.open(1, kFreq, &renderer, &error);
    QVERIFY(output != nullptr);
}

void TestAudioSink::findsAServerThatStartsLater_data() {
    QTest::addColumn<int>("device");
    QTest::newRow("default device") << 1;
    QTest::newRow("default device as -1") << -1;
}

// No server answers where the program looks, so opening fails as a missing device; once one
// starts there, the next open plays on it, in the same process.
void TestAudioSink::findsAServerThatStartsLater() {
    QFETCH(int, device);
    if (!PulseServer::available())
        QSKIP("pulseaudio and pactl are needed (scripts/install-deps)");
    QTemporaryDir dir(QStringLiteral("/tmp/velmora-late-XXXXXX"));
    QVERIFY(dir.isValid());
    PulseServer server(dir.path());
    const ServerNamed named(server.address());

    ToneRenderer renderer;
    PulseOutputProvider provider;
    int error = EngineError::Ok;
    std::unique_ptr<AudioOutput> output = provider.open(device, kFreq, &renderer, &error);
    QVERIFY(output == nullptr);
    QCOMPARE(error, int(EngineError::Device));
    QCOMPARE(renderer.frames.load(), 0);

    QString problem;
    QVERIFY2(server.start(&problem), qPrintable(problem));
    output = provider.open(device, kFreq, &renderer, &error);
    QCOMPARE(error, int(EngineError::Ok));
    QVERIFY(output != nullptr);
    QVERIFY2(waitUntilPlaying(renderer), "the device never started to play");
    QVERIFY(server.sinkInputs().contains(QLatin1String("application.name = \"Velmora\"")));
    output.reset();
}

// The server goes away under an open output (a session's sound server restarted): nothing
// more is pulled, nothing is pending; woken once a server is back, the output plays on it.
void TestAudioSink::playsAgainWhenTheServerComesBack() {
    if (!PulseServer::available())
        QSKIP("pulseaudio and pactl are needed (scripts/install-deps)");
    QTemporaryDir dir(QStringLiteral("/tmp/velmora-back-XXXXXX"));
    QVERIFY(dir.isValid());
    PulseServer server(dir.path());
    const ServerNamed named(server.address());
    QString problem;
    QVERIFY2(server.start(&problem), qPrintable(problem));

    ToneRenderer renderer;
    PulseOutputProvider provider;
    int error = EngineError::Unknown;
    std::unique_ptr<AudioOutput> output = provider.open(1, kFreq, &renderer, &error);
    QVERIFY(output != nullptr);
    QVERIFY2(waitUntilPlaying(renderer), "the device never started to play");

    server.stop();
    QVERIFY2(waitUntilPullingStops(renderer), "the output kept pulling without a server");
    QCOMPARE(output->pendingFrames(), 0);
    output->wake();  // no server yet: nothing happens, and nothing breaks
    QTest::qWait(200);

    QVERIFY2(server.start(&problem), qPrintable(problem));
    const std::int64_t before = renderer.frames.load();
    output->wake();
    QTRY_VERIFY_WITH_TIMEOUT(renderer.frames.load() > before + 2 * kBufferFrames, 15000);
    QVERIFY(server.sinkInputs().contains(QLatin1String("application.name = \"Velmora\"")));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestAudioSink test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiosink.moc"
