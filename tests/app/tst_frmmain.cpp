#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QtEndian>

#include <algorithm>

#include "engine.h"
#include "fakedrive.h"
#include "fakemusicbrainz.h"
#include "frmmain.h"
#include "frmripp.h"
#include "hook.h"
#include "imagedrive.h"
#include "messageboxes.h"
#include "movieplayer.h"
#include "recordingmessageboxes.h"
#include "tracklist.h"
#include "virtualclockoutput.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestFrmMain : public QObject {
    Q_OBJECT

private slots:
    void initFailures_data();
    void initFailures();
    void selectsTheFirstDriveInTextOrder();
    void startsWithoutDrives();
    void shutdownUnlocksEveryDriveAndFreesTheEngine_data();
    void shutdownUnlocksEveryDriveAndFreesTheEngine();
    void volumeSliderFollowsTheEngine_data();
    void volumeSliderFollowsTheEngine();
    void windowIsBorderlessAndCentred();
    void formLoadHooksTheMovie();
    void playsADoubleClickedTrack();
    void theHiddenTrackRowDoesNotPlay();
    void closingDuringARipStopsItCleanlyFirst();
    void settingsSurviveARestart();
    void unsavedChoicesAreAskedAboutBeforeTheTracksShow_data();
    void unsavedChoicesAreAskedAboutBeforeTheTracksShow();
    void aDamagedStoreIsToldOnce();
    void aTypedOutputFolderIsCheckedAndKept_data();
    void aTypedOutputFolderIsCheckedAndKept();
};

namespace {

struct Rig {
    VirtualClockProvider* clock = nullptr;
    std::vector<FakeDrive*> drives;
    std::unique_ptr<Engine> engine;
    RecordingMessageBoxes boxes;

    explicit Rig(int driveCount = 1) {
        auto provider = std::make_unique<VirtualClockProvider>();
        clock = provider.get();
        std::vector<std::unique_ptr<DriveBackend>> backends;
        for (int i = 0; i < driveCount; ++i) {
            auto drive = std::make_unique<FakeDrive>("Drive " + QByteArray::number(i));
            drives.push_back(drive.get());
            backends.push_back(std::move(drive));
        }
        engine = std::make_unique<Engine>(std::move(provider), std::move(backends));
    }
};

const QString kLong = QStringLiteral(
    "Error: Couldn't Initialize Digital Output, The program will not work correclty.\n"
    "The sound device may not be installed correclty.\n");
const QString kShort = QStringLiteral("Error: Couldn't Initialize Digital Output.\n");

// The running program's paths with the settings kept in `storeFolder`.
ProgramPaths storeIn(const QString& storeFolder) {
    ProgramPaths paths = ProgramPaths::find();
    paths.configFolder = storeFolder;
    return paths;
}

}  // namespace

void TestFrmMain::initFailures_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("1 memory") << 1 << kLong + QStringLiteral("Error Code:BASS_ERROR_MEM") << false;
    QTest::newRow("3 driver") << 3 << kLong + QStringLiteral("Error Code:BASS_ERROR_DRIVER")
                              << false;
    QTest::newRow("6 format") << 6 << kLong + QStringLiteral("Error Code:BASS_ERROR_FORMAT")
                              << false;
    QTest::newRow("14 already") << 14 << kShort + QStringLiteral("Error Code:BASS_ERROR_ALREADY")
                                << true;
    QTest::newRow("21 no 3D") << 21 << kLong + QStringLiteral("Error Code:BASS_ERROR_NO3D")
                              << false;
    QTest::newRow("23 no device") << 23 << kLong + QStringLiteral("Error Code:BASS_ERROR_DEVICE")
                                  << true;
    QTest::newRow("-1 unknown") << -1 << kLong + QStringLiteral("Error Code:BASS_ERROR_UNKNOWN")
                                << false;
    QTest::newRow("2 any other") << 2 << kLong + QStringLiteral("Error Code:BASS_ERROR_UNKNOWN2")
                                 << false;
    QTest::newRow("99 any other") << 99 << kLong + QStringLiteral("Error Code:BASS_ERROR_UNKNOWN2")
                                  << false;
}

void TestFrmMain::initFailures() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(bool, goesOn);
    Rig rig;
    rig.drives[0]->insertAudioDisc({100, 100});
    if (code == EngineError::Already)
        QVERIFY(rig.engine->init(1, 44100, 0, 0, nullptr));  // someone started it already
    else if (code == EngineError::Device)
        rig.clock->setDevicePresent(false);
    else
        rig.clock->setOpenError(code);

    FrmMain window(*rig.engine, rig.boxes);
    QCOMPARE(window.Form_Load(), goesOn);

    QCOMPARE(rig.boxes.shown().size(), 1u);
    const MessageBox& box = rig.boxes.shown().front();
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Digital output"));
    QCOMPARE(box.icon, BoxIcon::Error);
    QCOMPARE(box.buttons, BoxButtons::Ok);
    // Loading went on exactly when the drive was listed with its disc.
    QCOMPARE(window.ui.cmbCDDrives->count(), goesOn ? 1 : 0);
    QCOMPARE(window.ui.lsTracks->topLevelItemCount(), goesOn ? 2 : 0);
    QCOMPARE(window.state.WMATagNames[0].isEmpty(), !goesOn);
}

void TestFrmMain::selectsTheFirstDriveInTextOrder() {
    Rig rig(2);
    rig.drives[0]->setLetter(5);  // F
    rig.drives[1]->setLetter(3);  // D
    rig.drives[1]->insertAudioDisc({100, 200, 300});
    FrmMain window(*rig.engine, rig.boxes);
    QVERIFY(window.Form_Load());

    QCOMPARE(window.ui.cmbCDDrives->itemText(0), QStringLiteral("D: Drive 1"));
    QCOMPARE(window.ui.cmbCDDrives->itemText(1), QStringLiteral("F: Drive 0"));
    QCOMPARE(window.ui.cmbCDDrives->currentIndex(), 0);
    QCOMPARE(window.state.CurrentDrive, 1u);
    QCOMPARE(window.state.LastDriveIndex, 1);
    // The selected drive was read before the window shows, its first track ready to play.
    QCOMPARE(window.ui.lsTracks->topLevelItemCount(), 3);
    QCOMPARE(window.ui.lsTracks->selectedItems(),
             QList<QTreeWidgetItem*>{window.ui.lsTracks->topLevelItem(0)});
    QVERIFY(rig.boxes.shown().empty());
    const QStringList names(window.state.WMATagNames.begin(), window.state.WMATagNames.end());
    QCOMPARE(names, QStringList({u"Title"_s, u"Author"_s, u"WM/AlbumTitle"_s, u"Description"_s,
                                 u"Rating"_s, u"Copyright"_s, u"WM/Genre"_s, u"WM/Year"_s}));
}

void TestFrmMain::startsWithoutDrives() {
    Rig rig(0);
    FrmMain window(*rig.engine, rig.boxes);
    QVERIFY(window.Form_Load());
    QCOMPARE(window.ui.cmbCDDrives->count(), 0);
    QCOMPARE(window.ui.cmbCDDrives->currentIndex(), -1);
    QCOMPARE(window.state.CurrentDrive, 0u);
    QCOMPARE(window.state.LastDriveIndex, -1);
    QCOMPARE(window.state.WMATagNames[7], QStringLiteral("WM/Year"));
    QVERIFY(rig.boxes.shown().empty());
    window.close();  // the unlock loop has nothing to do
    QVERIFY(window.isShutDown());
    QVERIFY(!rig.clock->isOpen());
}

void TestFrmMain::shutdownUnlocksEveryDriveAndFreesTheEngine_data() {
    QTest::addColumn<bool>("fromWindowManager");
    QTest::newRow("close command") << false;
    QTest::newRow("window manager") << true;
}

void TestFrmMain::shutdownUnlocksEveryDriveAndFreesTheEngine() {
    QFETCH(bool, fromWindowManager);
    Rig rig(3);
    rig.drives[2]->insertAudioDisc({100});
    FrmMain window(*rig.engine, rig.boxes);
    QVERIFY(window.Form_Load());
    QCOMPARE(window.state.LastDriveIndex, 2);
    for (std::uint32_t drive = 0; drive < 3; ++drive)
        QVERIFY(rig.engine->cdDoor(drive, DoorLock));
    window.state.CurrentDrive = 2;
    window.state.CurrentStream = rig.engine->cdStreamCreate(2, 0, kStreamAutoFree);
    QVERIFY(rig.engine->streamPlay(window.state.CurrentStream, true, 0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    if (fromWindowManager)
        window.windowHandle()->close();
    else
        window.close();

    QVERIFY(window.isShutDown());
    QVERIFY(!window.isVisible());
    for (FakeDrive* drive : rig.drives)
        QVERIFY(!drive->doorIsLocked());
    QVERIFY(!rig.clock->isOpen());
    // Freeing the engine released the playing stream with it.
    QCOMPARE(rig.engine->channelIsActive(window.state.CurrentStream), int(ChannelStopped));
    QCOMPARE(rig.engine->errorGetCode(), int(EngineError::Handle));
}

void TestFrmMain::volumeSliderFollowsTheEngine_data() {
    QTest::addColumn<bool>("device");
    QTest::addColumn<int>("engineVolume");
    QTest::addColumn<int>("slider");
    QTest::newRow("80") << true << 80 << -80;
    QTest::newRow("silent") << true << 0 << 0;
    QTest::newRow("full") << true << 100 << -100;
    QTest::newRow("no device: full volume") << false << 50 << -100;
}

void TestFrmMain::volumeSliderFollowsTheEngine() {
    QFETCH(bool, device);
    QFETCH(int, engineVolume);
    QFETCH(int, slider);
    Rig rig;
    rig.clock->setDevicePresent(device);
    rig.clock->setVolume(engineVolume);
    FrmMain window(*rig.engine, rig.boxes);
    window.ui.SliderVolume->setValue(-37);
    QVERIFY(window.Form_Load());
    QCOMPARE(window.ui.SliderVolume->value(), slider);
}

void TestFrmMain::windowIsBorderlessAndCentred() {
    Rig rig;
    FrmMain window(*rig.engine, rig.boxes);
    QVERIFY(window.Form_Load());
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(window.windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(window.size(), QSize(700, 603));
    const QRect screen = window.screen()->availableGeometry();
    QVERIFY((window.geometry().center() - screen.center()).manhattanLength() <= 2);
    QCOMPARE(window.SkinEngine->setupCalls(), std::vector<int>({2, 1}));
}

// Loading puts the hook in front of the window's own movie: a right press on it never reaches
// the movie, its release does; after shutdown both do again.
void TestFrmMain::formLoadHooksTheMovie() {
    // Sees what reaches the movie past the hook: installed before it, it runs after it.
    struct Probe : QObject {
        QStringList seen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonPress)
                seen << QStringLiteral("press");
            else if (event->type() == QEvent::MouseButtonRelease)
                seen << QStringLiteral("release");
            return false;
        }
    } probe;
    const auto rightClick = [](QWidget* on) {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(5, 5), on->mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                              type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(on, &event);
        }
    };
    Rig rig;
    FrmMain window(*rig.engine, rig.boxes);
    window.Flash->installEventFilter(&probe);
    rightClick(window.Flash);
    QCOMPARE(probe.seen, QStringList({u"press"_s, u"release"_s}));  // not hooked yet

    QVERIFY(window.Form_Load());
    QCOMPARE(window.hook->PlayerWindow(), static_cast<QWidget*>(window.Flash));
    probe.seen.clear();
    rightClick(window.Flash);
    QCOMPARE(probe.seen, QStringList({u"release"_s}));

    window.close();
    probe.seen.clear();
    rightClick(window.Flash);
    QCOMPARE(probe.seen, QStringList({u"press"_s, u"release"_s}));
}

void TestFrmMain::playsADoubleClickedTrack() {
    Rig rig;
    rig.drives[0]->insertAudioDisc({100, 100});
    FrmMain window(*rig.engine, rig.boxes);
    QVERIFY(window.Form_Load());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeWidget& list = *window.ui.lsTracks;
    // A double click is a click and then the second press of it.
    const QPoint second = list.visualItemRect(list.topLevelItem(1)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, second);
    rig.clock->advance(100);
    const auto heard = rig.clock->recorded();
    QVERIFY(!heard.empty());
    // The first frame heard is the first frame of track 2, not of track 1.
    const QByteArray expected = rig.drives[0]->expectedData(1, 0, 4);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(heard.data()), 4), expected);
}

// A disc image with audio before track 1 lists a hidden track's row after its tracks. That
// row is for ripping: a double click on it plays nothing and leaves a playing track alone,
// and the disc's last track is followed by its first, not by the hidden audio.
void TestFrmMain::theHiddenTrackRowDoesNotPlay() {
    constexpr int kHidden = 150, kTrack = 30;  // sectors
    QByteArray bin(qsizetype(kHidden + 2 * kTrack) * kCdSectorBytes, '\0');
    for (qsizetype i = 0; i < bin.size() / 2; ++i)
        qToLittleEndian(std::int16_t(1 + i % 30011), bin.data() + i * 2);
    QTemporaryDir dir;
    QFile image(dir.filePath(u"hidden.bin"_s));
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write(bin) == bin.size());
    image.close();
    QFile sheet(dir.filePath(u"hidden.cue"_s));
    QVERIFY(sheet.open(QIODevice::WriteOnly));
    sheet.write(
        "FILE \"hidden.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
        "    INDEX 01 00:02:00\n  TRACK 02 AUDIO\n    INDEX 01 00:02:30\n");
    sheet.close();
    QString error;
    auto drive = ImageDrive::open(sheet.fileName(), &error);
    QVERIFY2(drive, qPrintable(error));
    auto provider = std::make_unique<VirtualClockProvider>();
    VirtualClockProvider* clock = provider.get();
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(std::move(drive));
    Engine engine(std::move(provider), std::move(backends));
    RecordingMessageBoxes boxes;
    FrmMain window(engine, boxes);
    QVERIFY(window.Form_Load());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeWidget& list = *window.ui.lsTracks;
    QCOMPARE(list.topLevelItemCount(), 3);
    QTreeWidgetItem* hidden = list.topLevelItem(2);
    QCOMPARE(TrackOfRow(hidden), kHiddenTrack);
    const auto doubleClick = [&](QTreeWidgetItem* row) {
        const QPoint at = list.visualItemRect(row).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
    };
    // What is heard next is the start of the image's audio at `sector`.
    const auto heardFrom = [&](int sector) {
        clock->clearRecording();
        clock->advance(10);
        const std::vector<std::int16_t>& heard = clock->recorded();
        return heard.size() >= 32 && QByteArray(reinterpret_cast<const char*>(heard.data()), 64) ==
                                         bin.mid(qsizetype(sector) * kCdSectorBytes, 64);
    };

    doubleClick(hidden);
    QCOMPARE(window.state.CurrentStream, 0u);
    clock->clearRecording();
    clock->advance(100);
    const std::vector<std::int16_t>& silence = clock->recorded();
    QVERIFY(std::all_of(silence.begin(), silence.end(), [](std::int16_t v) { return v == 0; }));

    doubleClick(list.topLevelItem(1));
    const Handle second = window.state.CurrentStream;
    QVERIFY(heardFrom(kHidden + kTrack));
    doubleClick(hidden);
    QCOMPARE(window.state.CurrentStream, second);
    QCOMPARE(engine.channelIsActive(second), int(ChannelPlaying));

    // Track 2 is the disc's last: track 1 follows it.
    list.setCurrentItem(list.topLevelItem(1));
    for (int waited = 0; window.state.CurrentStream == second; waited += 10) {
        QVERIFY(waited < 5000);
        clock->advance(10);
        QCoreApplication::processEvents();
    }
    QCOMPARE(list.currentItem(), list.topLevelItem(0));
    QVERIFY(heardFrom(kHidden));
    QVERIFY(boxes.shown().empty());
}

// The window manager's close while a rip runs: the track being ripped ends as a valid short
// file, the tracks after it are not started, finished files stay whole, then the program
// shuts down as usual.
void TestFrmMain::closingDuringARipStopsItCleanlyFirst() {
    QTemporaryDir folder;
    Rig rig;
    rig.drives[0]->insertAudioDisc({300, 300, 300});
    FrmMain window(*rig.engine, rig.boxes);
    QVERIFY(window.Form_Load());
    window.ui.txtExtractPath->setText(folder.path());
    window.ui.optExtractMode[1]->setChecked(true);
    for (int row = 0; row < 3; ++row)
        window.ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);

    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        auto* rip = qobject_cast<FrmRipp*>(QApplication::activeModalWidget());
        if (rip != nullptr && rip->lblRip->text().endsWith(QLatin1String(":2"))) {
            closer.stop();
            window.close();
        }
    });
    closer.start(0);
    window.dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_ExtractBtn"), QString());

    QVERIFY(window.isShutDown());
    QVERIFY(!rig.clock->isOpen());
    QCOMPARE(QFileInfo(folder.filePath(QStringLiteral("TRACK1.WAV"))).size(), 44 + 300 * 2352);
    QFile second(folder.filePath(QStringLiteral("TRACK2.WAV")));
    QVERIFY(second.open(QIODevice::ReadOnly));
    const QByteArray bytes = second.readAll();
    QVERIFY(bytes.size() > 44 && bytes.size() < 44 + 300 * 2352);
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(bytes.size() - 44));
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("TRACK3.WAV"))));
    QVERIFY(rig.boxes.shown().empty());  // no completion message on the way out
    QVERIFY(!rig.drives[0]->doorIsLocked());
}

// Apply, then a new window over the same store: the saved choices come back through the same
// handling as a user's (the drive is selected and its disc listed, the format's panel shows).
void TestFrmMain::settingsSurviveARestart() {
    QTemporaryDir store;
    FakeMusicBrainz service;
    Rig rig(2);
    rig.drives[0]->insertAudioDisc({100});
    rig.drives[1]->insertAudioDisc({100, 100, 100});
    {
        FrmMain window(*rig.engine, rig.boxes, storeIn(store.path()));
        QVERIFY(window.Form_Load());
        QCOMPARE(window.state.CurrentDrive, 0u);
        window.ui.cmbCDDrives->setCurrentIndex(1);
        window.ui.optExtractMode[4]->setChecked(true);
        window.ui.txtExtractPath->setText(QStringLiteral("/music/out"));
        window.ui.chkWMAFileTags->setChecked(false);
        window.ui.cmbFileNames->setCurrentText(QStringLiteral("%A/%b/%n - %t"));
        window.ui.txtMusicBrainzServer->setText(service.url().toString());
        window.ui.chkLookUpAutomatically->setChecked(true);
        window.dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_Apply"), QString());
        QCOMPARE(rig.boxes.shown().back().text, QStringLiteral("Settings have been saved."));
        window.close();
    }
    rig.engine->init(1, 44100, 0, 0, nullptr);  // the first window freed it
    FrmMain window(*rig.engine, rig.boxes, storeIn(store.path()));
    QVERIFY(window.Form_Load());
    QCOMPARE(window.ui.cmbCDDrives->currentIndex(), 1);
    QCOMPARE(window.state.CurrentDrive, 1u);
    QCOMPARE(window.ui.lsTracks->topLevelItemCount(), 3);
    QVERIFY(window.ui.optExtractMode[4]->isChecked());
    QCOMPARE(window.ui.txtExtractPath->text(), QStringLiteral("/music/out"));
    QVERIFY(window.ui.chkWMAFileTags->isChecked());
    QCOMPARE(window.ui.cmbFileNames->currentText(), QStringLiteral("%A/%b/%n - %t"));
    QCOMPARE(window.ui.txtMusicBrainzServer->text(), service.url().toString());
    QVERIFY(window.ui.chkLookUpAutomatically->isChecked());
    // The disc in the drive at start-up is looked up, though it was read before the settings.
    QTRY_VERIFY(!service.requests.isEmpty());
    QVERIFY(service.requests.front().path().startsWith(QStringLiteral("/ws/2/discid/")));

    // Unsaved changes go when the track panel is shown again and the user says not to save.
    window.ui.txtExtractPath->setText(QStringLiteral("/not/applied"));
    rig.boxes.clear();
    rig.boxes.setNextAnswer(BoxAnswer::No);
    window.dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_ShowExtract"), QString());
    QCOMPARE(window.ui.txtExtractPath->text(), QStringLiteral("/music/out"));
    QCOMPARE(rig.boxes.shown().size(), 1u);
    QCOMPARE(rig.boxes.shown().front().text, QStringLiteral("Save the changed settings?"));
}

// A format chosen and not saved, then the track panel: the question comes only when the
// controls differ from what was last loaded or saved, and its answer decides what the rip
// and the next start get.
void TestFrmMain::unsavedChoicesAreAskedAboutBeforeTheTracksShow_data() {
    QTest::addColumn<int>("chosen");    // the format option clicked, -1 for none
    QTest::addColumn<bool>("applied");  // Apply pressed after choosing
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("format");  // in the controls afterwards, and after a restart
    QTest::newRow("nothing chosen") << -1 << false << int(BoxAnswer::Yes) << false << 0;
    QTest::newRow("the saved one chosen again") << 0 << false << int(BoxAnswer::Yes) << false << 0;
    QTest::newRow("chosen and applied") << 4 << true << int(BoxAnswer::No) << false << 4;
    QTest::newRow("chosen, then yes") << 4 << false << int(BoxAnswer::Yes) << true << 4;
    QTest::newRow("chosen, then no") << 4 << false << int(BoxAnswer::No) << true << 0;
}

void TestFrmMain::unsavedChoicesAreAskedAboutBeforeTheTracksShow() {
    QFETCH(int, chosen);
    QFETCH(bool, applied);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(int, format);
    QTemporaryDir store;
    Rig rig;
    rig.drives[0]->insertAudioDisc({100});
    {
        FrmMain window(*rig.engine, rig.boxes, storeIn(store.path()));
        QVERIFY(window.Form_Load());
        QVERIFY(window.ui.optExtractMode[0]->isChecked());
        if (chosen >= 0)
            window.ui.optExtractMode[std::size_t(chosen)]->click();
        if (applied)
            window.dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_Apply"), QString());
        rig.boxes.clear();
        rig.boxes.setNextAnswer(BoxAnswer(answer));
        window.dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_ShowExtract"), QString());
        QStringList titles;
        for (const MessageBox& box : rig.boxes.shown())
            titles << box.title;
        QCOMPARE(titles.value(0) == QLatin1String("Unsaved Settings"), asked);
        QVERIFY(window.ui.optExtractMode[std::size_t(format)]->isChecked());
        // Asked once; a second look at the tracks has nothing left to ask about.
        rig.boxes.clear();
        window.dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_ShowExtract"), QString());
        QVERIFY(rig.boxes.shown().empty());
        window.close();
    }
    rig.engine->init(1, 44100, 0, 0, nullptr);
    FrmMain again(*rig.engine, rig.boxes, storeIn(store.path()));
    QVERIFY(again.Form_Load());
    QVERIFY(again.ui.optExtractMode[std::size_t(format)]->isChecked());
}

// A store that holds no settings starts the program with the first-run settings, and the user
// is told so once, in a box naming where what the store held is kept; the next start finds a
// sound store and says nothing.
void TestFrmMain::aDamagedStoreIsToldOnce() {
    QTemporaryDir store;
    const QString hive = store.filePath(QStringLiteral("HKEY_LOCAL_MACHINE.json"));
    const QByteArray damaged = "{\"Software\\\\Harlenta Velmora\\\\Settings\": {\"Extract Pa";
    {
        QFile file(hive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    Rig rig;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"could not be read; it is kept as"_s));
    {
        FrmMain window(*rig.engine, rig.boxes, storeIn(store.path()));
        QVERIFY(window.Form_Load());
        QCOMPARE(window.ui.txtExtractPath->text(), FirstRunExtractPath());
        window.close();
    }
    QCOMPARE(rig.boxes.shown().size(), 1u);
    const MessageBox& told = rig.boxes.shown().front();
    QCOMPARE(told.text, QStringLiteral("The settings in %1 could not be read, so Velmora started "
                                       "with its first-run settings. What the file held is kept "
                                       "in %1.damaged.")
                            .arg(hive));
    QCOMPARE(told.icon, BoxIcon::Warning);
    QFile copy(hive + QStringLiteral(".damaged"));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), damaged);

    rig.boxes.clear();
    FrmMain again(*rig.engine, rig.boxes, storeIn(store.path()));
    QVERIFY(again.Form_Load());
    QVERIFY2(rig.boxes.shown().empty(), qPrintable(rig.boxes.shown().front().text));
    QCOMPARE(QDir(store.path()).entryList({u"*.damaged*"_s}, QDir::Files).size(), 1);
}

// The output folder typed into its field: taken when the typing ends (Return, or the focus
// leaving) if the rip could put its files there, and stored as taken; otherwise the folder
// there was stays, and a box says why. "%dir" is a folder of the test's, "%home" the home
// folder, "%kept" the folder the field held before.
void TestFrmMain::aTypedOutputFolderIsCheckedAndKept_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byReturn");  // else the focus leaves the field
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("told");  // the box's text; none when empty
    const QString still = u" The tracks still go to %kept."_s;
    QTest::newRow("a folder, Return") << u"%dir/out"_s << true << u"%dir/out"_s << QString();
    QTest::newRow("a folder, the focus leaves")
        << u"%dir/out"_s << false << u"%dir/out"_s << QString();
    QTest::newRow("blanks and a trailing slash")
        << u"  %dir/out/ "_s << true << u"%dir/out"_s << QString();
    QTest::newRow("a folder the rip will make")
        << u"%dir/new/sub"_s << true << u"%dir/new/sub"_s << QString();
    QTest::newRow("in the home folder") << u"~/Rips"_s << true << u"%home/Rips"_s << QString();
    QTest::newRow("not from the root: in the home folder")
        << u"Music rips"_s << false << u"%home/Music rips"_s << QString();
    QTest::newRow("a file") << u"%dir/file.txt"_s << true << u"%kept"_s
                            << u"%dir/file.txt is a file, not a folder."_s + still;
    QTest::newRow("a folder that cannot be written")
        << u"/proc/sys"_s << true << u"%kept"_s
        << u"The folder /proc/sys cannot be written."_s + still;
    QTest::newRow("a missing folder that cannot be made")
        << u"/proc/sys/velmora"_s << false << u"%kept"_s
        << u"The folder /proc/sys/velmora does not exist and cannot be made."_s + still;
    QTest::newRow("a path through a file")
        << u"%dir/file.txt/sub"_s << true << u"%kept"_s
        << u"The folder %dir/file.txt/sub does not exist and cannot be made."_s + still;
    QTest::newRow("nothing") << u"   "_s << true << u"%kept"_s << QString();
}

void TestFrmMain::aTypedOutputFolderIsCheckedAndKept() {
    QFETCH(QString, typed);
    QFETCH(bool, byReturn);
    QFETCH(QString, stored);
    QFETCH(QString, told);
    QTemporaryDir store;
    QTemporaryDir folders;
    QVERIFY(QDir(folders.path()).mkdir(u"out"_s));
    QFile file(folders.filePath(u"file.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Rig rig;
    QString kept;
    const auto fill = [&](QString text) {
        return text.replace(u"%dir"_s, folders.path())
            .replace(u"%home"_s, QDir::homePath())
            .replace(u"%kept"_s, kept);
    };
    {
        FrmMain window(*rig.engine, rig.boxes, storeIn(store.path()));
        QVERIFY(window.Form_Load());
        kept = window.ui.txtExtractPath->text();
        QVERIFY(!kept.isEmpty());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.dispatcher.Flash_FSCommand(u"IDC_FS_ShowSettings"_s, QString());
        QLineEdit* field = window.ui.txtExtractPath;
        QVERIFY(field->isVisible());
        QVERIFY(!field->isReadOnly());
        rig.boxes.clear();
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        QTest::keyClicks(field, fill(typed));
        if (byReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            window.ui.txtMusicBrainzServer->setFocus(Qt::TabFocusReason);

        QCOMPARE(field->text(), fill(stored));
        if (told.isEmpty()) {
            QVERIFY(rig.boxes.shown().empty());
        } else {
            QCOMPARE(rig.boxes.shown().size(), 1u);
            QCOMPARE(rig.boxes.shown().front().text, fill(told));
            QCOMPARE(rig.boxes.shown().front().title, u"Output Folder"_s);
            QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Warning);
        }
        // A folder still to be made is left to the rip.
        QVERIFY(!QFileInfo::exists(folders.filePath(u"new"_s)));
        window.dispatcher.Flash_FSCommand(u"IDC_FS_Apply"_s, QString());
        QCOMPARE(rig.boxes.shown().back().text, u"Settings have been saved."_s);
        window.close();
    }
    rig.engine->init(1, 44100, 0, 0, nullptr);
    FrmMain again(*rig.engine, rig.boxes, storeIn(store.path()));
    QVERIFY(again.Form_Load());
    QCOMPARE(again.ui.txtExtractPath->text(), fill(stored));
}

QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
