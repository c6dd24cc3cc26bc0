#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <cmath>

#include "cdrig.h"
#include "playback.h"
#include "positiontick.h"
#include "tracklist.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestPositionTick : public QObject {
    Q_OBJECT

private slots:
    void volumeLabel_data();
    void volumeLabel();
    void theSoundFollowsWhatTheSliderShows_data();
    void theSoundFollowsWhatTheSliderShows();
    void followsThePlayingStream();
    void repaintsOnlyWhatItChanges();
    void theTimeLabelRoundsSeconds_data();
    void theTimeLabelRoundsSeconds();
    void seeksOnClickAndHoldsWhileTheMouseIsDown();
    void aClickSeeksWhereItPoints();
    void reloadsAnEmptyListOnlyWithTheDoorClosed();
    void aDiscChangedWithTheDrivesButtonIsListed_data();
    void aDiscChangedWithTheDrivesButtonIsListed();
    void doorBoxesFollowTheDrive();
    void theLockIndicatorFollowsTheDrive_data();
    void theLockIndicatorFollowsTheDrive();
    void duringARipTheProgressBarMoves();
};

namespace {

// Moves the virtual clock by `ms` and delivers what the engine posted.
void play(CdRig& rig, int ms) {
    rig.clock->advance(ms);
    QCoreApplication::processEvents();
}

std::uint32_t streamVolume(CdRig& rig) {
    std::uint32_t volume = 0;
    rig.engine->channelGetAttributes(rig.state.CurrentStream, nullptr, &volume, nullptr);
    return volume;
}

int streamPan(CdRig& rig) {
    int pan = 0;
    rig.engine->channelGetAttributes(rig.state.CurrentStream, nullptr, nullptr, &pan);
    return pan;
}

QRect thumbOf(const QSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    if (slider.orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.upsideDown = slider.orientation() == Qt::Horizontal ? slider.invertedAppearance()
                                                               : !slider.invertedAppearance();
    option.subControls = QStyle::SC_All;
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                          &slider);
}

void turnWheel(QSlider& slider, int delta) {
    const QPointF at = thumbOf(slider).center();
    QWheelEvent wheel(at, slider.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider, &wheel);
}

// A point on the groove a quarter of the slider's length from the thumb, `towards` +1 in the
// direction of the slider's larger coordinates (down or right), -1 the other way.
QPoint besideTheThumb(const QSlider& slider, int towards) {
    const QPoint thumb = thumbOf(slider).center();
    if (slider.orientation() == Qt::Vertical)
        return {thumb.x(), thumb.y() + towards * slider.height() / 4};
    return {thumb.x() + towards * slider.width() / 4, thumb.y()};
}

}  // namespace

void TestPositionTick::volumeLabel_data() {
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("label");
    QTest::newRow("-100") << -100 << "Volume : 10";
    QTest::newRow("-55 rounds to even 6") << -55 << "Volume : 6";
    QTest::newRow("-45 rounds to even 4") << -45 << "Volume : 4";
    QTest::newRow("-5 rounds to even 0") << -5 << "Volume : 0";
    QTest::newRow("0") << 0 << "Volume : 0";
}

void TestPositionTick::volumeLabel() {
    QFETCH(int, slider);
    QFETCH(QString, label);
    CdRig rig;
    PositionTick tick(rig.ctx(), nullptr);
    rig.ui.SliderVolume->setValue(slider == -100 ? -99 : -100);
    rig.ui.SliderVolume->setValue(slider);
    QCOMPARE(rig.ui.lblVolume->text(), label);
}

// Whichever way the user moves a slider, the playing track sounds as the slider shows, the
// label says so, and the slider moves the way the user pointed: the volume slider runs from
// loud at the top to silent at the bottom, the balance slider from left to right.
void TestPositionTick::theSoundFollowsWhatTheSliderShows_data() {
    QTest::addColumn<QString>("slider");
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("towards");  // +1 down or right, -1 up or left
    for (const QString& slider : {u"volume"_s, u"balance"_s}) {
        const bool volume = slider == QLatin1String("volume");
        const char* name = volume ? "volume" : "balance";
        QTest::addRow("%s, wheel up", name) << slider << u"wheel up"_s << (volume ? -1 : 1);
        QTest::addRow("%s, wheel down", name) << slider << u"wheel down"_s << (volume ? 1 : -1);
        if (volume) {
            QTest::addRow("volume, Up key") << slider << u"Up key"_s << -1;
            QTest::addRow("volume, Down key") << slider << u"Down key"_s << 1;
            QTest::addRow("volume, Page Up key") << slider << u"Page Up key"_s << -1;
        } else {
            QTest::addRow("balance, Left key") << slider << u"Left key"_s << -1;
            QTest::addRow("balance, Right key") << slider << u"Right key"_s << 1;
        }
        for (int towards : {-1, 1}) {
            QTest::addRow("%s, click beside the thumb, %d", name, towards)
                << slider << u"click beside"_s << towards;
            QTest::addRow("%s, drag, %d", name, towards) << slider << u"drag"_s << towards;
        }
    }
}

void TestPositionTick::theSoundFollowsWhatTheSliderShows() {
    QFETCH(QString, slider);
    QFETCH(QString, way);
    QFETCH(int, towards);
    CdRig rig;
    rig.drive().insertAudioDisc({1500});
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    const bool volume = slider == QLatin1String("volume");
    QSlider& moved = volume ? *rig.ui.SliderVolume : *rig.ui.SliderBalance;
    moved.setValue(volume ? -50 : 0);
    PlayTrack(rig.ctx(), 0);
    const int before = moved.sliderPosition();
    const QPoint thumbBefore = thumbOf(moved).center();

    if (way == QLatin1String("wheel up")) {
        turnWheel(moved, 120);
    } else if (way == QLatin1String("wheel down")) {
        turnWheel(moved, -120);
    } else if (way.endsWith(QLatin1String(" key"))) {
        const Qt::Key key = way == QLatin1String("Up key")        ? Qt::Key_Up
                            : way == QLatin1String("Down key")    ? Qt::Key_Down
                            : way == QLatin1String("Page Up key") ? Qt::Key_PageUp
                            : way == QLatin1String("Left key")    ? Qt::Key_Left
                                                                  : Qt::Key_Right;
        // Ten presses: one step may move the thumb less than a pixel.
        for (int press = 0; press < 10; ++press)
            QTest::keyClick(&moved, key);
    } else if (way == QLatin1String("click beside")) {
        QTest::mouseClick(&moved, Qt::LeftButton, {}, besideTheThumb(moved, towards));
    } else {
        const QPoint from = thumbBefore;
        const QPoint to = besideTheThumb(moved, towards);
        QTest::mousePress(&moved, Qt::LeftButton, {}, from);
        QTest::mouseMove(&moved, (from + to) / 2);
        QTest::mouseMove(&moved, to);
        QTest::mouseRelease(&moved, Qt::LeftButton, {}, to);
    }

    const int shown = moved.sliderPosition();
    QVERIFY2(shown != before, "the slider did not move");
    // The thumb went the way the user pointed.
    const QPoint thumbAfter = thumbOf(moved).center();
    const int travelled = moved.orientation() == Qt::Vertical ? thumbAfter.y() - thumbBefore.y()
                                                              : thumbAfter.x() - thumbBefore.x();
    QVERIFY2(travelled * towards > 0,
             qPrintable(QStringLiteral("the thumb moved by %1").arg(travelled)));
    if (volume) {
        QCOMPARE(int(streamVolume(rig)), -shown);
        // Tenths, a half to the even neighbour.
        QCOMPARE(rig.ui.lblVolume->text(),
                 u"Volume : "_s + QString::number(std::lrint(-shown / 10.0)));
        QCOMPARE(shown < before, towards < 0);  // up is louder
    } else {
        QCOMPARE(streamPan(rig), shown);
        QCOMPARE(rig.ui.lblBalance->text(), QString::number(shown));
    }
}

void TestPositionTick::followsThePlayingStream() {
    CdRig rig;
    rig.drive().insertAudioDisc({300});  // 4 s
    LoadTrackList(rig.ctx());
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();  // ticks by hand

    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.SliderPosition->value(), 0);
    QCOMPARE(rig.ui.lblTrackPosition->text(), QString());

    PlayTrack(rig.ctx(), 0);
    play(rig, 1000);
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.SliderPosition->value(), 2500);
    QCOMPARE(rig.ui.lblTrackPosition->text(), QStringLiteral("00:01 / 00:04"));

    rig.engine->channelStop(rig.state.CurrentStream);
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.SliderPosition->value(), 0);
    QCOMPARE(rig.ui.lblTrackPosition->text(), QString());
}

// Twenty ticks a second while a track plays, yet the slider's handle crosses a pixel only now
// and then and the time label changes once a second: each is repainted exactly when what it
// shows changes, so the window is not composed again for nothing.
void TestPositionTick::repaintsOnlyWhatItChanges() {
    CdRig rig;
    rig.drive().insertAudioDisc({45000});  // 10 minutes
    LoadTrackList(rig.ctx());
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();  // ticks by hand
    rig.ui.frMain->show();
    rig.ui.frMain->raise();  // the panel on show, as the face shows it
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QSlider& slider = *rig.ui.SliderPosition;
    QLabel& label = *rig.ui.lblTrackPosition;
    QVERIFY(slider.isVisible() && label.isVisible());

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } sliderPaints, labelPaints;
    slider.installEventFilter(&sliderPaints);
    label.installEventFilter(&labelPaints);

    PlayTrack(rig.ctx(), 0);
    int handleMoves = 0;
    int textChanges = 0;
    for (int i = 0; i < 400; ++i) {  // 20 s
        const QRect handle = thumbOf(slider);
        const QString text = label.text();
        const int sliderBefore = sliderPaints.paints;
        const int labelBefore = labelPaints.paints;
        play(rig, 50);
        tick.tmrPlaybackPosition_Timer();
        QCoreApplication::processEvents();
        const bool moved = thumbOf(slider) != handle;
        const bool changed = label.text() != text;
        handleMoves += moved;
        textChanges += changed;
        QVERIFY2((sliderPaints.paints > sliderBefore) == moved,
                 qPrintable(u"tick %1: handle moved %2, slider painted %3"_s.arg(i).arg(moved).arg(
                     sliderPaints.paints - sliderBefore)));
        QVERIFY2((labelPaints.paints > labelBefore) == changed,
                 qPrintable(u"tick %1: text changed %2, label painted %3"_s.arg(i).arg(changed).arg(
                     labelPaints.paints - labelBefore)));
    }
    // The slider's value moved at nearly every tick; its handle far less often.
    QVERIFY2(handleMoves >= 5 && handleMoves <= 40, qPrintable(QString::number(handleMoves)));
    QCOMPARE(textChanges, 21);  // from empty to 00:00, then once a second
    // The value itself still follows the stream.
    const double share = double(rig.engine->channelGetPosition(rig.state.CurrentStream)) /
                         double(rig.engine->streamGetLength(rig.state.CurrentStream));
    QVERIFY2(std::abs(slider.value() - share * 10000) <= 1, qPrintable(QString::number(share)));
}

// Seconds heard and the track's length are each rounded to the nearest second, a half to the
// even neighbour: a 4.6 s track reads 00:05, never 00:04.
void TestPositionTick::theTimeLabelRoundsSeconds_data() {
    QTest::addColumn<int>("playedMs");
    QTest::addColumn<QString>("label");
    QTest::newRow("1.4 s") << 1400 << "00:01 / 00:05";
    QTest::newRow("1.6 s") << 1600 << "00:02 / 00:05";
    QTest::newRow("2.5 s, half to even") << 2500 << "00:02 / 00:05";
    QTest::newRow("3.5 s, half to even") << 3500 << "00:04 / 00:05";
    QTest::newRow("3.9 s") << 3900 << "00:04 / 00:05";
}

void TestPositionTick::theTimeLabelRoundsSeconds() {
    QFETCH(int, playedMs);
    QFETCH(QString, label);
    CdRig rig;
    rig.drive().insertAudioDisc({345});  // 4.6 s
    LoadTrackList(rig.ctx());
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    PlayTrack(rig.ctx(), 0);
    play(rig, playedMs);
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.lblTrackPosition->text(), label);
}

void TestPositionTick::seeksOnClickAndHoldsWhileTheMouseIsDown() {
    CdRig rig;
    rig.drive().insertAudioDisc({17000});  // 39984000 bytes
    LoadTrackList(rig.ctx());
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    PlayTrack(rig.ctx(), 0);

    QSlider& slider = *rig.ui.SliderPosition;
    const QPoint end(slider.width() - 2, slider.height() / 2);
    QTest::mousePress(&slider, Qt::LeftButton, {}, end);
    QVERIFY(rig.state.SeekDragging);
    slider.setValue(5000);  // the user drags the thumb to the middle
    play(rig, 1000);
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(slider.value(), 5000);  // the ticks leave the thumb alone
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, end);
    QVERIFY(!rig.state.SeekDragging);
    slider.setValue(5000);  // wherever the release put it, the click reads the slider
    QCoreApplication::processEvents();
    QCOMPARE(rig.engine->channelGetPosition(rig.state.CurrentStream), 19992000);

    // The slider's share is rounded to a whole byte, then to a whole frame by the engine.
    slider.setValue(3333);
    SliderPosition_Click(rig.ctx());
    QCOMPARE(rig.engine->channelGetPosition(rig.state.CurrentStream), 13326664);
}

void TestPositionTick::aClickSeeksWhereItPoints() {
    CdRig rig;
    rig.drive().insertAudioDisc({17000});
    LoadTrackList(rig.ctx());
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    PlayTrack(rig.ctx(), 0);
    QSlider& slider = *rig.ui.SliderPosition;
    const QPoint threeQuarters(slider.width() * 3 / 4, slider.height() / 2);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, threeQuarters);
    QCoreApplication::processEvents();
    const double share = double(rig.engine->channelGetPosition(rig.state.CurrentStream)) /
                         rig.engine->streamGetLength(rig.state.CurrentStream);
    QVERIFY2(qAbs(share - 0.75) < 0.03, qPrintable(QString::number(share)));
}

void TestPositionTick::reloadsAnEmptyListOnlyWithTheDoorClosed() {
    CdRig rig;
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();

    tick.tmrPlaybackPosition_Timer();
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.movie.writes().size(), 16u);  // no disc: reloaded every tick

    QVERIFY(rig.engine->cdDoor(0, DoorOpen));
    rig.movie.clear();
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.movie.writes().size(), 0u);  // door open: not reloaded

    // A disc goes in and the door closes: it shows up by itself.
    rig.drive().insertAudioDisc({75, 75});
    QVERIFY(rig.engine->cdDoor(0, DoorClose));
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 2);
    rig.movie.clear();
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.movie.writes().size(), 0u);  // a listed disc is not read again
}

// The user opens the tray with the drive's own button, unseen by the program, and puts a disc
// in: the list empties as soon as the tray is seen open (what plays from the disc stops, the
// names go), and the disc then in the drive is listed once it is ready. During a rip the list
// is left alone until the rip is over.
void TestPositionTick::aDiscChangedWithTheDrivesButtonIsListed_data() {
    QTest::addColumn<QString>("during");  // what the program does when the tray opens
    QTest::addColumn<bool>("sameDisc");   // the disc that went out is put back
    QTest::addColumn<bool>("spinsUp");    // not ready for a while after the tray closes
    for (const char* during : {"idle", "playing", "playing, the read finds it open", "a rip"}) {
        QTest::addRow("%s, another disc", during) << QString::fromLatin1(during) << false << false;
        QTest::addRow("%s, the same disc back", during)
            << QString::fromLatin1(during) << true << false;
    }
    QTest::newRow("idle, another disc that spins up") << u"idle"_s << false << true;
    QTest::newRow("playing, the same disc back, spins up") << u"playing"_s << true << true;
}

void TestPositionTick::aDiscChangedWithTheDrivesButtonIsListed() {
    QFETCH(QString, during);
    QFETCH(bool, sameDisc);
    QFETCH(bool, spinsUp);
    CdRig rig;
    FakeDrive& drive = rig.drive();
    const QByteArray textA = QByteArrayLiteral("TITLE0=Blue\0PERFORMER0=Ann\0\0");
    drive.insertAudioDisc({300, 300});
    drive.setCdText(textA);
    int loads = 0;  // the Disc panel is told of every load
    rig.state.TrackListLoaded = [&loads] { ++loads; };
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();  // ticks by hand

    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 2);
    QCOMPARE(rig.ui.txtCDAlbum->text(), u"Blue"_s);

    if (during == QLatin1String("idle")) {
        QCOMPARE(drive.door(DoorOpen), int(EngineError::Ok));
    } else if (during == QLatin1String("playing")) {
        PlayTrack(rig.ctx(), 0);
        play(rig, 500);
        QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelPlaying));
        QCOMPARE(drive.door(DoorOpen), int(EngineError::Ok));
    } else if (during == QLatin1String("a rip")) {
        rig.state.RipInProgress = true;
        QCOMPARE(drive.door(DoorOpen), int(EngineError::Ok));
        tick.tmrPlaybackPosition_Timer();
        QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 2);  // the rip's tracks stay
        QCOMPARE(rig.ui.txtCDAlbum->text(), u"Blue"_s);
        rig.state.RipInProgress = false;  // the rip has ended (the disc left it)
    } else {
        drive.openDoorAtSector(drive.firstSector(0) + 100);
        PlayTrack(rig.ctx(), 0);
        for (int ms = 0; ms < 4000 && !drive.doorIsOpen(); ms += 50)
            play(rig, 50);
        QVERIFY(drive.doorIsOpen());
    }
    const int loadsBefore = loads;
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 0);
    QCOMPARE(rig.ui.txtCDArtist->text(), QString());
    QCOMPARE(rig.ui.txtCDAlbum->text(), QString());
    QVERIFY(!rig.ui.lblNoTracks->isHidden());
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelStopped));
    QCOMPARE(loads, loadsBefore + 1);
    // While the tray stays open nothing more is read or told.
    rig.movie.clear();
    tick.tmrPlaybackPosition_Timer();
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.movie.writes().size(), 0u);
    QCOMPARE(loads, loadsBefore + 1);

    if (sameDisc) {
        drive.insertAudioDisc({300, 300});
        drive.setCdText(textA);
    } else {
        drive.insertAudioDisc({75, 150, 225});
    }
    if (spinsUp)
        drive.setSpinning(false);
    QCOMPARE(drive.door(DoorClose), int(EngineError::Ok));
    if (spinsUp) {
        tick.tmrPlaybackPosition_Timer();
        QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 0);
        drive.setSpinning(true);
    }
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), sameDisc ? 2 : 3);
    QCOMPARE(rig.ui.lsTracks->topLevelItem(sameDisc ? 1 : 2)->text(2),
             sameDisc ? u"00:04"_s : u"00:03"_s);
    QCOMPARE(rig.ui.txtCDArtist->text(), sameDisc ? u"Ann"_s : u"Unknown Artist"_s);
    QCOMPARE(rig.ui.txtCDAlbum->text(), sameDisc ? u"Blue"_s : u"Unknown Album"_s);
    QVERIFY(rig.ui.lblNoTracks->isHidden());
    // Listed once: the next ticks leave it be.
    const int loadsListed = loads;
    tick.tmrPlaybackPosition_Timer();
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(loads, loadsListed);
    QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), sameDisc ? 2 : 3);
}

void TestPositionTick::doorBoxesFollowTheDrive() {
    CdRig rig;
    rig.drive().insertAudioDisc({75});
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    rig.ui.chkRWFlags[13]->setCheckState(Qt::PartiallyChecked);  // a drive that cannot lock

    QVERIFY(rig.engine->cdDoor(0, DoorLock));
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.chkRWFlags[13]->checkState(), Qt::Checked);
    QVERIFY(!rig.ui.chkRWFlags[14]->isChecked());

    QVERIFY(rig.engine->cdDoor(0, DoorUnlock));
    QVERIFY(rig.engine->cdDoor(0, DoorOpen));
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.ui.chkRWFlags[13]->checkState(), Qt::Unchecked);
    QVERIFY(rig.ui.chkRWFlags[14]->isChecked());
}

// The lock can change without the lock toggle (a rip unlocks the drive when it is done, the
// Lock and Unlock buttons, another drive chosen): the tick tells the face, and announces it,
// once per change.
void TestPositionTick::theLockIndicatorFollowsTheDrive_data() {
    QTest::addColumn<bool>("lockedBefore");  // the drive and the face agree on it
    QTest::addColumn<bool>("lockedAfter");
    QTest::addColumn<QString>("writes");
    QTest::newRow("locked") << false << true << "_root.lock=1 _root.lockFlag=1";
    QTest::newRow("unlocked") << true << false << "_root.lock=0 _root.lockFlag=1";
    QTest::newRow("still unlocked") << false << false << "";
    QTest::newRow("still locked") << true << true << "";
}

void TestPositionTick::theLockIndicatorFollowsTheDrive() {
    QFETCH(bool, lockedBefore);
    QFETCH(bool, lockedAfter);
    QFETCH(QString, writes);
    CdRig rig;
    rig.drive().insertAudioDisc({75});
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    tick.tmrPlaybackPosition_Timer();
    if (lockedBefore)
        QVERIFY(rig.engine->cdDoor(0, DoorLock));
    tick.tmrPlaybackPosition_Timer();
    QVERIFY(rig.engine->cdDoor(0, lockedAfter ? DoorLock : DoorUnlock));

    const auto told = [&rig] {
        QStringList seen;
        for (const auto& [name, value] : rig.movie.writes())
            seen << name + u'=' + value;
        rig.movie.clear();
        return seen.join(u' ');
    };
    told();
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(told(), writes);
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(told(), QString());  // said once
}

void TestPositionTick::duringARipTheProgressBarMoves() {
    CdRig rig;
    rig.drive().insertAudioDisc({300});
    LoadTrackList(rig.ctx());
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    QProgressBar prgRipper;
    rig.state.prgRipper = &prgRipper;
    rig.ui.SliderPosition->setValue(1234);
    rig.ui.lblTrackPosition->setText(QStringLiteral("00:03 / 00:04"));

    rig.state.RipInProgress = true;
    rig.state.CurrentStream = rig.engine->cdStreamCreate(0, 0, kStreamDecode | kStreamAutoFree);
    QByteArray buffer(300 * 2352 / 4, '\0');
    QCOMPARE(rig.engine->channelGetData(rig.state.CurrentStream, buffer.data(),
                                        std::uint32_t(buffer.size())),
             int(buffer.size()));
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(prgRipper.value(), 25);
    QCOMPARE(rig.ui.SliderPosition->value(), 1234);
    QCOMPARE(rig.ui.lblTrackPosition->text(), QStringLiteral("00:03 / 00:04"));

    // Read to its end: the tick leaves the stream to its reader, which learns the end itself
    // (the stream goes as soon as anyone asks whether it is active).
    buffer.resize(300 * 2352 - buffer.size());
    QCOMPARE(rig.engine->channelGetData(rig.state.CurrentStream, buffer.data(),
                                        std::uint32_t(buffer.size())),
             int(buffer.size()));
    tick.tmrPlaybackPosition_Timer();
    QCOMPARE(rig.engine->channelGetPosition(rig.state.CurrentStream), 300 * 2352);
    QCOMPARE(prgRipper.value(), 100);
}

QTEST_MAIN(TestPositionTick)
#include "tst_positiontick.moc"
