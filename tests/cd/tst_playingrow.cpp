// What plays is shown: the playing track's row carries a play or pause icon and says so to a
// screen reader, and the face is told "_root.Playing" and "_root.Paused", by every way
// playback starts, pauses, resumes, stops or moves on.

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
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

using namespace velmora;
using namespace Qt::StringLiterals;

class TestPlayingRow : public QObject {
    Q_OBJECT

private slots:
    void everyWayOfPlayingIsShown_data();
    void everyWayOfPlayingIsShown();
    void theMarksDrawAtEveryScale_data();
    void theMarksDrawAtEveryScale();
};

namespace {

struct QuietWindow : FrontEndWindow {
    void unload() override {}
    void minimize() override {}
    void dragWindow() override {}
    void openHelp() override {}
    void loadSettings() override {}
    bool saveSettings(QString*) override { return true; }
    bool settingsChanged() const override { return false; }
    void showRipWindow() override {}
};

// Two drives: drive 0 holds four tracks, the last two 0.2 s long; drive 1 holds two. The
// drive list is wired as the window wires it, drive 0 is listed and its first row selected.
struct Rig : CdRig {
    QObject owner;
    QuietWindow frontEnd;
    CommandDispatcher dispatcher{ctx(), frontEnd};
    PositionTick tick{ctx(), nullptr};

    Rig() : CdRig(2) {
        tick.tmrPlaybackPosition->stop();  // ticks by hand
        drives[0]->insertAudioDisc({1500, 1500, 15, 15});
        drives[1]->insertAudioDisc({1500, 1500});
        ConnectDriveList(ctx(), &owner);
        ConnectPlayback(ctx());
        FillDriveList(*engine, *ui.cmbCDDrives);
        ui.cmbCDDrives->setCurrentIndex(0);
        tick.tmrPlaybackPosition_Timer();
    }

    QTreeWidgetItem* row(int number) { return ui.lsTracks->topLevelItem(number - 1); }

    // Lets `ms` of playing time pass, delivering the engine's notifications as the window's
    // event loop would.
    void play(int ms) {
        for (int done = 0; done < ms; done += 10) {
            clock->advance(10);
            QCoreApplication::processEvents();
        }
    }

    // One step of a case: "dbl:N" double-clicks row N, "sel:N" selects it, "unsel" selects
    // none, "check:N" ticks it, "cmd:TEXT" is a face command (the media keys send the same),
    // "btn:N" the hidden button N, "ms:N" lets playing time pass, "tick" is one tick,
    // "tray" opens the tray with the drive's own button, "breakAt:N" makes the drive's door
    // open while track N plays, "drive:N" picks drive N in the list.
    void step(const QString& step) {
        const QString verb = step.section(u':', 0, 0);
        const QString arg = step.section(u':', 1);
        const int n = arg.toInt();
        if (verb == "dbl"_L1) {
            ui.lsTracks->setCurrentItem(row(n));
            emit ui.lsTracks->itemDoubleClicked(row(n), 0);
        } else if (verb == "sel"_L1) {
            ui.lsTracks->setCurrentItem(row(n));
        } else if (verb == "unsel"_L1) {
            ui.lsTracks->clearSelection();
        } else if (verb == "check"_L1) {
            row(n)->setCheckState(0, Qt::Checked);
        } else if (verb == "cmd"_L1) {
            dispatcher.Flash_FSCommand(arg, QString());
        } else if (verb == "btn"_L1) {
            ui.cmdButton[std::size_t(n)]->click();
        } else if (verb == "ms"_L1) {
            play(n);
        } else if (verb == "tick"_L1) {
            tick.tmrPlaybackPosition_Timer();
        } else if (verb == "tray"_L1) {
            QCOMPARE(drives[0]->door(DoorOpen), EngineError::Ok);
        } else if (verb == "breakAt"_L1) {
            drives[0]->openDoorAtSector(drives[0]->firstSector(n - 1) + 20);
        } else if (verb == "drive"_L1) {
            if (ui.cmbCDDrives->currentIndex() == n)
                emit ui.cmbCDDrives->activated(n);  // picked again: read again
            else
                ui.cmbCDDrives->setCurrentIndex(n);
        } else {
            QFAIL(qPrintable(u"no such step: "_s + step));
        }
    }
};

// What a screen reader is told of each row's first cell.
QStringList descriptions(QTreeWidget& list) {
    // The tree's cells are the rows laid out on show.
    list.window()->show();
    if (!QTest::qWaitForWindowExposed(list.window()))
        return {u"not shown"_s};
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(&list);
    QStringList told;
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        QAccessibleInterface* cell = view->tableInterface()->cellAt(row, 0);
        told << (cell ? cell->text(QAccessible::Description) : u"?"_s);
    }
    return told;
}

}  // namespace

void TestPlayingRow::everyWayOfPlayingIsShown_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("row");            // the marked row, 0 for none
    QTest::addColumn<QString>("described");  // what that row tells a screen reader
    QTest::addColumn<QString>("face");       // _root.Playing and _root.Paused, in that order

    const QString playing = u"Playing"_s;
    const QString paused = u"Paused"_s;
    const QString none;
    QTest::newRow("nothing played yet") << u"tick"_s << 0 << none << u"00"_s;
    QTest::newRow("double click") << u"dbl:2"_s << 2 << playing << u"10"_s;
    QTest::newRow("face Play") << u"sel:3 cmd:IDC_FS_Play"_s << 3 << playing << u"10"_s;
    QTest::newRow("face Pause") << u"cmd:IDC_FS_Play cmd:IDC_FS_Pause tick"_s << 1 << paused
                                << u"01"_s;
    QTest::newRow("face Play resumes")
        << u"cmd:IDC_FS_Play cmd:IDC_FS_Pause tick cmd:IDC_FS_Play tick"_s << 1 << playing
        << u"10"_s;
    QTest::newRow("face Stop") << u"cmd:IDC_FS_Play cmd:IDC_FS_Stop tick"_s << 0 << none << u"00"_s;
    QTest::newRow("face Stop while paused")
        << u"cmd:IDC_FS_Play cmd:IDC_FS_Pause tick cmd:IDC_FS_Stop tick"_s << 0 << none << u"00"_s;
    QTest::newRow("face Next") << u"cmd:IDC_FS_Play cmd:IDC_FS_Next"_s << 2 << playing << u"10"_s;
    QTest::newRow("face Previous wraps") << u"cmd:IDC_FS_Previous"_s << 4 << playing << u"10"_s;
    QTest::newRow("face Last") << u"cmd:IDC_FS_End"_s << 4 << playing << u"10"_s;
    QTest::newRow("face First") << u"dbl:3 cmd:IDC_FS_Begin"_s << 1 << playing << u"10"_s;
    QTest::newRow("Next from a paused track")
        << u"dbl:1 btn:1 cmd:IDC_FS_Next"_s << 2 << playing << u"10"_s;
    QTest::newRow("hidden Pause button") << u"dbl:1 btn:1"_s << 1 << paused << u"01"_s;
    QTest::newRow("hidden Pause button resumes")
        << u"dbl:1 btn:1 btn:1"_s << 1 << playing << u"10"_s;
    QTest::newRow("hidden Stop button") << u"dbl:1 btn:2"_s << 0 << none << u"00"_s;
    QTest::newRow("hidden Open button") << u"dbl:1 btn:5"_s << 0 << none << u"00"_s;
    QTest::newRow("a track's end plays the next") << u"dbl:3 ms:300"_s << 4 << playing << u"10"_s;
    QTest::newRow("the last row's end plays the first")
        << u"dbl:4 ms:300"_s << 1 << playing << u"10"_s;
    QTest::newRow("a track ends with no row selected")
        << u"dbl:4 unsel ms:300"_s << 0 << none << u"00"_s;
    QTest::newRow("a fade-out plays the next")
        << u"dbl:1 btn:8 ms:5300"_s << 2 << playing << u"10"_s;
    QTest::newRow("the tray opened with the drive's button")
        << u"dbl:2 tray tick"_s << 0 << none << u"00"_s;
    QTest::newRow("the tray opened while paused")
        << u"dbl:2 btn:1 tray tick"_s << 0 << none << u"00"_s;
    QTest::newRow("face eject") << u"dbl:2 cmd:IDC_FS_OpenFiles tick"_s << 0 << none << u"00"_s;
    QTest::newRow("the door opened during a read")
        << u"breakAt:2 dbl:2 ms:3000"_s << 0 << none << u"00"_s;
    QTest::newRow("a rip takes the drive")
        << u"dbl:2 check:1 cmd:IDC_FS_ExtractBtn tick"_s << 0 << none << u"00"_s;
    // Choosing another drive leaves the track playing from the first; the other drive's list
    // has no row for it.
    QTest::newRow("another drive chosen") << u"dbl:2 drive:1"_s << 0 << none << u"10"_s;
    QTest::newRow("the drive chosen back") << u"dbl:2 drive:1 drive:0"_s << 2 << playing << u"10"_s;
    QTest::newRow("the drive picked again") << u"dbl:2 drive:0"_s << 2 << playing << u"10"_s;
    QTest::newRow("the drive picked again while paused")
        << u"dbl:2 btn:1 drive:0"_s << 2 << paused << u"01"_s;
    QTest::newRow("another drive's track played") << u"drive:1 dbl:2"_s << 2 << playing << u"10"_s;
}

void TestPlayingRow::everyWayOfPlayingIsShown() {
    QFETCH(QString, steps);
    QFETCH(int, row);
    QFETCH(QString, described);
    QFETCH(QString, face);
    Rig rig;
    rig.movie.clear();
    for (const QString& step : steps.split(u' '))
        rig.step(step);

    QTreeWidget& list = *rig.ui.lsTracks;
    QStringList marks;
    QStringList expectedMarks;
    for (int i = 1; i <= list.topLevelItemCount(); ++i) {
        marks << (rig.row(i)->icon(0).isNull() ? u"-"_s : u"icon"_s);
        expectedMarks << (i == row ? u"icon"_s : u"-"_s);
        QCOMPARE(MarkOfRow(rig.row(i)), i != row                    ? PlayState::Stopped
                                        : described == "Playing"_L1 ? PlayState::Playing
                                                                    : PlayState::Paused);
        // The mark is all that changes: the row's texts are the listing's.
        QCOMPARE(rig.row(i)->text(0), u"Track %1"_s.arg(i, 2, 10, QChar(u'0')));
        QCOMPARE(rig.row(i)->text(1), u"Audio"_s);
    }
    QCOMPARE(marks, expectedMarks);
    QStringList told;
    for (int i = 1; i <= list.topLevelItemCount(); ++i)
        told << (i == row ? described : QString());
    QCOMPARE(descriptions(list), told);

    // Each variable is written only when it changes, so folding the writes gives what the
    // face shows and no write repeats the value before it.
    QString shown = u"00"_s;
    for (const auto& [name, value] : rig.movie.writes()) {
        const int at = name == "_root.Playing"_L1 ? 0 : name == "_root.Paused"_L1 ? 1 : -1;
        if (at < 0)
            continue;
        QVERIFY2(shown.at(at) != value.at(0), qPrintable(name + u" written again with "_s + value));
        shown[at] = value.at(0);
    }
    QCOMPARE(shown, face);

    // A tick more changes nothing: what is shown is already true.
    rig.movie.clear();
    rig.tick.tmrPlaybackPosition_Timer();
    for (const auto& [name, value] : rig.movie.writes())
        QVERIFY2(name != "_root.Playing"_L1 && name != "_root.Paused"_L1,
                 qPrintable(name + u'=' + value));
}

// The marks are shapes drawn at the size and pixel ratio asked for: at twice the scale they
// are the same shapes, not a blur of the small ones and not nothing.
void TestPlayingRow::theMarksDrawAtEveryScale_data() {
    QTest::addColumn<QString>("steps");
    QTest::newRow("play") << u"dbl:1"_s;
    QTest::newRow("pause") << u"dbl:1 btn:1"_s;
}

void TestPlayingRow::theMarksDrawAtEveryScale() {
    QFETCH(QString, steps);
    Rig rig;
    for (const QString& step : steps.split(u' '))
        rig.step(step);
    const QIcon icon = rig.row(1)->icon(0);
    QVERIFY(!icon.isNull());
    const QImage small = icon.pixmap(QSize(16, 16), 1.0).toImage();
    const QImage large = icon.pixmap(QSize(16, 16), 2.0).toImage();
    QCOMPARE(large.size(), QSize(32, 32));
    // Coverage in each 1x pixel: the 2x image's four pixels averaged against the 1x pixel.
    int inked = 0;
    int differing = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int one = qAlpha(small.pixel(x, y));
            const int two =
                (qAlpha(large.pixel(2 * x, 2 * y)) + qAlpha(large.pixel(2 * x + 1, 2 * y)) +
                 qAlpha(large.pixel(2 * x, 2 * y + 1)) +
                 qAlpha(large.pixel(2 * x + 1, 2 * y + 1))) /
                4;
            inked += one > 128 ? 1 : 0;
            differing += std::abs(one - two) > 96 ? 1 : 0;
        }
    }
    QVERIFY2(inked >= 40, qPrintable(QString::number(inked)));
    QVERIFY2(differing <= 12, qPrintable(QString::number(differing)));

    // The list draws it on the row: the mark's colour is found in the row's first cell.
    rig.window.resize(600, 400);
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    const QRect cell = rig.ui.lsTracks->visualItemRect(rig.row(1));
    const QImage grabbed = rig.ui.lsTracks->viewport()->grab(cell).toImage();
    QColor mark;
    for (int y = 0; y < 16 && !mark.isValid(); ++y)
        for (int x = 0; x < 16 && !mark.isValid(); ++x)
            if (qAlpha(small.pixel(x, y)) == 255)
                mark = small.pixelColor(x, y);
    QVERIFY(mark.isValid());
    int found = 0;
    for (int y = 0; y < grabbed.height(); ++y)
        for (int x = 0; x < grabbed.width(); ++x)
            found += grabbed.pixelColor(x, y) == mark ? 1 : 0;
    QVERIFY2(found >= 20, qPrintable(QString::number(found)));
}

QTEST_MAIN(TestPlayingRow)
#include "tst_playingrow.moc"
