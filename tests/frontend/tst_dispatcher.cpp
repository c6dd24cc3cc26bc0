#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "cdrig.h"
#include "dispatcher.h"
#include "frontendwindow.h"
#include "playback.h"
#include "tracklist.h"

using namespace velmora;

class TestDispatcher : public QObject {
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void movingWraps_data();
    void movingWraps();
    void withNothingSelectedMovingDoesNothing_data();
    void withNothingSelectedMovingDoesNothing();
    void lockToggleWritesTheVariablesBeforeTheDoor();
    void trayStaysShutWhileLocked();
    void playResumesAPausedTrack();
    void extractWithATickedRowOpensTheRipWindow();
    void wmaWithoutRatesRefusesToRip();
    void applyThatCannotSaveSaysSo();
};

namespace {

// The window's own actions, recorded.
struct FakeWindow : FrontEndWindow {
    QStringList calls;
    void unload() override { calls << QStringLiteral("unload"); }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void dragWindow() override { calls << QStringLiteral("drag"); }
    void openHelp() override { calls << QStringLiteral("help"); }
    void loadSettings() override { calls << QStringLiteral("loadSettings"); }
    bool saveSettings(QString* problem) override {
        calls << QStringLiteral("saveSettings");
        if (!saves)
            *problem = QStringLiteral("The store is read-only.");
        return saves;
    }
    bool saves = true;
    void showRipWindow() override { calls << QStringLiteral("rip"); }
};

constexpr int kRows = 12;

// Twelve tracks of different lengths, so a stream's length tells its track; row 5 is
// selected and track 1 plays; every panel is shown, the general options on top.
struct Rig : CdRig {
    FakeWindow window;
    CommandDispatcher dispatcher{ctx(), window};

    Rig() {
        std::vector<int> sectors;
        for (int track = 0; track < kRows; ++track)
            sectors.push_back(1500 + track);
        drive().insertAudioDisc(sectors);
        LoadTrackList(ctx());
        ui.lsTracks->setCurrentItem(ui.lsTracks->topLevelItem(4));
        PlayTrack(ctx(), 1);
        movie.clear();
    }

    void send(const QString& command, const QString& args = QString()) {
        dispatcher.Flash_FSCommand(command, args);
    }

    // Which track the current stream plays and in what state, or "stopped".
    QString playing() {
        const int state = engine->channelIsActive(this->state.CurrentStream);
        if (state == ChannelStopped)
            return QStringLiteral("stopped");
        const auto track = (engine->streamGetLength(this->state.CurrentStream) / 2352) - 1500;
        return QStringLiteral("%1 %2").arg(state == ChannelPaused ? "paused" : "plays").arg(track);
    }

    // Everything a command may have done, in one line.
    QString effects() {
        QStringList parts;
        if (!window.calls.isEmpty())
            parts << "window " + window.calls.join(u',');
        QStringList visible;
        QWidget* top = nullptr;
        for (QObject* child : this->window_()->children()) {
            auto* panel = qobject_cast<QWidget*>(child);
            if (panel == ui.frMain || panel == ui.frCDInfo || panel == ui.frFileFormat ||
                panel == ui.frGeneralOptions) {
                if (!panel->isHidden()) {
                    visible << panel->objectName();
                    top = panel;
                }
            }
        }
        if (visible.size() != 4)
            parts << "panels " + (visible.isEmpty() ? QStringLiteral("none") : visible.join(u','));
        if (top != nullptr && top != ui.frGeneralOptions)
            parts << "top " + top->objectName();
        for (const MessageBox& box : boxes.shown())
            parts << "box " + box.title;
        for (const auto& [name, value] : movie.writes())
            parts << name + u'=' + value;
        if (drive().doorIsLocked())
            parts << QStringLiteral("locked");
        if (drive().doorIsOpen())
            parts << QStringLiteral("open");
        parts << playing();
        const QList<QTreeWidgetItem*> selected = ui.lsTracks->selectedItems();
        parts << QStringLiteral("row %1").arg(
            selected.isEmpty() ? 0 : ui.lsTracks->indexOfTopLevelItem(selected[0]) + 1);
        return parts.join(QStringLiteral(" | "));
    }

    QWidget* window_() { return ui.frmMain; }
};

}  // namespace

void TestDispatcher::commands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("effects");
    const QString untouched = QStringLiteral("plays 1 | row 5");
    QTest::newRow("drag") << "IDC_FS_Drag"
                          << ""
                          << "window drag | " + untouched;
    QTest::newRow("close") << "IDC_FS_Close"
                           << ""
                           << "window unload | " + untouched;
    QTest::newRow("minimize") << "IDC_FS_Minimize"
                              << ""
                              << "window minimize | " + untouched;
    QTest::newRow("help") << "IDC_FS_Help"
                          << ""
                          << "window help | " + untouched;
    QTest::newRow("show extract") << "IDC_FS_ShowExtract"
                                  << ""
                                  << "window loadSettings | top frMain | " + untouched;
    QTest::newRow("hide") << "IDC_FS_Hide"
                          << ""
                          << "panels none | " + untouched;
    QTest::newRow("extract hides, starts nothing") << "IDC_FS_Extract"
                                                   << ""
                                                   << "panels none | " + untouched;
    QTest::newRow("show settings") << "IDC_FS_ShowSettings"
                                   << "" << untouched;
    QTest::newRow("general") << "IDC_FS_General"
                             << "" << untouched;
    QTest::newRow("CD drive") << "IDC_FS_CD Drive"
                              << ""
                              << "top frCDInfo | " + untouched;
    QTest::newRow("output format") << "IDC_FS_output format"
                                   << ""
                                   << "top frFileFormat | " + untouched;
    for (const char* lock : {"IDC_FS_lock", "IDC_FS_Unlock", "IDC_FS_unlock"})
        QTest::newRow(lock) << lock << ""
                            << "_root.lock=1 | _root.lockFlag=1 | locked | " + untouched;
    QTest::newRow("extract button, nothing ticked") << "IDC_FS_ExtractBtn"
                                                    << ""
                                                    << "box No Tracks Selected | stopped | row 5";
    QTest::newRow("begin") << "IDC_FS_Begin"
                           << ""
                           << "plays 0 | row 1";
    QTest::newRow("end") << "IDC_FS_End"
                         << ""
                         << "plays 11 | row 12";
    QTest::newRow("play: the selected row's track") << "IDC_FS_Play"
                                                    << ""
                                                    << "plays 4 | row 5";
    QTest::newRow("stop") << "IDC_FS_Stop"
                          << ""
                          << "stopped | row 5";
    QTest::newRow("pause") << "IDC_FS_Pause"
                           << ""
                           << "paused 1 | row 5";
    QTest::newRow("next") << "IDC_FS_Next"
                          << ""
                          << "plays 5 | row 6";
    QTest::newRow("previous") << "IDC_FS_Previous"
                              << ""
                              << "plays 3 | row 4";
    QTest::newRow("tray") << "IDC_FS_OpenFiles"
                          << ""
                          << "_root.PlayEnabled=0 | _root.PreviousEnabled=0 | "
                             "_root.NextEnabled=0 | _root.BeginEnabled=0 | _root.EndEnabled=0 | "
                             "_root.StopEnabled=0 | _root.PauseEnabled=0 | "
                             "_root.ChangeStatus=1 | open | stopped | row 0";
    QTest::newRow("settings") << "IDC_FS_Settings"
                              << ""
                              << "window loadSettings | " + untouched;
    QTest::newRow("apply") << "IDC_FS_Apply"
                           << ""
                           << "window saveSettings | box Done | " + untouched;
    QTest::newRow("an argument changes nothing") << "IDC_FS_Next"
                                                 << "IDC_FS_Previous"
                                                 << "plays 5 | row 6";
    QTest::newRow("lower-case play is no command") << "IDC_FS_play"
                                                   << "" << untouched;
    QTest::newRow("capital Lock is no command") << "IDC_FS_Lock"
                                                << "" << untouched;
    QTest::newRow("trailing blank") << "IDC_FS_Stop "
                                    << "" << untouched;
    QTest::newRow("empty") << ""
                           << "" << untouched;
}

void TestDispatcher::commands() {
    QFETCH(QString, command);
    QFETCH(QString, args);
    QFETCH(QString, effects);
    Rig rig;
    rig.send(command, args);
    QCOMPARE(rig.effects(), effects);
    if (command == QLatin1String("IDC_FS_Apply")) {
        QCOMPARE(rig.boxes.shown().front().text, QStringLiteral("Settings have been saved."));
        QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Information);
    } else if (command == QLatin1String("IDC_FS_ExtractBtn")) {
        QCOMPARE(rig.boxes.shown().front().text,
                 QStringLiteral("No Tracks Selected. Please, Select tracks first"));
        QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Warning);
    }
}

void TestDispatcher::movingWraps_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("effects");
    QTest::newRow("next on the last row") << 12 << "IDC_FS_Next"
                                          << "plays 0 | row 1";
    QTest::newRow("previous on the first row") << 1 << "IDC_FS_Previous"
                                               << "plays 11 | row 12";
}

void TestDispatcher::movingWraps() {
    QFETCH(int, row);
    QFETCH(QString, command);
    QFETCH(QString, effects);
    Rig rig;
    rig.ui.lsTracks->setCurrentItem(rig.ui.lsTracks->topLevelItem(row - 1));
    rig.send(command);
    QCOMPARE(rig.effects(), effects);
}

void TestDispatcher::withNothingSelectedMovingDoesNothing_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("emptyList");
    for (const char* command :
         {"IDC_FS_Play", "IDC_FS_Begin", "IDC_FS_End", "IDC_FS_Next", "IDC_FS_Previous"}) {
        QTest::addRow("%s, no selection", command) << command << false;
        QTest::addRow("%s, empty list", command) << command << true;
    }
}

void TestDispatcher::withNothingSelectedMovingDoesNothing() {
    QFETCH(QString, command);
    QFETCH(bool, emptyList);
    Rig rig;
    if (emptyList)
        rig.ui.lsTracks->clear();
    else
        rig.ui.lsTracks->clearSelection();
    rig.send(command);
    QCOMPARE(rig.playing(), QStringLiteral("plays 1"));
    QVERIFY(rig.boxes.shown().empty());
}

void TestDispatcher::lockToggleWritesTheVariablesBeforeTheDoor() {
    Rig rig;
    QVERIFY(rig.engine->cdDoor(0, DoorLock));

    // Each write, with the door's lock state at that moment.
    struct Watching : MovieVariables {
        FakeDrive* drive = nullptr;
        QStringList seen;
        void SetVariable(const QString& name, const QString& value) override {
            seen << name + u'=' + value + (drive->doorIsLocked() ? " (locked)" : " (unlocked)");
        }
    } watching;
    watching.drive = &rig.drive();
    FrmMainContext context{*rig.engine, rig.boxes, watching, rig.ui, rig.state};
    FakeWindow window;
    CommandDispatcher dispatcher(context, window);

    dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_lock"), QString());
    QVERIFY(!rig.drive().doorIsLocked());
    dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_lock"), QString());
    QVERIFY(rig.drive().doorIsLocked());
    QCOMPARE(watching.seen,
             QStringList({"_root.lock=0 (locked)", "_root.lockFlag=1 (locked)",
                          "_root.lock=1 (unlocked)", "_root.lockFlag=1 (unlocked)"}));
}

void TestDispatcher::trayStaysShutWhileLocked() {
    Rig rig;
    QVERIFY(rig.engine->cdDoor(0, DoorLock));
    rig.send(QStringLiteral("IDC_FS_OpenFiles"));
    QCOMPARE(rig.effects(), QStringLiteral("locked | plays 1 | row 5"));
}

void TestDispatcher::playResumesAPausedTrack() {
    Rig rig;
    rig.clock->advance(500);
    rig.send(QStringLiteral("IDC_FS_Pause"));
    const Handle paused = rig.state.CurrentStream;
    const std::int64_t at = rig.engine->channelGetPosition(paused);
    QVERIFY(at > 0);
    rig.send(QStringLiteral("IDC_FS_Play"));
    QCOMPARE(rig.state.CurrentStream, paused);
    QCOMPARE(rig.playing(), QStringLiteral("plays 1"));
    QCOMPARE(rig.engine->channelGetPosition(paused), at);
}

void TestDispatcher::extractWithATickedRowOpensTheRipWindow() {
    Rig rig;
    rig.ui.lsTracks->topLevelItem(7)->setCheckState(0, Qt::Checked);
    rig.state.StopRequested = true;
    rig.send(QStringLiteral("IDC_FS_ExtractBtn"));
    QCOMPARE(rig.window.calls, QStringList({"rip"}));
    QVERIFY(!rig.state.StopRequested);
    QCOMPARE(rig.playing(), QStringLiteral("stopped"));
    QVERIFY(rig.boxes.shown().empty());
}

void TestDispatcher::wmaWithoutRatesRefusesToRip() {
    Rig rig;
    rig.ui.lsTracks->topLevelItem(0)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[2]->setChecked(true);  // WMA, and the list is empty
    rig.send(QStringLiteral("IDC_FS_ExtractBtn"));
    QCOMPARE(rig.effects(), QStringLiteral("box No WMA Encoder | stopped | row 5"));
    QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Warning);

    // With a rate to choose, the same command rips.
    rig.ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("128 Kbps"), 128000);
    rig.ui.cmbWMAEncodingBitrate->setCurrentIndex(0);
    rig.send(QStringLiteral("IDC_FS_ExtractBtn"));
    QCOMPARE(rig.window.calls, QStringList({"rip"}));
}

void TestDispatcher::applyThatCannotSaveSaysSo() {
    Rig rig;
    rig.window.saves = false;
    rig.send(QStringLiteral("IDC_FS_Apply"));
    QCOMPARE(rig.boxes.shown().size(), 1u);
    QCOMPARE(rig.boxes.shown().front().title, QStringLiteral("Settings Not Saved"));
    QCOMPARE(rig.boxes.shown().front().text,
             QStringLiteral("The settings could not be saved.\nThe store is read-only."));
    QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Error);
}

QTEST_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
