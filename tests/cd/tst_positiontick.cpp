#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "cdrig.h"
#include "playback.h"
#include "positiontick.h"
#include "tracklist.h"

using namespace velmora;

class TestPositionTick : public QObject {
    Q_OBJECT

private slots:
    void volumeLabel_data();
    void volumeLabel();
    void volumeScrollReachesTheStreamChangeDoesNot();
    void followsThePlayingStream();
    void seeksOnClickAndHoldsWhileTheMouseIsDown();
    void aClickSeeksWhereItPoints();
    void reloadsAnEmptyListOnlyWithTheDoorClosed();
    void doorBoxesFollowTheDrive();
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

void TestPositionTick::volumeScrollReachesTheStreamChangeDoesNot() {
    CdRig rig;
    rig.drive().insertAudioDisc({1500});
    PositionTick tick(rig.ctx(), nullptr);
    PlayTrack(rig.ctx(), 0);
    QCOMPARE(streamVolume(rig), 100u);

    // A change by keyboard or a click beside the thumb: the label only.
    rig.ui.SliderVolume->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(rig.ui.lblVolume->text(), QStringLiteral("Volume : 9"));
    QCOMPARE(streamVolume(rig), 100u);

    // Dragging the thumb: the playing stream follows.
    rig.ui.SliderVolume->setSliderDown(true);
    rig.ui.SliderVolume->setSliderPosition(-30);
    rig.ui.SliderVolume->setSliderDown(false);
    QCOMPARE(streamVolume(rig), 30u);
    QCOMPARE(rig.ui.lblVolume->text(), QStringLiteral("Volume : 3"));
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
}

QTEST_MAIN(TestPositionTick)
#include "tst_positiontick.moc"
