// "Save the changed settings?", asked when the tracks are shown again, over the real window:
// it asks about what the user set in a panel, never about the drive picked, and whatever the
// answer the drive picked stays on show.

#include <QComboBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "cregister.h"
#include "engine.h"
#include "fakedrive.h"
#include "frmmain.h"
#include "modsettings.h"
#include "recordingmessageboxes.h"
#include "virtualclockoutput.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestUnsavedSettings : public QObject {
    Q_OBJECT

private slots:
    void askedOnlyAboutPanelSettings_data();
    void askedOnlyAboutPanelSettings();
};

void TestUnsavedSettings::askedOnlyAboutPanelSettings_data() {
    QTest::addColumn<bool>("pickDrive");  // the second drive picked in the CD Drive panel
    QTest::addColumn<int>("format");      // the output format clicked, -1 for none
    QTest::addColumn<bool>("back");       // what was changed, changed back before the tracks
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("drive");  // the drive on show afterwards
    QTest::addColumn<int>("checkedFormat");
    QTest::addColumn<QString>("storedDrive");
    QTest::addColumn<QString>("storedFormat");
    const int yes = int(BoxAnswer::Yes);
    const int no = int(BoxAnswer::No);
    QTest::newRow("nothing") << false << -1 << false << yes << false << 0 << 0 << u"0"_s << u"0"_s;
    QTest::newRow("drive picked only")
        << true << -1 << false << yes << false << 1 << 0 << u"0"_s << u"0"_s;
    QTest::newRow("drive picked and picked back")
        << true << -1 << true << yes << false << 0 << 0 << u"0"_s << u"0"_s;
    QTest::newRow("format chosen, yes")
        << false << 4 << false << yes << true << 0 << 4 << u"0"_s << u"4"_s;
    QTest::newRow("format chosen, no")
        << false << 4 << false << no << true << 0 << 0 << u"0"_s << u"0"_s;
    QTest::newRow("format chosen and chosen back")
        << false << 4 << true << yes << false << 0 << 0 << u"0"_s << u"0"_s;
    // The drive is saved whenever the settings are, as it always was.
    QTest::newRow("both, yes") << true << 4 << false << yes << true << 1 << 4 << u"1"_s << u"4"_s;
    QTest::newRow("both, no") << true << 4 << false << no << true << 1 << 0 << u"0"_s << u"0"_s;
}

void TestUnsavedSettings::askedOnlyAboutPanelSettings() {
    QFETCH(bool, pickDrive);
    QFETCH(int, format);
    QFETCH(bool, back);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(int, drive);
    QFETCH(int, checkedFormat);
    QFETCH(QString, storedDrive);
    QFETCH(QString, storedFormat);

    // Two drives, told apart by their track counts.
    std::vector<std::unique_ptr<DriveBackend>> backends;
    for (int i = 0; i < 2; ++i) {
        auto fake = std::make_unique<FakeDrive>("Drive " + QByteArray::number(i));
        fake->insertAudioDisc(std::vector<int>(std::size_t(i) * 2 + 1, 150));
        backends.push_back(std::move(fake));
    }
    Engine engine(std::make_unique<VirtualClockProvider>(), std::move(backends));
    QTemporaryDir store;
    ProgramPaths paths = ProgramPaths::find();
    paths.configFolder = store.path();
    RecordingMessageBoxes boxes;
    FrmMain window(engine, boxes, paths);
    QVERIFY(window.Form_Load());
    FrmMainUi& ui = window.ui;
    window.dispatcher.Flash_FSCommand(u"IDC_FS_Apply"_s, QString());  // what was saved
    auto stored = [&](const QString& name) {
        return CRegister(store.path())
            .REGGetSetting(kHkeyLocalMachine, kSettingsKey, name, u"<none>"_s);
    };
    QCOMPARE(stored(u"Drive Index"_s), u"0"_s);
    QCOMPARE(stored(u"File Format"_s), u"0"_s);

    window.dispatcher.Flash_FSCommand(u"IDC_FS_CD Drive"_s, QString());
    if (pickDrive)
        ui.cmbCDDrives->setCurrentIndex(1);
    window.dispatcher.Flash_FSCommand(u"IDC_FS_output format"_s, QString());
    if (format >= 0)
        ui.optExtractMode[std::size_t(format)]->click();
    if (back) {
        if (pickDrive)
            ui.cmbCDDrives->setCurrentIndex(0);
        if (format >= 0)
            ui.optExtractMode[0]->click();
    }

    boxes.clear();
    boxes.setNextAnswer(BoxAnswer(answer));
    window.dispatcher.Flash_FSCommand(u"IDC_FS_ShowExtract"_s, QString());
    QStringList texts;
    for (const MessageBox& box : boxes.shown())
        texts << box.text;
    QCOMPARE(texts.value(0) == QLatin1String("Save the changed settings?"), asked);
    QCOMPARE(ui.cmbCDDrives->currentIndex(), drive);
    QCOMPARE(window.state.CurrentDrive, std::uint32_t(drive));
    QCOMPARE(ui.lsTracks->topLevelItemCount(), drive * 2 + 1);
    QVERIFY(ui.optExtractMode[std::size_t(checkedFormat)]->isChecked());
    QCOMPARE(stored(u"Drive Index"_s), storedDrive);
    QCOMPARE(stored(u"File Format"_s), storedFormat);

    // Nothing is left to ask about.
    boxes.clear();
    window.dispatcher.Flash_FSCommand(u"IDC_FS_ShowExtract"_s, QString());
    QVERIFY(boxes.shown().empty());
    QCOMPARE(ui.cmbCDDrives->currentIndex(), drive);
    window.close();
}

QTEST_MAIN(TestUnsavedSettings)
#include "tst_unsavedsettings.moc"
