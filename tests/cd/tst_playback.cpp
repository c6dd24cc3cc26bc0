// Playback over the engine's virtual clock: time passes only when a test advances it, and
// what was "heard" can be compared with the bytes of the disc.

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "cdrig.h"
#include "playback.h"
#include "positiontick.h"
#include "tracklist.h"

using namespace velmora;

class TestPlayback : public QObject {
    Q_OBJECT

private slots:
    void theLastRowsEndPlaysTheFirst();
    void aRowSelectedDuringPlayDecidesWhatFollows();
    void aSkippedTrackShiftsNothing();
    void fadeOutGlidesThenPlaysTheNextAtTheSlidersVolume();
    void theNextTrackTakesTheSlidersBalance();
    void aReadErrorStopsWithOneBox();
    void nextWithNothingSelectedDoesNothing();
    void pauseAndResume();
    void doubleClickStartsAFreedEngine();
    void buttons();
};

namespace {

// Lets `ms` of playing time pass in 10 ms steps, delivering the engine's notifications
// between the steps as the window's event loop would.
void play(CdRig& rig, int ms) {
    for (int done = 0; done < ms; done += 10) {
        rig.clock->advance(10);
        QCoreApplication::processEvents();
    }
}

// Plays until CurrentStream is replaced by the next track, for at most `maxMs`; false if it
// never was.
bool playUntilReplaced(CdRig& rig, int maxMs = 2000) {
    const Handle playing = rig.state.CurrentStream;
    for (int waited = 0; rig.state.CurrentStream == playing; waited += 10) {
        if (waited >= maxMs)
            return false;
        play(rig, 10);
    }
    return true;
}

// Whether the sound heard from now on is the start of disc track `track` (at full volume,
// so the samples are the disc's own).
bool heardStartOf(CdRig& rig, int track) {
    rig.clock->clearRecording();
    rig.clock->advance(10);
    const std::vector<std::int16_t>& heard = rig.clock->recorded();
    const QByteArray expected = rig.drive().expectedData(track, 0, 64);
    return heard.size() >= 32 &&
           QByteArray(reinterpret_cast<const char*>(heard.data()), 64) == expected;
}

int selectedRow(const CdRig& rig) {
    const QList<QTreeWidgetItem*> selected = rig.ui.lsTracks->selectedItems();
    return selected.isEmpty() ? 0 : rig.ui.lsTracks->indexOfTopLevelItem(selected.first()) + 1;
}

void selectRow(CdRig& rig, int row) {
    rig.ui.lsTracks->setCurrentItem(rig.ui.lsTracks->topLevelItem(row - 1));
}

// Sectors of a track 0.2 s long.
constexpr int kShort = 15;

}  // namespace

void TestPlayback::theLastRowsEndPlaysTheFirst() {
    CdRig rig;
    rig.drive().insertAudioDisc({kShort, kShort, kShort});
    LoadTrackList(rig.ctx());
    selectRow(rig, 3);
    PlayTrack(rig.ctx(), 2);
    const Handle last = rig.state.CurrentStream;
    play(rig, 150);
    QCOMPARE(rig.state.CurrentStream, last);
    QVERIFY(playUntilReplaced(rig));
    QCOMPARE(selectedRow(rig), 1);
    QVERIFY(heardStartOf(rig, 0));
}

void TestPlayback::aRowSelectedDuringPlayDecidesWhatFollows() {
    CdRig rig;
    rig.drive().insertAudioDisc({kShort, kShort, kShort, kShort, kShort, kShort});
    LoadTrackList(rig.ctx());
    selectRow(rig, 2);
    PlayTrack(rig.ctx(), 1);
    play(rig, 50);
    selectRow(rig, 5);  // the user picks row 5 while track 2 plays
    QVERIFY(playUntilReplaced(rig));
    QCOMPARE(selectedRow(rig), 6);
    QVERIFY(heardStartOf(rig, 5));
}

void TestPlayback::aSkippedTrackShiftsNothing() {
    CdRig rig;
    rig.drive().insertDisc({FakeTrack{kShort}, FakeTrack{kShort, true, false}, FakeTrack{kShort}});
    LoadTrackList(rig.ctx());
    QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 2);
    selectRow(rig, 1);
    PlayTrack(rig.ctx(), 0);
    QVERIFY(playUntilReplaced(rig));
    QCOMPARE(selectedRow(rig), 2);  // the row reading "Track 03"
    QVERIFY(heardStartOf(rig, 2));
}

void TestPlayback::fadeOutGlidesThenPlaysTheNextAtTheSlidersVolume() {
    CdRig rig;
    rig.drive().insertAudioDisc({1500, 1500});  // 20 s each
    LoadTrackList(rig.ctx());
    rig.ui.SliderVolume->setValue(-80);
    selectRow(rig, 2);
    PlayTrack(rig.ctx(), 1);
    const Handle fading = rig.state.CurrentStream;
    play(rig, 100);
    FadeOutTrack(rig.ctx());

    play(rig, 2500);
    std::uint32_t volume = 0;
    QVERIFY(rig.engine->channelGetAttributes(fading, nullptr, &volume, nullptr));
    QVERIFY2(volume > 30 && volume < 50, qPrintable(QString::number(volume)));  // half-way
    play(rig, 2400);
    QCOMPARE(rig.state.CurrentStream, fading);  // still gliding at 4.9 s
    QVERIFY(playUntilReplaced(rig, 200));
    QCOMPARE(selectedRow(rig), 1);
    QVERIFY(rig.engine->channelGetAttributes(rig.state.CurrentStream, nullptr, &volume, nullptr));
    QCOMPARE(volume, 80u);
    rig.engine->channelSetAttributes(rig.state.CurrentStream, kKeepFrequency, 100, kKeepPan);
    QVERIFY(heardStartOf(rig, 0));
}

// The balance the slider shows is what every track plays with, the next one included.
void TestPlayback::theNextTrackTakesTheSlidersBalance() {
    CdRig rig;
    rig.drive().insertAudioDisc({kShort, kShort});
    LoadTrackList(rig.ctx());
    PositionTick tick(rig.ctx(), nullptr);
    selectRow(rig, 1);
    PlayTrack(rig.ctx(), 0);
    rig.ui.SliderBalance->setSliderPosition(-50);
    SliderBalance_Scroll(rig.ctx());
    int pan = 0;
    QVERIFY(rig.engine->channelGetAttributes(rig.state.CurrentStream, nullptr, nullptr, &pan));
    QCOMPARE(pan, -50);
    QVERIFY(playUntilReplaced(rig));
    QVERIFY(rig.engine->channelGetAttributes(rig.state.CurrentStream, nullptr, nullptr, &pan));
    QCOMPARE(pan, -50);
    QCOMPARE(rig.ui.SliderBalance->value(), -50);
}

void TestPlayback::aReadErrorStopsWithOneBox() {
    CdRig rig;
    rig.drive().insertAudioDisc({300, 300});
    LoadTrackList(rig.ctx());
    rig.drive().openDoorAtSector(rig.drive().firstSector(0) + 100);
    rig.ui.lstTracks->addItem(QStringLiteral("entry"));
    selectRow(rig, 1);
    PlayTrack(rig.ctx(), 0);
    play(rig, 1000);
    rig.ui.SliderPosition->setValue(5000);
    play(rig, 3000);

    QCOMPARE(rig.boxes.shown().size(), 1u);
    const MessageBox& box = rig.boxes.shown().front();
    QCOMPARE(box.text, QStringLiteral("There was an error playing back an Audio CD stream. Most "
                                      "probable cause is the CD drive was opened."));
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, BoxIcon::Error);
    QCOMPARE(rig.ui.SliderPosition->value(), 0);
    QCOMPARE(rig.ui.lstTracks->count(), 0);
    QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 2);
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelStopped));
}

void TestPlayback::nextWithNothingSelectedDoesNothing() {
    CdRig rig;
    rig.drive().insertAudioDisc({kShort, kShort});
    PlayNextTrack(rig.ctx(), 0);  // empty list
    QCOMPARE(rig.state.CurrentStream, 0u);
    LoadTrackList(rig.ctx());
    rig.ui.lsTracks->clearSelection();
    PlayNextTrack(rig.ctx(), 0);
    QCOMPARE(rig.state.CurrentStream, 0u);
}

void TestPlayback::pauseAndResume() {
    CdRig rig;
    rig.drive().insertAudioDisc({1500});
    cmdButton_Click(rig.ctx(), 1);  // no stream yet: fails harmlessly
    QCOMPARE(rig.state.CurrentStream, 0u);
    PlayTrack(rig.ctx(), 0);
    play(rig, 100);
    cmdButton_Click(rig.ctx(), 1);
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelPaused));
    const std::int64_t held = rig.engine->channelGetPosition(rig.state.CurrentStream);
    play(rig, 100);
    QCOMPARE(rig.engine->channelGetPosition(rig.state.CurrentStream), held);
    cmdButton_Click(rig.ctx(), 1);
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelPlaying));
}

// A rip through an outside encoder leaves the engine freed.
void TestPlayback::doubleClickStartsAFreedEngine() {
    CdRig rig;
    rig.drive().insertAudioDisc({kShort, kShort});
    LoadTrackList(rig.ctx());
    QVERIFY(rig.engine->free());
    selectRow(rig, 2);
    lsTracks_DblClick(rig.ctx());
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelPlaying));
    QVERIFY(heardStartOf(rig, 1));
}

void TestPlayback::buttons() {
    CdRig rig;
    rig.drive().insertAudioDisc({1500, 1500});
    LoadTrackList(rig.ctx());
    rig.ui.lsTracks->clearSelection();  // so nothing follows the fade below
    ConnectPlayback(rig.ctx());
    QCOMPARE(rig.ui.cmdButton[7], nullptr);

    // Play takes the hidden plain list's selection, which is none: nothing plays.
    rig.ui.cmdButton[0]->click();
    QCOMPARE(rig.state.CurrentStream, 0u);

    PlayTrack(rig.ctx(), 0);
    rig.ui.cmdButton[2]->click();
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelStopped));

    rig.ui.cmdButton[3]->click();
    QVERIFY(rig.drive().doorIsLocked());
    rig.ui.cmdButton[4]->click();
    QVERIFY(!rig.drive().doorIsLocked());

    PlayTrack(rig.ctx(), 1);
    rig.ui.cmdButton[8]->click();  // hidden, but it still fades
    play(rig, 5200);
    QCOMPARE(selectedRow(rig), 0);  // nothing selected, so nothing follows the fade

    PlayTrack(rig.ctx(), 1);
    rig.ui.lstTracks->addItem(QStringLiteral("entry"));
    rig.ui.cmdButton[5]->click();
    QVERIFY(rig.drive().doorIsOpen());
    QCOMPARE(rig.ui.lstTracks->count(), 0);
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelStopped));

    rig.ui.lblMaxReadSpeed->clear();
    rig.ui.cmdButton[6]->click();
    QVERIFY(!rig.drive().doorIsOpen());
    QVERIFY(!rig.ui.lblMaxReadSpeed->text().isEmpty());  // the drive's information was shown

    for (int other : {7, 9, -1})
        cmdButton_Click(rig.ctx(), other);  // no such button: nothing happens
    QVERIFY(rig.boxes.shown().empty());
}

QTEST_MAIN(TestPlayback)
#include "tst_playback.moc"
