// The whole window from the keyboard and through the accessibility interface: the real face
// (Main.qml from the source tree) over fake drives and the virtual clock, keys sent to the
// window as the window system sends them.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>

#include "engine.h"
#include "fakedrive.h"
#include "frmmain.h"
#include "keyboard.h"
#include "messageboxes.h"
#include "modsettings.h"
#include "movieplayer.h"
#include "recordingmessageboxes.h"
#include "virtualclockoutput.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void tabWalksFacePanelThenBottomButtons_data();
    void tabWalksFacePanelThenBottomButtons();
    void arrowsWalkTheFormats();
    void returnPlaysATrackSpaceTicksIt();
    void shortcuts_data();
    void shortcuts();
    void shortcutsAfterABox_data();
    void shortcutsAfterABox();
    void clickedSideTabTakesTheFocusRing();
    void everyControlHasAName_data();
    void everyControlHasAName();
};

namespace {

// Three tracks of different lengths, so a stream's length tells its track.
constexpr int kSectors[] = {1500, 1501, 1502};

struct Rig {
    QTemporaryDir store;
    VirtualClockProvider* clock = nullptr;
    FakeDrive* drive = nullptr;
    std::unique_ptr<Engine> engine;
    RecordingMessageBoxes boxes;
    // The program's own boxes, for a rig that shows them.
    QtMessageBoxes realBoxes;
    std::unique_ptr<FrmMain> window;

    // `real`: the boxes are shown as the program shows them, and must be answered.
    explicit Rig(bool real = false,
                 const QString& programFolder = QStringLiteral(VELMORA_DATA_DIR)) {
        auto provider = std::make_unique<VirtualClockProvider>();
        clock = provider.get();
        std::vector<std::unique_ptr<DriveBackend>> backends;
        auto fake = std::make_unique<FakeDrive>("Drive 0");
        drive = fake.get();
        drive->insertAudioDisc({kSectors[0], kSectors[1], kSectors[2]});
        backends.push_back(std::move(fake));
        engine = std::make_unique<Engine>(std::move(provider), std::move(backends));
        ProgramPaths paths;
        paths.programFolder = programFolder;
        paths.configFolder = store.path();
        window = std::make_unique<FrmMain>(
            *engine, real ? static_cast<MessageBoxes&>(realBoxes) : boxes, paths);
        realBoxes.setParent(window.get());
    }

    // Loads and shows the window and gives it the focus; false when that failed.
    bool start() {
        if (!window->Form_Load() || window->Flash->status() != QQuickWidget::Ready)
            return false;
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    void send(const QString& command) { window->dispatcher.Flash_FSCommand(command, QString()); }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (key >= Qt::Key_Back && key <= Qt::Key_LaunchF) {
            // The media keys, which keyClick() has no text for: pressed and let go with none.
            QTest::simulateEvent(window->windowHandle(), true, key, modifiers, QString(), false);
            QTest::simulateEvent(window->windowHandle(), false, key, modifiers, QString(), false);
            return;
        }
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }

    QQuickItem* face(const char* name) {
        return window->Flash->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
    }

    // Where the keyboard focus is: "face:<name>" for a control of the face, else the widget's
    // name.
    QString focus() {
        QWidget* widget = QApplication::focusWidget();
        if (widget == nullptr)
            return QStringLiteral("nowhere");
        if (widget == window->Flash) {
            QQuickItem* item = window->Flash->quickWindow()->activeFocusItem();
            return u"face:"_s + (item != nullptr ? item->objectName() : u"none"_s);
        }
        return widget->objectName();
    }

    // Which track the current stream plays and how, or "stopped".
    QString playing() {
        const int state = engine->channelIsActive(window->state.CurrentStream);
        if (state == ChannelStopped)
            return QStringLiteral("stopped");
        const auto track = engine->streamGetLength(window->state.CurrentStream) / 2352 - 1500;
        return QStringLiteral("%1 %2")
            .arg(state == ChannelPaused ? u"paused"_s : u"plays"_s)
            .arg(track);
    }
};

}  // namespace

// From the last tab of the left column, Tab walks the panel on show and comes back to the
// face's bottom buttons; Shift+Tab walks the same stops back. Nothing of a covered panel, and
// none of the buttons beneath the movie, is ever a stop.
void TestKeyboard::tabWalksFacePanelThenBottomButtons_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("format");  // the output format chosen first, -1 for the saved one
    QTest::addColumn<QStringList>("stops");
    const QStringList bottom = {u"face:IDC_FS_Apply"_s, u"face:IDC_FS_ExtractBtn"_s};
    QTest::newRow("no panel") << QStringList() << -1 << bottom;
    QTest::newRow("tracks, over the drive panel")
        << QStringList{u"IDC_FS_CD Drive"_s, u"IDC_FS_ShowExtract"_s} << -1
        << QStringList{u"txtCDArtist"_s,  u"txtCDAlbum"_s,     u"lsTracks"_s,
                       u"SliderVolume"_s, u"SliderPosition"_s, u"SliderBalance"_s} +
               bottom;
    QTest::newRow("drive, over the tracks")
        << QStringList{u"IDC_FS_ShowExtract"_s, u"IDC_FS_CD Drive"_s} << -1
        << QStringList{u"cmbCDDrives"_s, u"spnReadOffset"_s, u"chkTestAndCopy"_s} + bottom;
    QTest::newRow("general, over the formats")
        << QStringList{u"IDC_FS_output format"_s, u"IDC_FS_General"_s} << -1
        << QStringList{u"txtExtractPath"_s,
                       u"cmdBrowseFolder"_s,
                       u"cmbFileNames"_s,
                       u"chkPortableFileNames"_s,
                       u"txtMusicBrainzServer"_s,
                       u"txtCoverArtServer"_s,
                       u"chkLookUpAutomatically"_s,
                       u"chkUndoPreEmphasis"_s,
                       u"chkAccurateRip"_s,
                       u"chkMakePlaylist"_s,
                       u"spnReReads"_s} +
               bottom;
    QTest::newRow("disc, over the tracks")
        << QStringList{u"IDC_FS_ShowExtract"_s, u"IDC_FS_Disc"_s} << -1
        << QStringList{u"txtAlbumArtist"_s, u"txtAlbum"_s,      u"txtYear"_s,
                       u"txtGenre"_s,       u"spnDiscNumber"_s, u"tblDiscTracks"_s,
                       u"cmdLookUp"_s,      u"cmdFetchCover"_s} +
               bottom;
    QTest::newRow("formats, iPod") << QStringList{u"IDC_FS_General"_s, u"IDC_FS_output format"_s}
                                   << 0 << QStringList{u"optExtractMode[0]"_s} + bottom;
    QTest::newRow("formats, WMA over the rest")
        << QStringList{u"IDC_FS_output format"_s} << 2
        << QStringList{u"optExtractMode[2]"_s, u"cmbWMAEncodingBitrate"_s, u"chkWMAFileTags"_s,
                       u"txtWMATags[0]"_s,     u"txtWMATags[1]"_s,         u"txtWMATags[2]"_s,
                       u"txtWMATags[3]"_s,     u"txtWMATags[4]"_s,         u"txtWMATags[5]"_s,
                       u"txtWMATags[6]"_s,     u"txtWMATags[7]"_s} +
               bottom;
    QTest::newRow("formats, MP3 over WMA")
        << QStringList{u"IDC_FS_output format"_s} << 3
        << QStringList{u"optExtractMode[3]"_s, u"optMP3CBR"_s, u"cmbMP3CBitrate"_s,
                       u"cmbMP3VBitrate"_s} +
               bottom;
    QTest::newRow("formats, FLAC")
        << QStringList{u"IDC_FS_output format"_s} << 5
        << QStringList{u"optExtractMode[5]"_s, u"cmbFLACLevel"_s, u"chkFLACVerify"_s} + bottom;
    QTest::newRow("formats, Opus")
        << QStringList{u"IDC_FS_output format"_s} << 6
        << QStringList{u"optExtractMode[6]"_s, u"cmbOpusBitrate"_s, u"optOpusMusic"_s} + bottom;
}

void TestKeyboard::tabWalksFacePanelThenBottomButtons() {
    QFETCH(QStringList, commands);
    QFETCH(int, format);
    QFETCH(QStringList, stops);
    Rig rig;
    QVERIFY(rig.start());
    if (format == 2)
        rig.window->ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("128 Kbps"), 128000);
    if (format >= 0)
        rig.window->ui.optExtractMode[std::size_t(format)]->setChecked(true);
    for (const QString& command : commands)
        rig.send(command);

    rig.window->Flash->setFocus(Qt::OtherFocusReason);
    rig.face(KeyboardControl::kLastBeforePanel)->forceActiveFocus();
    QCOMPARE(rig.focus(), u"face:IDC_FS_Hide"_s);
    QStringList forward;
    for (qsizetype i = 0; i < stops.size(); ++i) {
        rig.key(Qt::Key_Tab);
        forward << rig.focus();
    }
    QCOMPARE(forward, stops);

    QStringList back;
    QStringList expectedBack;
    for (qsizetype i = stops.size() - 2; i >= 0; --i)
        expectedBack << stops[i];
    expectedBack << u"face:IDC_FS_Hide"_s;
    for (qsizetype i = 0; i < expectedBack.size(); ++i) {
        rig.key(Qt::Key_Backtab, Qt::ShiftModifier);
        back << rig.focus();
    }
    QCOMPARE(back, expectedBack);

    // Round the whole ring: every stop is the face or a control of the panel on show.
    QWidget* shown = nullptr;
    for (QWidget* panel : Panels(rig.window->ui)) {
        if (!panel->isHidden())
            shown = panel;
    }
    int faceStops = 0;
    for (int i = 0; i < 60; ++i) {
        rig.key(Qt::Key_Tab);
        QWidget* widget = QApplication::focusWidget();
        QVERIFY(widget != nullptr);
        if (widget == rig.window->Flash) {
            ++faceStops;
            continue;
        }
        QVERIFY2(shown != nullptr && shown->isAncestorOf(widget) && widget->isVisible(),
                 qPrintable(widget->objectName()));
    }
    QVERIFY(faceStops > 0);
}

// The arrows move among the format options as among any set of options: FLAC and Opus, down
// the right of the panels under OGG, are reached from OGG and lead back to it.
void TestKeyboard::arrowsWalkTheFormats() {
    Rig rig;
    QVERIFY(rig.start());
    rig.send(QStringLiteral("IDC_FS_output format"));
    const auto& options = rig.window->ui.optExtractMode;
    options[4]->setChecked(true);
    options[4]->setFocus(Qt::TabFocusReason);
    QStringList chosen;
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Left}) {
        rig.key(key);
        chosen << rig.focus();
        QVERIFY(qobject_cast<QRadioButton*>(QApplication::focusWidget())->isChecked());
    }
    QCOMPARE(chosen,
             QStringList({u"optExtractMode[5]"_s, u"optExtractMode[6]"_s, u"optExtractMode[5]"_s,
                          u"optExtractMode[4]"_s, u"optExtractMode[3]"_s}));
    QVERIFY(rig.window->ui.frFormatSettings[3]->isVisible());
}

void TestKeyboard::returnPlaysATrackSpaceTicksIt() {
    Rig rig;
    QVERIFY(rig.start());
    rig.send(QStringLiteral("IDC_FS_ShowExtract"));
    QTreeWidget& list = *rig.window->ui.lsTracks;
    list.setFocus(Qt::TabFocusReason);
    rig.key(Qt::Key_Home);
    rig.key(Qt::Key_Down);
    rig.key(Qt::Key_Down);
    rig.key(Qt::Key_Return);
    QCOMPARE(rig.playing(), u"plays 2"_s);
    QCOMPARE(list.indexOfTopLevelItem(list.currentItem()), 2);

    // Space on the list ticks the row and leaves playback alone.
    rig.key(Qt::Key_Space);
    rig.key(Qt::Key_Up);
    rig.key(Qt::Key_Up);
    rig.key(Qt::Key_Space);
    QCOMPARE(list.topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(list.topLevelItem(1)->checkState(0), Qt::Unchecked);
    QCOMPARE(list.topLevelItem(2)->checkState(0), Qt::Checked);
    QCOMPARE(rig.playing(), u"plays 2"_s);

    // Enter on the keypad plays as well.
    rig.key(Qt::Key_Enter);
    QCOMPARE(rig.playing(), u"plays 0"_s);
}

// Each shortcut does what its button does. `focus`: the widget holding the focus ("face" for
// the face's backdrop); the second track is selected and plays before the key.
void TestKeyboard::shortcuts_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("effect");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Space on a slider pauses")
        << int(Qt::Key_Space) << none << u"SliderBalance"_s << u"paused 1"_s;
    QTest::newRow("Space on the artist box pauses")
        << int(Qt::Key_Space) << none << u"txtCDArtist"_s << u"paused 1"_s;
    QTest::newRow("Space on the face pauses")
        << int(Qt::Key_Space) << none << u"face"_s << u"paused 1"_s;
    QTest::newRow("Space on the list ticks")
        << int(Qt::Key_Space) << none << u"lsTracks"_s << u"plays 1, row 2 ticked"_s;
    QTest::newRow("media play/pause")
        << int(Qt::Key_MediaTogglePlayPause) << none << u"lsTracks"_s << u"paused 1"_s;
    QTest::newRow("media pause") << int(Qt::Key_MediaPause) << none << u"lsTracks"_s
                                 << u"paused 1"_s;
    QTest::newRow("media stop") << int(Qt::Key_MediaStop) << none << u"SliderVolume"_s
                                << u"stopped"_s;
    QTest::newRow("media next") << int(Qt::Key_MediaNext) << none << u"face"_s << u"plays 2"_s;
    QTest::newRow("media previous")
        << int(Qt::Key_MediaPrevious) << none << u"face"_s << u"plays 0"_s;
    QTest::newRow("Ctrl+R with nothing ticked")
        << int(Qt::Key_R) << ctrl << u"lsTracks"_s << u"stopped, box No Tracks Selected"_s;
    QTest::newRow("Ctrl+S saves") << int(Qt::Key_S) << ctrl << u"SliderPosition"_s
                                  << u"plays 1, box Done"_s;
    QTest::newRow("F1 opens the help page")
        << int(Qt::Key_F1) << none << u"face"_s << u"plays 1, help opened"_s;
    QTest::newRow("Ctrl+Q quits") << int(Qt::Key_Q) << ctrl << u"lsTracks"_s << u"shut down"_s;
}

namespace {

struct UrlCatcher : QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

void TestKeyboard::shortcuts() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, focus);
    QFETCH(QString, effect);
    Rig rig;
    QVERIFY(rig.start());
    rig.send(QStringLiteral("IDC_FS_ShowExtract"));
    QTreeWidget& list = *rig.window->ui.lsTracks;
    list.setCurrentItem(list.topLevelItem(1));
    rig.send(QStringLiteral("IDC_FS_Play"));
    QCOMPARE(rig.playing(), u"plays 1"_s);
    if (focus == QLatin1String("face")) {
        rig.window->Flash->setFocus(Qt::OtherFocusReason);
        QCOMPARE(rig.focus(), u"face:"_s);  // the backdrop: no control of the face
    } else {
        rig.window->findChild<QWidget*>(focus)->setFocus(Qt::OtherFocusReason);
        QCOMPARE(rig.focus(), focus);
    }

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    rig.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QStringList seen;
    if (rig.window->isShutDown()) {
        seen << QStringLiteral("shut down");
    } else {
        seen << rig.playing();
        for (int row = 0; row < list.topLevelItemCount(); ++row) {
            if (list.topLevelItem(row)->checkState(0) == Qt::Checked)
                seen.last() += QStringLiteral(", row %1 ticked").arg(row + 1);
        }
    }
    for (const MessageBox& box : rig.boxes.shown())
        seen << u"box "_s + box.title;
    if (catcher.opened ==
        QList<QUrl>{QUrl::fromLocalFile(QStringLiteral(VELMORA_DATA_DIR "/Help.html"))})
        seen << QStringLiteral("help opened");
    QCOMPARE(seen.join(u", "_s), effect);
}

// A box comes and goes, answered from the keyboard with a key pressed while it showed (which
// does nothing there: the window under it is not the active one), and then each shortcut does
// what it does before any box. The boxes are the program's own, so the window gets the focus
// back as it does for a user; with no window manager to give it, a box used to leave the
// window inactive and deaf to every shortcut until a click.
void TestKeyboard::shortcutsAfterABox_data() {
    QTest::addColumn<QString>("box");    // what brings it up
    QTest::addColumn<QString>("title");  // its title
    QTest::addColumn<int>("inside");     // the key pressed (with Ctrl) while it shows
    QTest::addColumn<int>("key");        // the shortcut after it
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("effect");  // what that shortcut does
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    struct After {
        const char* name;
        int key;
        int modifiers;
        const char* effect;
        const char* effectWithoutHelp;  // in a program folder without the help page
    };
    const After afters[] = {
        {"Ctrl+S", Qt::Key_S, ctrl, "box Done", "box Done"},
        {"F1", Qt::Key_F1, none, "help opened", "box Help"},
        {"Ctrl+Q", Qt::Key_Q, ctrl, "shut down", "shut down"},
    };
    struct Inside {
        const char* name;
        int key;
    };
    const Inside insides[] = {{"Ctrl+S", Qt::Key_S}, {"Ctrl+Q", Qt::Key_Q}};
    // The rip's completion box, "Save the changed settings?" (answered Yes: "Done" follows
    // it), an error box, and the box that says the help page cannot be opened.
    const std::pair<const char*, const char*> boxes[] = {
        {"completion", "Ripping Completed"},
        {"unsaved settings", "Unsaved Settings"},
        {"no tracks", "No Tracks Selected"},
        {"help", "Help"},
    };
    for (const auto& [box, title] : boxes) {
        for (const Inside& inside : insides) {
            // Every key inside the completion box, one inside each of the others.
            if (inside.key == Qt::Key_Q && QLatin1String(box) != QLatin1String("completion"))
                continue;
            for (const After& after : afters) {
                const bool help = QLatin1String(box) == QLatin1String("help");
                const QString name = QStringLiteral("%1 box, %2 inside, then %3")
                                         .arg(QLatin1String(box), QLatin1String(inside.name),
                                              QLatin1String(after.name));
                QTest::newRow(qPrintable(name))
                    << QString::fromLatin1(box) << QString::fromLatin1(title) << inside.key
                    << after.key << after.modifiers
                    << QString::fromLatin1(help ? after.effectWithoutHelp : after.effect);
            }
        }
    }
}

void TestKeyboard::shortcutsAfterABox() {
    QFETCH(QString, box);
    QFETCH(QString, title);
    QFETCH(int, inside);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, effect);
    // The help box comes where the program's folder holds the face but no help page.
    QTemporaryDir noHelp;
    for (const char* file : {"Main.qml", "Skin.skf"}) {
        QVERIFY(QFile::copy(QStringLiteral(VELMORA_DATA_DIR "/") + QLatin1String(file),
                            noHelp.filePath(QLatin1String(file))));
    }
    QTemporaryDir ripped;
    Rig rig(true, box == QLatin1String("help") ? noHelp.path() : QStringLiteral(VELMORA_DATA_DIR));
    FrmMainUi& ui = rig.window->ui;
    ui.txtExtractPath->setText(ripped.path());
    ui.chkAccurateRip->setChecked(false);    // no server to ask
    ui.optExtractMode[1]->setChecked(true);  // WAV: no encoder needed
    // Saved, so that only what a row changes afterwards is unsaved.
    QVERIFY(SaveSettings(ui, rig.store.path()));
    QVERIFY(rig.start());
    rig.send(QStringLiteral("IDC_FS_Settings"));  // loads them: the baseline of "unsaved"
    rig.send(QStringLiteral("IDC_FS_ShowExtract"));

    // Answers every box from the keyboard as it shows: Return, after the key inside for the
    // first one.
    QStringList seen;
    QPointer<QMessageBox> answered;
    bool first = true;
    QTimer answerer;
    connect(&answerer, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (shown == nullptr || shown == answered)
            return;  // a box stays the modal widget until its exec() has returned
        answered = shown;
        seen << u"box "_s + shown->windowTitle();
        if (first) {
            first = false;
            QTest::keyClick(shown->windowHandle(), Qt::Key(inside), Qt::ControlModifier);
        }
        QTest::keyClick(shown->windowHandle(), Qt::Key_Return);
    });
    answerer.start(20);

    if (box == QLatin1String("completion")) {
        ui.lsTracks->topLevelItem(0)->setCheckState(0, Qt::Checked);
        rig.key(Qt::Key_R, Qt::ControlModifier);
        QVERIFY(QFile::exists(ripped.filePath(QStringLiteral("TRACK1.WAV"))));
    } else if (box == QLatin1String("unsaved settings")) {
        ui.optExtractMode[4]->click();
        rig.send(QStringLiteral("IDC_FS_ShowExtract"));
    } else if (box == QLatin1String("no tracks")) {
        rig.key(Qt::Key_R, Qt::ControlModifier);
    } else {
        rig.key(Qt::Key_F1);
    }
    QCOMPARE(seen.value(0), u"box "_s + title);
    QVERIFY2(!rig.window->isShutDown(), "a key pressed inside the box reached the window");
    QTRY_VERIFY2(QApplication::activeModalWidget() == nullptr, qPrintable(seen.join(u", "_s)));
    // The window has the keyboard again, as after a click.
    QTRY_VERIFY2(rig.window->isActiveWindow(), "the window was left inactive after the box");

    seen.clear();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    rig.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    if (rig.window->isShutDown())
        seen << QStringLiteral("shut down");
    if (!catcher.opened.isEmpty())
        seen << QStringLiteral("help opened");
    QCOMPARE(seen.join(u", "_s), effect);
}

// Someone who tabbed to a side tab and then clicks another sees the ring on the one clicked:
// the panel on show and the lit tab agree.
void TestKeyboard::clickedSideTabTakesTheFocusRing() {
    Rig rig;
    QVERIFY(rig.start());
    rig.window->Flash->setFocus(Qt::TabFocusReason);
    QQuickItem* general = rig.face("IDC_FS_General");
    general->forceActiveFocus(Qt::TabFocusReason);
    rig.key(Qt::Key_Space);
    QVERIFY(!rig.window->ui.frGeneralOptions->isHidden());

    QQuickItem* drive = rig.face("IDC_FS_CD Drive");
    const QPointF middle = drive->mapToScene(QPointF(drive->width() / 2, drive->height() / 2));
    QTest::mouseClick(rig.window->windowHandle(), Qt::LeftButton, {}, middle.toPoint());
    QVERIFY(!rig.window->ui.frCDInfo->isHidden());
    QVERIFY(!general->hasActiveFocus());
    QVERIFY(!general->property("lit").toBool());
    QCOMPARE(rig.focus(), u"face:IDC_FS_CD Drive"_s);

    // Someone using only the mouse gets no ring from a click.
    Rig mouseOnly;
    QVERIFY(mouseOnly.start());
    QQuickItem* format = mouseOnly.face("IDC_FS_output format");
    const QPointF at = format->mapToScene(QPointF(format->width() / 2, format->height() / 2));
    QTest::mouseClick(mouseOnly.window->windowHandle(), Qt::LeftButton, {}, at.toPoint());
    QVERIFY(!mouseOnly.window->ui.frFileFormat->isHidden());
    QVERIFY(!format->hasActiveFocus());
}

// A screen reader names every control of every panel, through the same interface it reads.
void TestKeyboard::everyControlHasAName_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("format");
    QTest::newRow("tracks") << u"IDC_FS_ShowExtract"_s << -1;
    QTest::newRow("drive") << u"IDC_FS_CD Drive"_s << -1;
    QTest::newRow("general") << u"IDC_FS_General"_s << -1;
    QTest::newRow("disc") << u"IDC_FS_Disc"_s << -1;
    for (int format = 0; format < 7; ++format)
        QTest::addRow("format %d", format) << u"IDC_FS_output format"_s << format;
}

namespace {

// The inner parts of a list or a drop-down list (its header, scroll bars, viewport) speak
// through the control itself.
bool isPartOfAControl(QWidget* widget, QWidget* panel) {
    for (QWidget* up = widget->parentWidget(); up != nullptr && up != panel;
         up = up->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea*>(up) != nullptr ||
            qobject_cast<QComboBox*>(up) != nullptr ||
            qobject_cast<QAbstractSpinBox*>(up) != nullptr)
            return true;
    }
    return false;
}

}  // namespace

void TestKeyboard::everyControlHasAName() {
    QFETCH(QString, command);
    QFETCH(int, format);
    Rig rig;
    QVERIFY(rig.start());
    rig.send(command);
    if (format >= 0)
        rig.window->ui.optExtractMode[std::size_t(format)]->setChecked(true);

    int checked = 0;
    QStringList unnamed;
    for (QWidget* panel : Panels(rig.window->ui)) {
        if (panel->isHidden())
            continue;
        QList<QWidget*> widgets = panel->findChildren<QWidget*>();
        widgets.prepend(panel);
        for (QWidget* widget : widgets) {
            if (!widget->isVisible() || isPartOfAControl(widget, panel))
                continue;
            // The controls: what can be used, and the frames that group them. Plain texts
            // are named by what they say.
            const auto& formats = rig.window->ui.frFormatSettings;
            const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                 qobject_cast<QAbstractSlider*>(widget) != nullptr ||
                                 qobject_cast<QComboBox*>(widget) != nullptr ||
                                 qobject_cast<QLineEdit*>(widget) != nullptr ||
                                 qobject_cast<QAbstractItemView*>(widget) != nullptr ||
                                 qobject_cast<QGroupBox*>(widget) != nullptr || widget == panel ||
                                 std::find(formats.begin(), formats.end(), widget) != formats.end();
            if (!control)
                continue;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(face != nullptr);
            ++checked;
            if (face->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << widget->objectName();
        }
    }
    QVERIFY(checked > 0);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
