/*
 * Drives CommandDispatcher with the command strings of the player's face and checks what each does
 * to the tracks, drive door, panels, message boxes and movie variables. The tests send a command
 * through Flash_FSCommand to a rig of fake drives, a hand-advanced clock and a recording window,
 * then compare one line of text that sums up the resulting state. Tracks are told apart by their
 * length alone, so the discs must be built with discOf for that line to name the right track. Rig
 * starts with a disc loaded and a track playing, while LoadRig leaves loading to the test, so that
 * the different ways of filling the list can be compared. Each test row builds its own rig, so no
 * state passes from one to the next.
 */
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "cdrig.h"
#include "dispatcher.h"
#include "drives.h"
#include "frontendwindow.h"
#include "playback.h"
#include "positiontick.h"
#include "tracklist.h"

using namespace Qt::Literals::StringLiterals;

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
    void afterALoadTheButtonsAct_data();
    void afterALoadTheButtonsAct();
    void aFreedEngineStartsForEveryButton_data();
    void aFreedEngineStartsForEveryButton();
    void playStartsTheEngineEvenWithNothingToPlay();
    void nextDuringPlayLeavesOnlyTheNewTrackAudible();
    void lockToggleWritesTheVariablesBeforeTheDoor();
    void aLockTheDriveRefusedIsPutRightByTheTick();
    void trayStaysShutWhileLocked();
    void playResumesAPausedTrack();
    void extractWithATickedRowOpensTheRipWindow();
    void wmaWithoutRatesRefusesToRip();
    void applyThatCannotSaveSaysSo();
    void panelsShowOneAtATime_data();
    void panelsShowOneAtATime();
    void showingTheTracksAsksBeforeDroppingChanges_data();
    void showingTheTracksAsksBeforeDroppingChanges();
};

namespace {

// The window's own actions, recorded.
struct FakeWindow : FrontEndWindow {
    // One log for everything the window is asked to do, in order of arrival. A test may add its
    // own entries, as showingTheTracksAsksBeforeDroppingChanges does with box titles, to check the
    // order between window calls and boxes.
    QStringList calls;
    void unload() override { calls << QStringLiteral("unload"); }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void dragWindow() override { calls << QStringLiteral("drag"); }
    void openHelp() override { calls << QStringLiteral("help"); }
    void loadSettings() override { calls << QStringLiteral("loadSettings"); }
    // The problem text is written only on failure, so a caller must pass a valid pointer and may
    // read it only after a false return.
    bool saveSettings(QString* problem) override {
        calls << QStringLiteral("saveSettings");
        if (!saves)
            *problem = QStringLiteral("The store is read-only.");
        return saves;
    }
    bool saves = true;
    bool settingsChanged() const override { return changed; }
    bool changed = false;
    void showRipWindow() override { calls << QStringLiteral("rip"); }
};

// Rows are counted from 1 and tracks from 0, so with 12 rows the last one is "row 12" and plays
// track 11.
constexpr int kRows = 12;

// Which track the current stream plays and in what state, or "stopped". Tracks are made
// 1500 + track sectors long, so a stream's length tells its track.
QString playingOn(CdRig& rig) {
    // The state is asked first, because a stopped or freed stream has no length worth reading.
    const int state = rig.engine->channelIsActive(rig.state.CurrentStream);
    if (state == ChannelStopped)
        return QStringLiteral("stopped");
    // An audio sector holds 2352 bytes. A stream of 3539760 bytes is 1505 sectors long, and 1505 -
    // 1500 gives track 5.
    const auto track = (rig.engine->streamGetLength(rig.state.CurrentStream) / 2352) - 1500;
    return QStringLiteral("%1 %2")
        .arg(state == ChannelPaused ? u"paused"_s : u"plays"_s)
        .arg(track);
}

QString selectedRowOf(const CdRig& rig) {
    return QStringLiteral("row %1").arg(SelectedRow(*rig.ui.lsTracks));
}

// The lengths differ by one sector from track to track: discOf(4) gives 1500, 1501, 1502 and 1503.
// playingOn subtracts the same 1500, so the two must change together.
std::vector<int> discOf(int tracks) {
    std::vector<int> sectors;
    for (int track = 0; track < tracks; ++track)
        sectors.push_back(1500 + track);
    return sectors;
}

// Twelve tracks of different lengths, so a stream's length tells its track; row 5 is
// selected and track 1 plays; the drive panel is on show, so every other panel command has
// something to change.
struct Rig : CdRig {
    // Declared before the dispatcher, which is given a reference to it: members are built in the
    // order of their declaration.
    FakeWindow window;
    CommandDispatcher dispatcher{ctx(), window};

    Rig() {
        drive().insertAudioDisc(discOf(kRows));
        LoadTrackList(ctx());
        // Index 4 is row 5. The selected row and the playing track 1 differ on purpose, so a
        // result shows whether a command went by the selection or by what was playing.
        ui.lsTracks->setCurrentItem(ui.lsTracks->topLevelItem(4));
        PlayTrack(ctx(), 1);
        // Hiding first and then asking for the drive panel leaves frCDInfo as the one panel on
        // show, the state that effects() leaves unmentioned.
        send(QStringLiteral("IDC_FS_Hide"));
        send(QStringLiteral("IDC_FS_CD Drive"));
        // Drops the variable writes made by the set-up, so that effects() reports those of the
        // tested command alone.
        movie.clear();
    }

    // The panels not hidden, and whether the last of them lies over the others.
    QString panels() {
        QStringList shown;
        QWidget* top = nullptr;
        // Qt keeps child widgets in stacking order, and raising one moves it to the end of the
        // list. The last panel met in this loop is therefore the one in front.
        for (QObject* child : window_()->children()) {
            auto* panel = qobject_cast<QWidget*>(child);
            if (panel == ui.frMain || panel == ui.frCDInfo || panel == ui.frFileFormat ||
                panel == ui.frGeneralOptions) {
                top = panel;
                // isHidden() reports whether the panel itself was hidden, so the answer does not
                // depend on the top window being on screen.
                if (!panel->isHidden())
                    shown << panel->objectName();
            }
        }
        if (shown.isEmpty())
            return QStringLiteral("none");
        QString text = shown.join(u',');
        // A name in the list means that top was set in the loop. If the frontmost panel is hidden
        // while another shows, the text gets a suffix such as "frMain beneath frCDInfo", which no
        // expected value contains.
        if (top->isHidden())
            text += QStringLiteral(" beneath ") + top->objectName();
        return text;
    }

    void send(const QString& command, const QString& args = QString()) {
        dispatcher.Flash_FSCommand(command, args);
    }

    QString playing() { return playingOn(*this); }

    // Everything a command may have done, in one line.
    QString effects() {
        // The parts come in a fixed order by kind, not in the order they happened, and a part with
        // nothing to report is left out. Playback and row are always there, so an idle command
        // gives just "plays 1 | row 5".
        QStringList parts;
        if (!window.calls.isEmpty())
            parts << u"window "_s + window.calls.join(u',');
        const QString shown = panels();
        // The drive panel is where Rig starts, so it is named only when a command has changed what
        // is on show.
        if (shown != QLatin1String("frCDInfo"))
            parts << u"panels "_s + shown;
        for (const MessageBox& box : boxes.shown())
            parts << u"box "_s + box.title;
        for (const auto& [name, value] : movie.writes())
            parts << name + u'=' + value;
        if (drive().doorIsLocked())
            parts << QStringLiteral("locked");
        if (drive().doorIsOpen())
            parts << QStringLiteral("open");
        parts << playing();
        const QList<QTreeWidgetItem*> selected = ui.lsTracks->selectedItems();
        // Row 0 stands for no selection; otherwise the 0-based index is raised by one.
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
    // The state Rig sets up, as effects() words it. Rows that end in it also claim that the
    // command left playback and selection alone.
    const QString untouched = QStringLiteral("plays 1 | row 5");
    QTest::newRow("drag") << u"IDC_FS_Drag"_s << u""_s << u"window drag | "_s + untouched;
    QTest::newRow("close") << u"IDC_FS_Close"_s << u""_s << u"window unload | "_s + untouched;
    QTest::newRow("minimize") << u"IDC_FS_Minimize"_s << u""_s
                              << u"window minimize | "_s + untouched;
    QTest::newRow("help") << u"IDC_FS_Help"_s << u""_s << u"window help | "_s + untouched;
    QTest::newRow("show extract") << u"IDC_FS_ShowExtract"_s << u""_s
                                  << u"window loadSettings | panels frMain | "_s + untouched;
    QTest::newRow("hide") << u"IDC_FS_Hide"_s << u""_s << u"panels none | "_s + untouched;
    QTest::newRow("extract hides, starts nothing")
        << u"IDC_FS_Extract"_s << u""_s << u"panels none | "_s + untouched;
    QTest::newRow("show settings")
        << u"IDC_FS_ShowSettings"_s << u""_s << u"panels frGeneralOptions | "_s + untouched;
    QTest::newRow("general") << u"IDC_FS_General"_s << u""_s
                             << u"panels frGeneralOptions | "_s + untouched;
    QTest::newRow("CD drive, already on show") << u"IDC_FS_CD Drive"_s << u""_s << untouched;
    QTest::newRow("output format")
        << u"IDC_FS_output format"_s << u""_s << u"panels frFileFormat | "_s + untouched;
    // All three spellings are the same toggle. The drive starts unlocked, so even the two unlock
    // spellings end with it locked.
    for (const char* lock : {"IDC_FS_lock", "IDC_FS_Unlock", "IDC_FS_unlock"})
        QTest::newRow(lock) << lock << u""_s
                            << u"_root.lock=1 | _root.lockFlag=1 | locked | "_s + untouched;
    // Playback stops even though the rip is then refused for want of a ticked row.
    QTest::newRow("extract button, nothing ticked")
        << u"IDC_FS_ExtractBtn"_s << u""_s << u"box No Tracks Selected | stopped | row 5"_s;
    QTest::newRow("begin") << u"IDC_FS_Begin"_s << u""_s << u"plays 0 | row 1"_s;
    QTest::newRow("end") << u"IDC_FS_End"_s << u""_s << u"plays 11 | row 12"_s;
    // Track 1 is playing but row 5 is selected, so Play goes by the selection and starts track 4.
    // A paused track is treated differently, see playResumesAPausedTrack.
    QTest::newRow("play: the selected row's track")
        << u"IDC_FS_Play"_s << u""_s << u"plays 4 | row 5"_s;
    QTest::newRow("stop") << u"IDC_FS_Stop"_s << u""_s << u"stopped | row 5"_s;
    QTest::newRow("pause") << u"IDC_FS_Pause"_s << u""_s << u"paused 1 | row 5"_s;
    // The step is taken from the selected row, not from the playing track: row 5 leads to row 6
    // and track 5, where a step from track 1 would give track 2.
    QTest::newRow("next") << u"IDC_FS_Next"_s << u""_s << u"plays 5 | row 6"_s;
    QTest::newRow("previous") << u"IDC_FS_Previous"_s << u""_s << u"plays 3 | row 4"_s;
    // Opening the tray also empties the track list, hence row 0, and tells the face through eight
    // variables.
    QTest::newRow("tray") << u"IDC_FS_OpenFiles"_s << u""_s
                          << u"_root.PlayEnabled=0 | _root.PreviousEnabled=0 | "
                             "_root.NextEnabled=0 | _root.BeginEnabled=0 | _root.EndEnabled=0 | "
                             "_root.StopEnabled=0 | _root.PauseEnabled=0 | "
                             "_root.ChangeStatus=1 | open | stopped | row 0"_s;
    QTest::newRow("settings") << u"IDC_FS_Settings"_s << u""_s
                              << u"window loadSettings | "_s + untouched;
    QTest::newRow("apply") << u"IDC_FS_Apply"_s << u""_s
                           << u"window saveSettings | box Done | "_s + untouched;
    QTest::newRow("an argument changes nothing")
        << u"IDC_FS_Next"_s << u"IDC_FS_Previous"_s << u"plays 5 | row 6"_s;
    // Commands are matched exactly, including case and blanks. These near misses must leave
    // everything as it was.
    QTest::newRow("lower-case play is no command") << u"IDC_FS_play"_s << u""_s << untouched;
    QTest::newRow("capital Lock is no command") << u"IDC_FS_Lock"_s << u""_s << untouched;
    QTest::newRow("trailing blank") << u"IDC_FS_Stop "_s << u""_s << untouched;
    QTest::newRow("empty") << u""_s << u""_s << untouched;
}

void TestDispatcher::commands() {
    QFETCH(QString, command);
    QFETCH(QString, args);
    QFETCH(QString, effects);
    Rig rig;
    rig.send(command, args);
    // Comparing the whole state, not just the expected change, makes an unwanted side effect fail
    // the row too.
    QCOMPARE(rig.effects(), effects);
    // effects() carries only the titles of the boxes, so text and icon are checked here for the
    // two commands in the table that show one.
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
    QTest::newRow("next on the last row") << 12 << u"IDC_FS_Next"_s << u"plays 0 | row 1"_s;
    QTest::newRow("previous on the first row")
        << 1 << u"IDC_FS_Previous"_s << u"plays 11 | row 12"_s;
}

void TestDispatcher::movingWraps() {
    QFETCH(int, row);
    QFETCH(QString, command);
    QFETCH(QString, effects);
    Rig rig;
    // In the tree widget, making an item current also selects it, and the selection is what Next
    // and Previous start from. Row 12 is index 11.
    rig.ui.lsTracks->setCurrentItem(rig.ui.lsTracks->topLevelItem(row - 1));
    rig.send(command);
    QCOMPARE(rig.effects(), effects);
}

// First and Last need no selection (see afterALoadTheButtonsAct); the others move from it.
void TestDispatcher::withNothingSelectedMovingDoesNothing_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("emptyList");
    for (const char* command : {"IDC_FS_Play", "IDC_FS_Next", "IDC_FS_Previous"})
        QTest::addRow("%s, no selection", command) << command << false;
    for (const char* command :
         {"IDC_FS_Play", "IDC_FS_Begin", "IDC_FS_End", "IDC_FS_Next", "IDC_FS_Previous"})
        QTest::addRow("%s, empty list", command) << command << true;
}

void TestDispatcher::withNothingSelectedMovingDoesNothing() {
    QFETCH(QString, command);
    QFETCH(bool, emptyList);
    Rig rig;
    // clearSelection() leaves the current item in place, so these rows also check that the
    // commands go by the selection and not by the current item. clear() removes the rows
    // altogether.
    if (emptyList)
        rig.ui.lsTracks->clear();
    else
        rig.ui.lsTracks->clearSelection();
    rig.send(command);
    // Track 1 goes on playing: a command without a row to act on must not stop what is heard, nor
    // raise a box.
    QCOMPARE(rig.playing(), QStringLiteral("plays 1"));
    QVERIFY(rig.boxes.shown().empty());
}

namespace {

// Two drives lettered D and E, the list wired as the window wires it, nothing loaded yet.
struct LoadRig : CdRig {
    FakeWindow window;
    CommandDispatcher dispatcher{ctx(), window};
    PositionTick tick{ctx(), nullptr};

    LoadRig() : CdRig(2) {
        // The playback timer must not fire by itself, or a tick could load the disc before the
        // test does. The disc inserted case calls the tick directly instead.
        tick.tmrPlaybackPosition->stop();  // ticks by hand
        // Connected before startUp() fills the list and picks a drive, so that the handler sees
        // those changes as it would in the window.
        ConnectDriveList(ctx(), &owner);
    }
    // Called by the test after it has put its discs in or opened a door, since the first load
    // happens here.
    void startUp() {
        FillDriveList(*engine, *ui.cmbCDDrives);
        ui.cmbCDDrives->setCurrentIndex(0);
    }
    void send(const char* command) {
        dispatcher.Flash_FSCommand(QLatin1String(command), QString());
    }
    // As the last member it is destroyed first, while the dispatcher, the window and the controls
    // of the base still exist.
    QObject owner;  // of the drive list's connections
};

constexpr int kLoadRows = 4;

}  // namespace

// Every load that lists tracks leaves a row for the face's play buttons to act on.
void TestDispatcher::afterALoadTheButtonsAct_data() {
    QTest::addColumn<QString>("load");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("effects");
    const QStringList listing = {u"start-up"_s, u"drive changed"_s, u"tray closed"_s,
                                 u"disc inserted"_s, u"CD-TEXT disc"_s};
    // These results hold only if the load has left row 1 selected: Next goes on to row 2, and
    // Previous wraps round to row 4, the last of the four.
    const QList<QPair<const char*, QString>> onTheFirstRow = {
        {"IDC_FS_Play", u"plays 0 | row 1"_s},     {"IDC_FS_Begin", u"plays 0 | row 1"_s},
        {"IDC_FS_End", u"plays 3 | row 4"_s},      {"IDC_FS_Next", u"plays 1 | row 2"_s},
        {"IDC_FS_Previous", u"plays 3 | row 4"_s},
    };
    // Five ways to load times five commands make 25 rows, with names such as "tray closed,
    // IDC_FS_Next".
    for (const QString& load : listing) {
        for (const auto& [command, effects] : onTheFirstRow)
            QTest::addRow("%s, %s", qPrintable(load), command) << load << command << effects;
    }
    // Nothing has been played yet, so the three commands that need a selection leave the player
    // stopped at row 0. Begin and End pick their own row and still play.
    const QList<QPair<const char*, QString>> withoutSelection = {
        {"IDC_FS_Play", u"stopped | row 0"_s},     {"IDC_FS_Begin", u"plays 0 | row 1"_s},
        {"IDC_FS_End", u"plays 3 | row 4"_s},      {"IDC_FS_Next", u"stopped | row 0"_s},
        {"IDC_FS_Previous", u"stopped | row 0"_s},
    };
    for (const auto& [command, effects] : withoutSelection)
        QTest::addRow("selection cleared, %s", command)
            << u"selection cleared"_s << command << effects;
    for (const char* command :
         {"IDC_FS_Play", "IDC_FS_Begin", "IDC_FS_End", "IDC_FS_Next", "IDC_FS_Previous"})
        QTest::addRow("no disc, %s", command) << u"no disc"_s << command << u"stopped | row 0"_s;
}

void TestDispatcher::afterALoadTheButtonsAct() {
    QFETCH(QString, load);
    QFETCH(QString, command);
    QFETCH(QString, effects);
    LoadRig rig;
    FakeDrive& first = *rig.drives[0];
    if (load == QLatin1String("drive changed")) {
        // Only the second drive holds a disc. The empty list after start-up proves that the tracks
        // come from the change of drive.
        rig.drives[1]->insertAudioDisc(discOf(kLoadRows));
        rig.startUp();
        QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 0);
        rig.ui.cmbCDDrives->setCurrentIndex(1);
    } else if (load == QLatin1String("tray closed")) {
        first.insertAudioDisc(discOf(kLoadRows));
        rig.startUp();
        // The first send opens the tray and empties the list; the second closes it on the same
        // disc, which has to be listed anew.
        rig.send("IDC_FS_OpenFiles");
        QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 0);
        rig.send("IDC_FS_OpenFiles");
    } else if (load == QLatin1String("disc inserted")) {
        // The door is worked on the drive itself, behind the dispatcher's back, so the program can
        // learn of the new disc only from the tick called below.
        QVERIFY(first.door(DoorOpen) == EngineError::Ok);
        rig.startUp();
        first.insertAudioDisc(discOf(kLoadRows));
        QVERIFY(first.door(DoorClose) == EngineError::Ok);
        rig.tick.tmrPlaybackPosition_Timer();
    } else if (load == QLatin1String("no disc")) {
        rig.startUp();
    } else {
        first.insertAudioDisc(discOf(kLoadRows));
        // The CD-TEXT must be in the drive before startUp(), which reads the disc. It is a run of
        // zero-terminated entries closed by an extra zero, and QByteArrayLiteral keeps the
        // embedded zeros.
        if (load == QLatin1String("CD-TEXT disc"))
            first.setCdText(QByteArrayLiteral("TITLE0=Blue\0PERFORMER0=Ann\0\0"));
        rig.startUp();
        if (load == QLatin1String("selection cleared"))
            rig.ui.lsTracks->clearSelection();
    }
    // Every way of loading but "no disc" must list the four tracks, also when the selection was
    // cleared afterwards.
    const bool listed = load != QLatin1String("no disc");
    QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), listed ? kLoadRows : 0);
    // A load selects a row but must not tick it, as ticks are what the extract button goes by.
    for (int row = 0; row < rig.ui.lsTracks->topLevelItemCount(); ++row)
        QCOMPARE(rig.ui.lsTracks->topLevelItem(row)->checkState(0), Qt::Unchecked);

    rig.send(qPrintable(command));
    QCOMPARE(playingOn(rig) + u" | "_s + selectedRowOf(rig), effects);
    QVERIFY(rig.boxes.shown().empty());
}

// A rip through an outside encoder leaves the engine freed: each button that plays a track
// starts it again.
void TestDispatcher::aFreedEngineStartsForEveryButton_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("effects");
    QTest::newRow("play") << u"IDC_FS_Play"_s << u"plays 4 | row 5"_s;
    QTest::newRow("begin") << u"IDC_FS_Begin"_s << u"plays 0 | row 1"_s;
    QTest::newRow("end") << u"IDC_FS_End"_s << u"plays 11 | row 12"_s;
    QTest::newRow("next") << u"IDC_FS_Next"_s << u"plays 5 | row 6"_s;
    QTest::newRow("previous") << u"IDC_FS_Previous"_s << u"plays 3 | row 4"_s;
}

void TestDispatcher::aFreedEngineStartsForEveryButton() {
    QFETCH(QString, command);
    QFETCH(QString, effects);
    Rig rig;
    // Freeing the engine also closes the sound clock. The check below makes sure of that, as
    // otherwise the test could pass without a restart.
    QVERIFY(rig.engine->free());
    QVERIFY(!rig.clock->isOpen());
    rig.send(command);
    QVERIFY(rig.clock->isOpen());
    // The results are the same as in commands_data, where the engine was running: the selection
    // survives the freeing, and the restart shows no box.
    QCOMPARE(rig.effects(), effects);
}

// Play tries the sound device again each time, whether or not there is a track to play.
void TestDispatcher::playStartsTheEngineEvenWithNothingToPlay() {
    Rig rig;
    QVERIFY(rig.engine->free());
    // With the list empty there is no track to start, so an open clock afterwards can only come
    // from Play starting the engine.
    rig.ui.lsTracks->clear();
    rig.send(QStringLiteral("IDC_FS_Play"));
    QVERIFY(rig.clock->isOpen());
    QCOMPARE(rig.playing(), QStringLiteral("stopped"));
}

void TestDispatcher::nextDuringPlayLeavesOnlyTheNewTrackAudible() {
    Rig rig;
    // Kept because Next replaces CurrentStream, and the old stream is to be checked after that.
    const Handle before = rig.state.CurrentStream;
    rig.clock->advance(200);
    rig.send(QStringLiteral("IDC_FS_Next"));
    QCOMPARE(rig.engine->channelIsActive(before), int(ChannelStopped));
    // Throws away the 200 ms of track 1 recorded so far, so the comparison starts at the first
    // sample after Next.
    rig.clock->clearRecording();
    rig.clock->advance(10);
    const std::vector<std::int16_t>& heard = rig.clock->recorded();
    // At 44100 Hz, 10 ms are 441 frames of two 16-bit samples: 882 samples or 1764 bytes. The size
    // is checked first because the comparison reads that many bytes straight from the buffer.
    QVERIFY(heard.size() >= 2 * 441);
    // The first 10 ms heard are the first 10 ms of track 5, alone and at full volume.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(heard.data()), 441 * 4),
             rig.drive().expectedData(5, 0, 441 * 4));
}

void TestDispatcher::lockToggleWritesTheVariablesBeforeTheDoor() {
    Rig rig;
    // Starting from a locked door lets the two toggles below cover both directions, first
    // unlocking and then locking.
    QVERIFY(rig.engine->cdDoor(0, DoorLock));

    // Each write, with the door's lock state at that moment.
    struct Watching : MovieVariables {
        FakeDrive* drive = nullptr;
        QStringList seen;
        void SetVariable(const QString& name, const QString& value) override {
            seen << name + u'=' + value +
                        (drive->doorIsLocked() ? u" (locked)"_s : u" (unlocked)"_s);
        }
    } watching;
    // Must be set before the first command, since SetVariable reads the door through this pointer.
    watching.drive = &rig.drive();
    // The rig's own context writes to its movie, so a second one is put together with the watching
    // variables in that place. Engine, boxes, controls and state are shared with the rig.
    FrmMainContext context{*rig.engine, rig.boxes, watching, rig.ui, rig.state};
    FakeWindow window;
    CommandDispatcher dispatcher(context, window);

    dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_lock"), QString());
    QVERIFY(!rig.drive().doorIsLocked());
    dispatcher.Flash_FSCommand(QStringLiteral("IDC_FS_lock"), QString());
    QVERIFY(rig.drive().doorIsLocked());
    // The first toggle writes lock=0 while the door is still locked, and the second writes lock=1
    // while it is still unlocked, so both writes come before the door is moved. lockFlag is 1 both
    // times and does not tell the direction.
    QCOMPARE(watching.seen,
             QStringList({u"_root.lock=0 (locked)"_s, u"_root.lockFlag=1 (locked)"_s,
                          u"_root.lock=1 (unlocked)"_s, u"_root.lockFlag=1 (unlocked)"_s}));
}

// The face shows the lock the toggle asked for; a drive that refuses it is shown as it is by
// the next tick, and a lock that took needs no second word.
void TestDispatcher::aLockTheDriveRefusedIsPutRightByTheTick() {
    Rig rig;
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    rig.send(QStringLiteral("IDC_FS_lock"));
    QVERIFY(rig.drive().doorIsLocked());
    // Clears what the toggle itself wrote, so that a write found next must come from the tick.
    // None is expected, as face and drive agree.
    rig.movie.clear();
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.movie.writes().size(), 0u);
    // Unlocks while the drive still obeys, so that the refused lock below starts from an open
    // lock.
    rig.send(QStringLiteral("IDC_FS_lock"));
    QVERIFY(!rig.drive().doorIsLocked());

    CdInfo info;
    info.size = sizeof(CdInfo);
    info.canopen = 1;
    info.canlock = 0;  // the drive refuses every lock
    rig.drive().setInfo(info);
    rig.send(QStringLiteral("IDC_FS_lock"));
    QVERIFY(!rig.drive().doorIsLocked());
    // The refused toggle has told the face that the drive is locked. Once that write is cleared,
    // the lock=0 found below is the tick's correction.
    rig.movie.clear();
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.effects(), QStringLiteral("_root.lock=0 | _root.lockFlag=1 | plays 1 | row 5"));
}

void TestDispatcher::trayStaysShutWhileLocked() {
    Rig rig;
    // The lock is set through the engine and not by a command, so no variable writes appear in
    // effects().
    QVERIFY(rig.engine->cdDoor(0, DoorLock));
    rig.send(QStringLiteral("IDC_FS_OpenFiles"));
    // The command is dropped quietly: no box, no variable written, and the track plays on.
    QCOMPARE(rig.effects(), QStringLiteral("locked | plays 1 | row 5"));
}

void TestDispatcher::playResumesAPausedTrack() {
    Rig rig;
    // Moves the track off its start, since at position 0 a resumed track could not be told from a
    // restarted one.
    rig.clock->advance(500);
    rig.send(QStringLiteral("IDC_FS_Pause"));
    const Handle paused = rig.state.CurrentStream;
    const std::int64_t at = rig.engine->channelGetPosition(paused);
    QVERIFY(at > 0);
    rig.send(QStringLiteral("IDC_FS_Play"));
    // Row 5 is selected, yet the paused track 1 goes on in the same stream: resuming comes before
    // the selection.
    QCOMPARE(rig.state.CurrentStream, paused);
    QCOMPARE(rig.playing(), QStringLiteral("plays 1"));
    // The clock has not been advanced since the pause, so the position must match exactly.
    QCOMPARE(rig.engine->channelGetPosition(paused), at);
}

void TestDispatcher::extractWithATickedRowOpensTheRipWindow() {
    Rig rig;
    // The ticked row 8 is not the selected row 5; the tick alone is enough for a rip.
    rig.ui.lsTracks->topLevelItem(7)->setCheckState(0, Qt::Checked);
    // Stands for a stop left over from an earlier rip. The command has to clear it before the rip
    // window opens, or the new rip would start with a stop already requested.
    rig.state.StopRequested = true;
    rig.send(QStringLiteral("IDC_FS_ExtractBtn"));
    QCOMPARE(rig.window.calls, QStringList({u"rip"_s}));
    QVERIFY(!rig.state.StopRequested);
    QCOMPARE(rig.playing(), QStringLiteral("stopped"));
    QVERIFY(rig.boxes.shown().empty());
}

void TestDispatcher::wmaWithoutRatesRefusesToRip() {
    Rig rig;
    rig.ui.lsTracks->topLevelItem(0)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[2]->setChecked(true);  // WMA, and the list is empty
    rig.send(QStringLiteral("IDC_FS_ExtractBtn"));
    // A row is ticked, so the refusal is about the missing rate. As with nothing ticked, playback
    // has stopped by then, and the window is not asked to rip.
    QCOMPARE(rig.effects(), QStringLiteral("box No WMA Encoder | stopped | row 5"));
    QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Warning);

    // With a rate to choose, the same command rips.
    rig.ui.cmbWMAEncodingBitrate->addItem(QStringLiteral("128 Kbps"), 128000);
    rig.ui.cmbWMAEncodingBitrate->setCurrentIndex(0);
    rig.send(QStringLiteral("IDC_FS_ExtractBtn"));
    // A single entry also shows that the refused first try never reached the window.
    QCOMPARE(rig.window.calls, QStringList({u"rip"_s}));
}

void TestDispatcher::applyThatCannotSaveSaysSo() {
    Rig rig;
    rig.window.saves = false;
    rig.send(QStringLiteral("IDC_FS_Apply"));
    QCOMPARE(rig.boxes.shown().size(), 1u);
    QCOMPARE(rig.boxes.shown().front().title, QStringLiteral("Settings Not Saved"));
    // The second line is the problem text that saveSettings handed back, passed on unchanged.
    QCOMPARE(rig.boxes.shown().front().text,
             QStringLiteral("The settings could not be saved.\nThe store is read-only."));
    QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Error);
}

// Every panel command after every other: the panel asked for is the one on show, in front,
// and nothing of the panels it covers is left to see or reach.
void TestDispatcher::panelsShowOneAtATime_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    const std::pair<const char*, const char*> commands[] = {
        {"IDC_FS_ShowExtract", "frMain"},
        {"IDC_FS_ShowSettings", "frGeneralOptions"},
        {"IDC_FS_General", "frGeneralOptions"},
        {"IDC_FS_CD Drive", "frCDInfo"},
        {"IDC_FS_output format", "frFileFormat"},
        {"IDC_FS_Hide", "none"},
        {"IDC_FS_Extract", "none"},
    };
    // Seven commands against seven make 49 pairs, among them each command after itself, so asking
    // for a panel already on show is covered too.
    for (const auto& [before, unused] : commands) {
        for (const auto& [command, shown] : commands)
            QTest::addRow("%s, then %s", before, command) << before << command << shown;
    }
}

void TestDispatcher::panelsShowOneAtATime() {
    QFETCH(QString, before);
    QFETCH(QString, command);
    QFETCH(QString, shown);
    Rig rig;
    rig.send(before);
    rig.send(command);
    // panels() must give a single name without a "beneath" part, which means one panel showing and
    // that one in front.
    QCOMPARE(rig.panels(), shown);
}

// Showing the tracks puts the saved settings back; changes not saved are asked about first.
// The window's calls and the boxes, in the order they came.
void TestDispatcher::showingTheTracksAsksBeforeDroppingChanges_data() {
    QTest::addColumn<bool>("changed");
    QTest::addColumn<int>("answer");  // to the question, if asked
    QTest::addColumn<bool>("saves");
    QTest::addColumn<QString>("sequence");
    // Yes is the prepared answer although no question is expected: if one were asked, the box and
    // a save would appear in the sequence.
    QTest::newRow("nothing changed") << false << int(BoxAnswer::Yes) << true << u"loadSettings"_s;
    QTest::newRow("changed, no: the saved settings come back")
        << true << int(BoxAnswer::No) << true << u"box Unsaved Settings,loadSettings"_s;
    QTest::newRow("changed, yes: saved as Apply saves, then shown")
        << true << int(BoxAnswer::Yes) << true
        << u"box Unsaved Settings,saveSettings,box Done,loadSettings"_s;
    // loadSettings is missing here on purpose, since loading after a failed save would overwrite
    // the choices still in the controls.
    QTest::newRow("changed, yes, the store refuses: the choices stay")
        << true << int(BoxAnswer::Yes) << false
        << u"box Unsaved Settings,saveSettings,box Settings Not Saved"_s;
}

void TestDispatcher::showingTheTracksAsksBeforeDroppingChanges() {
    QFETCH(bool, changed);
    QFETCH(int, answer);
    QFETCH(bool, saves);
    QFETCH(QString, sequence);
    Rig rig;
    rig.window.changed = changed;
    rig.window.saves = saves;
    rig.boxes.setNextAnswer(BoxAnswer(answer));
    // Writes each box into the window's log while it is open. This must be set before the command
    // is sent, and it is what puts boxes and window calls into one order.
    rig.boxes.setWhileOpen(
        [&rig](const MessageBox& box) { rig.window.calls << u"box "_s + box.title; });
    rig.send(QStringLiteral("IDC_FS_ShowExtract"));
    QCOMPARE(rig.window.calls.join(u','), sequence);
    // The tracks are shown whatever the answer, and even when the save fails.
    QCOMPARE(rig.panels(), QStringLiteral("frMain"));
    if (changed) {
        // The question is the first box shown; a "Done" or "Settings Not Saved" box can only come
        // after it.
        const MessageBox& question = rig.boxes.shown().front();
        QCOMPARE(question.text, QStringLiteral("Save the changed settings?"));
        QCOMPARE(question.buttons, BoxButtons::YesNo);
        QCOMPARE(question.icon, BoxIcon::Question);
    }
}

QTEST_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
