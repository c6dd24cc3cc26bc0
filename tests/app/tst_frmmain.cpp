#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "engine.h"
#include "fakedrive.h"
#include "frmmain.h"
#include "virtualclockoutput.h"

using namespace velmora;

class TestFrmMain : public QObject {
    Q_OBJECT

private slots:
    void listsDrivesAndTheFirstDisc();
    void startsWithoutDevicesOrDrives();
    void playsADoubleClickedTrack();
};

namespace {

struct Rig {
    VirtualClockProvider* clock = nullptr;
    FakeDrive* drive = nullptr;
    std::unique_ptr<Engine> engine;

    explicit Rig(bool withDrive = true) {
        auto provider = std::make_unique<VirtualClockProvider>();
        clock = provider.get();
        std::vector<std::unique_ptr<DriveBackend>> drives;
        if (withDrive) {
            auto fake = std::make_unique<FakeDrive>("Test drive");
            drive = fake.get();
            drives.push_back(std::move(fake));
        }
        engine = std::make_unique<Engine>(std::move(provider), std::move(drives));
    }
};

}  // namespace

void TestFrmMain::listsDrivesAndTheFirstDisc() {
    Rig rig;
    // 90.49 s and 91.51 s long.
    rig.drive->insertAudioDisc({6787, 6863});
    rig.drive->setCdText(QByteArray("TITLE0=Blue\0PERFORMER0=Ann\0\0", 28));
    FrmMain window(*rig.engine);
    window.load();

    QCOMPARE(window.cmbCDDrives->count(), 1);
    QCOMPARE(window.cmbCDDrives->itemText(0), QStringLiteral("D: Test drive"));
    QCOMPARE(window.txtCDAlbum->text(), QStringLiteral("Blue"));
    QCOMPARE(window.txtCDArtist->text(), QStringLiteral("Ann"));
    QCOMPARE(window.lsTracks->topLevelItemCount(), 2);
    QCOMPARE(window.lsTracks->topLevelItem(0)->text(0), QStringLiteral("Track 01"));
    QCOMPARE(window.lsTracks->topLevelItem(0)->text(2), QStringLiteral("01:30"));
    QCOMPARE(window.lsTracks->topLevelItem(1)->text(2), QStringLiteral("01:32"));
}

void TestFrmMain::startsWithoutDevicesOrDrives() {
    Rig rig(false);
    rig.clock->setDevicePresent(false);
    FrmMain window(*rig.engine);
    window.load();
    QCOMPARE(window.cmbCDDrives->count(), 0);
    QCOMPARE(window.lsTracks->topLevelItemCount(), 0);
}

void TestFrmMain::playsADoubleClickedTrack() {
    Rig rig;
    rig.drive->insertAudioDisc({100, 100});
    FrmMain window(*rig.engine);
    window.load();
    QTreeWidgetItem* second = window.lsTracks->topLevelItem(1);
    emit window.lsTracks->itemDoubleClicked(second, 0);
    rig.clock->advance(100);
    const auto heard = rig.clock->recorded();
    QVERIFY(!heard.empty());
    // The first frame heard is the first frame of track 2, not of track 1.
    const QByteArray expected = rig.drive->expectedData(1, 0, 4);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(heard.data()), 4), expected);
}

QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
