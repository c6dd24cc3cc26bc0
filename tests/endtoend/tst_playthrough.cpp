// A user's playback from end to end: the window lists a generated disc image, a double click
// plays a track through the real sound server, the tick shows its position advancing in
// real time, and the next track follows at the end. And a sound server that comes up after
// the program: Play finds it.

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "discmaker.h"
#include "engine.h"
#include "frmmain.h"
#include "imagedrive.h"
#include "messageboxes.h"
#include "movieplayer.h"
#include "pulseoutput.h"
#include "pulseserver.h"
#include "recordingmessageboxes.h"

using namespace velmora;

class TestPlaythrough : public QObject {
    Q_OBJECT

private slots:
    void doubleClickedTrackPlaysInRealTimeThenTheNextFollows();
    void playWorksOnceASoundServerStarts();
};

namespace {

// A disc image of two tracks, 4 s and 3 s, made in `folder`, as the engine's only drive.
std::vector<std::unique_ptr<DriveBackend>> nightTrains(const QString& folder, QString* error) {
    DiscPlan plan;
    plan.album = QStringLiteral("Night Trains");
    plan.artist = QStringLiteral("The Test Signals");
    plan.tracks.resize(2);
    plan.tracks[0].sectors = DiscMaker::sectorsForSeconds(4);
    plan.tracks[1].sectors = DiscMaker::sectorsForSeconds(3);
    DiscFiles files;
    std::vector<std::unique_ptr<DriveBackend>> drives;
    if (!DiscMaker::write(folder, plan, &files, error))
        return drives;
    if (std::unique_ptr<ImageDrive> image = ImageDrive::open(files.cue, error))
        drives.push_back(std::move(image));
    return drives;
}

}  // namespace

void TestPlaythrough::doubleClickedTrackPlaysInRealTimeThenTheNextFollows() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString error;
    std::vector<std::unique_ptr<DriveBackend>> drives = nightTrains(folder.path(), &error);
    QVERIFY2(!drives.empty(), qPrintable(error));
    Engine engine(std::make_unique<PulseOutputProvider>(), std::move(drives));

    RecordingMessageBoxes boxes;
    FrmMain window(engine, boxes);
    const bool loaded = window.Form_Load();
    if (!boxes.shown().empty() &&
        boxes.shown().front().text.endsWith(QLatin1String("BASS_ERROR_DEVICE")))
        QSKIP("No sound output device: run the tests under scripts/with-test-services.");
    QVERIFY(loaded);
    QVERIFY(boxes.shown().empty());
    QCOMPARE(window.ui.txtCDArtist->text(), QStringLiteral("The Test Signals"));
    QCOMPARE(window.ui.lsTracks->topLevelItemCount(), 2);
    QCOMPARE(window.Flash->variable(QStringLiteral("PlayEnabled")), QStringLiteral("1"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTreeWidget& list = *window.ui.lsTracks;
    const QPoint first = list.visualItemRect(list.topLevelItem(0)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, first);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, first);
    const Handle stream = window.state.CurrentStream;
    QVERIFY(stream != 0);

    // A null sink starts a little late; from then on the position moves in real time, and
    // the tick shows it.
    QTRY_VERIFY_WITH_TIMEOUT(engine.channelGetPosition(stream) > 0, 10000);
    QElapsedTimer clock;
    const std::int64_t from = engine.channelGetPosition(stream);
    clock.start();
    QTest::qWait(1500);
    const double rate = double(engine.channelGetPosition(stream) - from) / double(clock.elapsed());
    QVERIFY2(rate > kCdBytesPerSecond / 1000.0 * 0.6 && rate < kCdBytesPerSecond / 1000.0 * 1.4,
             qPrintable(QStringLiteral("%1 bytes/ms").arg(rate)));
    QVERIFY(window.ui.SliderPosition->value() > 0);
    QVERIFY2(window.ui.lblTrackPosition->text().endsWith(QLatin1String(" / 00:04")),
             qPrintable(window.ui.lblTrackPosition->text()));

    // At the end the second row plays.
    QTRY_VERIFY_WITH_TIMEOUT(window.state.CurrentStream != stream, 15000);
    QCOMPARE(list.indexOfTopLevelItem(list.selectedItems().value(0)), 1);
    QTRY_VERIFY_WITH_TIMEOUT(engine.channelGetPosition(window.state.CurrentStream) > 0, 5000);
    QVERIFY(boxes.shown().empty());
    window.close();
}

// The program starts while no sound server answers where it looks: the start-up box says so
// and the window runs without sound. Then a server starts there, and Play plays on it: the
// server lists the program's stream among its sink's inputs, and the track moves on.
void TestPlaythrough::playWorksOnceASoundServerStarts() {
    if (!PulseServer::available())
        QSKIP("pulseaudio and pactl are needed (scripts/install-deps)");
    // A short folder: a socket's path has little room.
    QTemporaryDir folder(QStringLiteral("/tmp/velmora-late-XXXXXX"));
    QVERIFY(folder.isValid());
    QString error;
    std::vector<std::unique_ptr<DriveBackend>> drives = nightTrains(folder.path(), &error);
    QVERIFY2(!drives.empty(), qPrintable(error));
    PulseServer server(folder.path());
    const ServerNamed named(server.address());
    Engine engine(std::make_unique<PulseOutputProvider>(), std::move(drives));

    RecordingMessageBoxes boxes;
    FrmMain window(engine, boxes);
    QVERIFY(window.Form_Load());
    QCOMPARE(boxes.shown().size(), 1u);
    QCOMPARE(boxes.shown().front().title, QStringLiteral("Digital output"));
    QVERIFY(boxes.shown().front().text.endsWith(QLatin1String("Error Code:BASS_ERROR_DEVICE")));
    QCOMPARE(window.ui.lsTracks->topLevelItemCount(), 2);

    QVERIFY2(server.start(&error), qPrintable(error));
    const QLatin1String ours("application.name = \"Velmora\"");
    QVERIFY(!server.sinkInputs().contains(ours));
    window.Flash->bridge()->fscommand(QStringLiteral("IDC_FS_Play"), QString());
    const Handle stream = window.state.CurrentStream;
    QVERIFY(stream != 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.sinkInputs().contains(ours), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(engine.channelGetPosition(stream) > 0, 10000);
    QCOMPARE(boxes.shown().size(), 1u);
    window.close();
}

QTEST_MAIN(TestPlaythrough)
#include "tst_playthrough.moc"
