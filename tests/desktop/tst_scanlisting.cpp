// The disc images read behind the shown window: the window comes up on the first drive, the
// list fills to what a scan at start gave, damaged sheets are told once the scan is done, a
// drive asked for meanwhile is kept, and closing while the scan reads is clean.

#include <QComboBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

#include "desktop.h"
#include "discmaker.h"
#include "drives.h"
#include "drivescanner.h"
#include "engine.h"
#include "frmmain.h"
#include "imagefolder.h"
#include "imagescan.h"
#include "positiontick.h"
#include "recordingmessageboxes.h"
#include "virtualclockoutput.h"

using namespace Qt::Literals::StringLiterals;
using namespace velmora;

namespace {

// The window as main() makes it, over the images of `folders`.
struct Rig {
    QTemporaryDir config;
    ImageScan scan;
    std::unique_ptr<Engine> engine;
    RecordingMessageBoxes boxes;
    std::unique_ptr<FrmMain> window;

    explicit Rig(const QStringList& folders) : scan(folders) {
        engine = std::make_unique<Engine>(std::make_unique<VirtualClockProvider>(),
                                          DrivesBeforeWindow(scan));
        ProgramPaths paths = ProgramPaths::find();
        paths.configFolder = config.path();
        window = std::make_unique<FrmMain>(*engine, boxes, paths);
        ShowSkippedImages(window->context(), window.get(),
                          scan.isDone() ? scan.skipped() : QStringList());
        QVERIFY(window->Form_Load());
    }
    ~Rig() {
        if (window)
            window->close();
    }

    QComboBox& list() const { return *window->ui.cmbCDDrives; }
    // Lists what the scan reads from now on; done, it has made the whole list.
    bool listUntilDone() {
        ListScannedImages(window->context(), *engine, scan, window.get());
        return QTest::qWaitFor([this] { return scan.isDone(); }, 20000);
    }
};

// Every entry of a drive list: its text and its drive's number.
QStringList entries(const QComboBox& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.itemText(i) + u" #"_s + list.itemData(i).toString();
    return texts;
}

// The list and the skipped lines the scan at start made for `folders`.
QStringList listAtOnce(const QStringList& folders, QStringList* skipped) {
    Engine engine(std::make_unique<VirtualClockProvider>(), scanDrives(folders, skipped));
    QComboBox list;
    FillDriveList(engine, list);
    return entries(list);
}

// What the "Why?" button shows.
QString whyBox(const QStringList& skipped) {
    RecordingMessageBoxes boxes;
    ShowSkippedImagesBox(boxes, skipped);
    return boxes.shown().front().text;
}

struct QuietScan {
    QuietScan() { QLoggingCategory::setFilterRules(u"velmora.drives.warning=false"_s); }
    ~QuietScan() { QLoggingCategory::setFilterRules(u"velmora.drives.warning=true"_s); }
};

}  // namespace

class TestScanListing : public QObject {
    Q_OBJECT

private slots:
    void theWindowComesUpOnTheFirstDriveAndTheListFills_data();
    void theWindowComesUpOnTheFirstDriveAndTheListFills();
    void aDriveAskedForDuringTheScanIsKept_data();
    void aDriveAskedForDuringTheScanIsKept();
    void closingWhileTheScanReads();
};

void TestScanListing::theWindowComesUpOnTheFirstDriveAndTheListFills_data() {
    QTest::addColumn<int>("sheets");
    QTest::addColumn<int>("firstDamaged");
    QTest::addColumn<int>("everyDamaged");
    QTest::addColumn<bool>("driveAtLoad");
    QTest::newRow("few, all read before the window") << 6 << 2 << 0 << true;
    QTest::newRow("many") << 170 << 0 << 9 << true;
    QTest::newRow("many, the first ones damaged")
        << 70 << kImagesReadBeforeWindow + 5 << 0 << false;
}

void TestScanListing::theWindowComesUpOnTheFirstDriveAndTheListFills() {
    QFETCH(int, sheets);
    QFETCH(int, firstDamaged);
    QFETCH(int, everyDamaged);
    QFETCH(bool, driveAtLoad);
    QTemporaryDir images;
    // base.cue sorts first; the damaged ones come before the other good ones.
    QVERIFY(writeImageFolder(images.path(), sheets, firstDamaged, everyDamaged));
    if (!driveAtLoad)
        QVERIFY(QFile::rename(images.filePath(u"base.cue"_s), images.filePath(u"zz.cue"_s)));
    const QuietScan quiet;
    QStringList skippedAtOnce;
    const QStringList wanted = listAtOnce({images.path()}, &skippedAtOnce);
    const bool fewImages = sheets + 1 <= kImagesReadBeforeWindow;

    Rig rig({images.path()});
    // As loaded, before the window first shows: the first drive chosen with its disc listed,
    // or nothing when every image read so far is damaged.
    QCOMPARE(rig.scan.isDone(), fewImages);
    QCOMPARE(rig.list().currentIndex(), driveAtLoad ? 0 : -1);
    QCOMPARE(rig.window->ui.lsTracks->topLevelItemCount(), driveAtLoad ? 2 : 0);
    // Damaged sheets are told once every sheet has been read.
    QCOMPARE(!rig.window->ui.lblSkippedImages->isHidden(), fewImages);

    QVERIFY(rig.listUntilDone());
    QCOMPARE(entries(rig.list()), wanted);
    QCOMPARE(rig.list().currentIndex(), 0);
    QCOMPARE(rig.window->state.CurrentDrive, rig.list().itemData(0).toUInt());
    QCOMPARE(rig.window->ui.lsTracks->topLevelItemCount(), 2);
    QCOMPARE(rig.window->state.LastDriveIndex, int(rig.list().count()) - 1);
    QVERIFY(!rig.window->ui.lblSkippedImages->isHidden());
    QCOMPARE(rig.window->ui.lblSkippedImages->text(),
             u"%1 disc images were not listed."_s.arg(skippedAtOnce.size()));
    rig.window->ui.cmdSkippedImages->click();
    QCOMPARE(rig.boxes.shown().size(), std::size_t(1));
    QCOMPARE(rig.boxes.shown().front().text, whyBox(skippedAtOnce));
}

// A drive handed over (or named on the command line) while the scan reads: one listed already
// is chosen at once; one the scan has yet to read is chosen when it is listed, not listed
// twice; one outside the image folders comes after every image, as after a scan at start.
void TestScanListing::aDriveAskedForDuringTheScanIsKept_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<bool>("atOnce");
    QTest::addColumn<bool>("outside");
    QTest::newRow("listed already") << u"s0003.cue"_s << true << false;
    QTest::newRow("not read yet") << u"s0140.cue"_s << false << false;
    QTest::newRow("outside the folders") << u"outside.cue"_s << false << true;
}

void TestScanListing::aDriveAskedForDuringTheScanIsKept() {
    QFETCH(QString, sheet);
    QFETCH(bool, atOnce);
    QFETCH(bool, outside);
    QTemporaryDir images;
    QTemporaryDir elsewhere;
    QVERIFY(writeImageFolder(images.path(), 160));
    DiscPlan plan;
    plan.name = u"outside"_s;
    plan.audio = DiscAudio::Pattern;
    plan.tracks = {DiscTrack{}};
    plan.tracks[0].sectors = 150;
    QVERIFY(DiscMaker::write(elsewhere.path(), plan, nullptr, nullptr));
    QStringList wanted = listAtOnce({images.path()}, nullptr);
    const QString path = (outside ? elsewhere : images).filePath(sheet);

    Rig rig({images.path()});
    DesktopIntegration desktop(rig.window->context(), *rig.engine, rig.window->dispatcher,
                               rig.window->positionTick->tmrPlaybackPosition, nullptr);
    desktop.waitForScan(&rig.scan);
    ListScannedImages(rig.window->context(), *rig.engine, rig.scan, rig.window.get());
    desktop.handOver(path);
    QVERIFY(!rig.scan.isDone());
    QCOMPARE(rig.list().currentText().endsWith(u"Disc image "_s + sheet), atOnce);

    QVERIFY(QTest::qWaitFor([&rig] { return rig.scan.isDone(); }, 20000));
    if (outside) {
        const int number = int(wanted.size());
        wanted << DriveLetters(3 + number) + u": Disc image outside.cue #"_s +
                      QString::number(number);
    }
    QCOMPARE(entries(rig.list()), wanted);
    QVERIFY2(rig.list().currentText().endsWith(u"Disc image "_s + sheet),
             qPrintable(rig.list().currentText()));
    QCOMPARE(rig.window->state.CurrentDrive, rig.list().currentData().toUInt());
    QCOMPARE(rig.window->ui.lsTracks->topLevelItemCount(), outside ? 1 : 2);
}

// The window closed while the scan reads: the close does not wait for the sheets left, and
// the scan's thread is stopped and joined when the scan goes, after the window and the
// engine, as in main(). The sanitizer build sees nothing leak or race.
void TestScanListing::closingWhileTheScanReads() {
    QTemporaryDir images;
    QVERIFY(writeImageFolder(images.path(), 4 * ImageScan::kBatchSheets));
    Rig rig({images.path()});
    QSignalSpy found(&rig.scan, &ImageScan::found);
    ListScannedImages(rig.window->context(), *rig.engine, rig.scan, rig.window.get());
    rig.window->show();
    QVERIFY(found.wait(20000));
    QVERIFY(rig.window->close());
    QVERIFY(rig.window->isShutDown());
    rig.window.reset();
    rig.engine.reset();
}

QTEST_MAIN(TestScanListing)
#include "tst_scanlisting.moc"
