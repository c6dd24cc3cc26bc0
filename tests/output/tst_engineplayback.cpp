// The engine playing through a real sound server: the position a listener would hear moves
// in real time, pause holds it, and the end of the track is signalled once. Skips without a
// server (scripts/with-test-services provides one with a null sink).

#include <QElapsedTimer>
#include <QTest>

#include "engine.h"
#include "fakedrive.h"
#include "pulseoutput.h"

using namespace velmora;

class TestEnginePlayback : public QObject {
    Q_OBJECT

private slots:
    void playsInRealTimeAndSignalsTheEnd();
};

namespace {

// Bytes heard per millisecond over `ms` of wall time.
double rateOver(Engine& engine, Handle stream, int ms) {
    QElapsedTimer clock;
    const std::int64_t from = engine.channelGetPosition(stream);
    clock.start();
    QTest::qWait(ms);
    const std::int64_t to = engine.channelGetPosition(stream);
    return double(to - from) / double(clock.elapsed());
}

}  // namespace

void TestEnginePlayback::playsInRealTimeAndSignalsTheEnd() {
    auto fake = std::make_unique<FakeDrive>();
    fake->insertAudioDisc({6 * 75});  // six seconds
    fake->setConstantSamples(2000, -2000);
    std::vector<std::unique_ptr<DriveBackend>> drives;
    drives.push_back(std::move(fake));
    Engine engine(std::make_unique<PulseOutputProvider>(), std::move(drives));
    if (!engine.init(1, 44100, 0, 0, nullptr)) {
        QCOMPARE(engine.errorGetCode(), int(EngineError::Device));
        QSKIP("No sound output device: run the tests under scripts/with-test-services.");
    }

    const Handle stream = engine.cdStreamCreate(0, 0, kStreamAutoFree | 0x10000);
    QVERIFY(stream != 0);
    int ends = 0;
    engine.channelSetSync(
        stream, kSyncEnd, 0, [&](Handle, Handle, std::uint32_t, std::uint32_t) { ++ends; }, 0);
    QVERIFY(engine.streamPlay(stream, true, 0));
    QCOMPARE(engine.channelIsActive(stream), int(ChannelPlaying));

    // A null sink starts a few seconds late; then it plays in real time.
    QTRY_VERIFY_WITH_TIMEOUT(engine.channelGetPosition(stream) > 0, 10000);
    const double rate = rateOver(engine, stream, 1500);
    QVERIFY2(rate > kCdBytesPerSecond / 1000.0 * 0.6 && rate < kCdBytesPerSecond / 1000.0 * 1.4,
             qPrintable(QStringLiteral("%1 bytes/ms").arg(rate)));

    QVERIFY(engine.channelPause(stream));
    const std::int64_t held = engine.channelGetPosition(stream);
    QTest::qWait(400);
    QCOMPARE(engine.channelGetPosition(stream), held);
    QCOMPARE(engine.channelIsActive(stream), int(ChannelPaused));
    QVERIFY(engine.channelResume(stream));
    QTRY_VERIFY_WITH_TIMEOUT(engine.channelGetPosition(stream) > held, 5000);

    // The end is signalled once the last sound has been heard, and the stream is gone.
    QTRY_COMPARE_WITH_TIMEOUT(ends, 1, 15000);
    QCOMPARE(engine.channelIsActive(stream), int(ChannelStopped));
    QCOMPARE(engine.channelGetPosition(stream), std::int64_t(-1));
    QCOMPARE(engine.errorGetCode(), int(EngineError::Handle));
    QTest::qWait(200);
    QCOMPARE(ends, 1);
    QVERIFY(engine.free());
}

QTEST_GUILESS_MAIN(TestEnginePlayback)
#include "tst_engineplayback.moc"
