#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "cdrig.h"
#include "tracklist.h"

using namespace velmora;

class TestTrackList : public QObject {
    Q_OBJECT

private slots:
    void loads_data();
    void loads();
    void switchesAreWrittenInOrder();
    void aLoadUnderAnOpenErrorBoxIsSkipped();
    void seconds2HMS_data();
    void seconds2HMS();
    void trackSeconds_data();
    void trackSeconds();
};

namespace {

QByteArray block(std::initializer_list<const char*> entries) {
    QByteArray out;
    for (const char* entry : entries)
        out.append(entry).append('\0');
    return out.append('\0');
}

// "Track 01 00:01" per row, with the disc track each row stands for.
QStringList rowsOf(const QTreeWidget& list) {
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list.topLevelItem(i);
        rows << QStringLiteral("%1 %2 %3 #%4")
                    .arg(row->text(0), row->text(1), row->text(2))
                    .arg(TrackOfRow(row));
    }
    return rows;
}

}  // namespace

void TestTrackList::loads_data() {
    QTest::addColumn<QList<int>>("sectors");  // -1: a track whose length cannot be read
    QTest::addColumn<bool>("discIn");
    QTest::addColumn<QByteArray>("cdText");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("boxes");  // the texts shown, in order

    const QByteArray none;
    const QStringList noBoxes;
    const QString cdTextReport =
        QStringLiteral("Error in routine : LoadTrackListFromCDTextin module : frmDemo\nError #");

    QTest::newRow("no CD-TEXT") << QList<int>{75, 4500} << true << none << "Unknown Artist"
                                << "Unknown Album"
                                << QStringList{"Track 01 Audio 00:01 #0", "Track 02 Audio 01:00 #1"}
                                << noBoxes;
    QTest::newRow("disc title and performer")
        << QList<int>{75} << true << block({"TITLE0=Blue", "PERFORMER0=Ann", "TITLE1=Song"})
        << "Ann"
        << "Blue" << QStringList{"Track 01 Audio 00:01 #0"} << noBoxes;
    QTest::newRow("lower-case keys")
        << QList<int>{75} << true << block({"title0=Blue", "Performer0=Ann"}) << "Ann"
        << "Blue" << QStringList{"Track 01 Audio 00:01 #0"} << noBoxes;
    QTest::newRow("track entries only: boxes empty")
        << QList<int>{75} << true << block({"TITLE1=Song", "PERFORMER1=Bob"}) << ""
        << "" << QStringList{"Track 01 Audio 00:01 #0"} << noBoxes;
    QTest::newRow("an = inside the text stays")
        << QList<int>{75} << true << block({"TITLE0=a=b"}) << ""
        << "a=b" << QStringList{"Track 01 Audio 00:01 #0"} << noBoxes;
    QTest::newRow("other keys are skipped")
        << QList<int>{75} << true << block({"SONGWRITER0=x", "GENRE=?", "TITLE0=Blue"}) << ""
        << "Blue" << QStringList{"Track 01 Audio 00:01 #0"} << noBoxes;
    QTest::newRow("track number beyond the disc")
        << QList<int>(11, 75) << true << block({"TITLE0=Blue", "TITLE12=x"}) << "old artist"
        << "old album" << QStringList{}
        << QStringList{cdTextReport +
                       "3\nThe CD-TEXT entry "
                       "\"TITLE12=x\" names "
                       "number 12, but the disc has 11 tracks."};
    QTest::newRow("entry without =")
        << QList<int>{75} << true << block({"PERFORMER0Ann"}) << "old artist"
        << "old album" << QStringList{}
        << QStringList{cdTextReport +
                       QStringLiteral("1\nThe CD-TEXT entry \"PERFORMER0Ann\" has no \"=\".")};
    QTest::newRow("entry without a number")
        << QList<int>{75} << true << block({"TITLE=Blue"}) << "old artist"
        << "old album" << QStringList{}
        << QStringList{
               cdTextReport +
               QStringLiteral("2\nThe CD-TEXT entry \"TITLE=Blue\" has no readable number.")};
    QTest::newRow("unreadable length in the middle: reported, numbers kept")
        << QList<int>{75, -1, 150} << true << none << "Unknown Artist"
        << "Unknown Album" << QStringList{"Track 01 Audio 00:01 #0", "Track 03 Audio 00:02 #2"}
        << QStringList{"There was an error.\n\nError Code : 37"};
    QTest::newRow("unreadable length with CD-TEXT: skipped silently")
        << QList<int>{75, -1, 150} << true << block({"TITLE0=Blue"}) << ""
        << "Blue" << QStringList{"Track 01 Audio 00:01 #0", "Track 03 Audio 00:02 #2"} << noBoxes;
    QTest::newRow("no disc: boxes keep their text") << QList<int>{} << false << none << "old artist"
                                                    << "old album" << QStringList{} << noBoxes;
    QTest::newRow("two-digit and three-digit numbers")
        << QList<int>(100, 75) << true << none << "Unknown Artist"
        << "Unknown Album" << QStringList{} << noBoxes;  // rows checked below
}

void TestTrackList::loads() {
    QFETCH(QList<int>, sectors);
    QFETCH(bool, discIn);
    QFETCH(QByteArray, cdText);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, boxes);

    CdRig rig;
    if (discIn) {
        std::vector<FakeTrack> tracks;
        for (int count : sectors)
            tracks.push_back(FakeTrack{count < 0 ? 75 : count, true, count >= 0});
        rig.drive().insertDisc(tracks);
        if (!cdText.isEmpty())
            rig.drive().setCdText(cdText);
    }
    rig.ui.txtCDArtist->setText(QStringLiteral("old artist"));
    rig.ui.txtCDAlbum->setText(QStringLiteral("old album"));
    // Whatever a previous load listed goes first.
    new QTreeWidgetItem(rig.ui.lsTracks, {QStringLiteral("stale")});

    LoadTrackList(rig.ctx());

    QCOMPARE(rig.ui.txtCDArtist->text(), artist);
    QCOMPARE(rig.ui.txtCDAlbum->text(), album);
    if (QByteArray(QTest::currentDataTag()).startsWith("two-digit")) {
        QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 100);
        QCOMPARE(rig.ui.lsTracks->topLevelItem(8)->text(0), QStringLiteral("Track 09"));
        QCOMPARE(rig.ui.lsTracks->topLevelItem(99)->text(0), QStringLiteral("Track 100"));
    } else {
        QCOMPARE(rowsOf(*rig.ui.lsTracks), rows);
    }
    QStringList shown;
    for (const MessageBox& box : rig.boxes.shown())
        shown << box.text;
    QCOMPARE(shown, boxes);

    const bool any = rig.ui.lsTracks->topLevelItemCount() > 0;
    QCOMPARE(rig.ui.lblNoTracks->isHidden(), any);
    QCOMPARE(rig.movie.writes().size(), 8u);
    QCOMPARE(rig.movie.writes().front().second, any ? QStringLiteral("1") : QStringLiteral("0"));
    for (int i = 0; i < rig.ui.lsTracks->topLevelItemCount(); ++i)
        QCOMPARE(rig.ui.lsTracks->topLevelItem(i)->checkState(0), Qt::Unchecked);
}

void TestTrackList::switchesAreWrittenInOrder() {
    CdRig rig;
    rig.drive().insertAudioDisc({75});
    LoadTrackList(rig.ctx());
    rig.drive().removeDisc();
    LoadTrackList(rig.ctx());

    const QStringList names = {"_root.PlayEnabled",  "_root.PreviousEnabled", "_root.NextEnabled",
                               "_root.BeginEnabled", "_root.EndEnabled",      "_root.StopEnabled",
                               "_root.PauseEnabled", "_root.ChangeStatus"};
    QStringList expected;
    for (const char* value : {"1", "0"}) {
        for (const QString& name : names)
            expected << name + u'=' + (name.endsWith(QLatin1String("ChangeStatus")) ? "1" : value);
    }
    QStringList written;
    for (const auto& [name, value] : rig.movie.writes())
        written << name + u'=' + value;
    QCOMPARE(written, expected);
}

// The position tick goes on under a load's error box and, with the list still empty, would
// start another load; that one must not run inside the first.
void TestTrackList::aLoadUnderAnOpenErrorBoxIsSkipped() {
    CdRig rig;
    rig.drive().insertDisc({FakeTrack{75, true, false}, FakeTrack{75}, FakeTrack{150}});
    int loadsUnderTheBox = 0;
    rig.boxes.setWhileOpen([&](const MessageBox&) {
        ++loadsUnderTheBox;
        LoadTrackList(rig.ctx());
    });
    LoadTrackList(rig.ctx());
    QCOMPARE(loadsUnderTheBox, 1);
    QCOMPARE(rig.boxes.shown().size(), 1u);
    QCOMPARE(rowsOf(*rig.ui.lsTracks),
             QStringList({"Track 02 Audio 00:01 #1", "Track 03 Audio 00:02 #2"}));
    QCOMPARE(rig.movie.writes().size(), 8u);
    // Once the first load is over, loads run again.
    rig.boxes.setWhileOpen({});
    LoadTrackList(rig.ctx());
    QCOMPARE(rig.boxes.shown().size(), 2u);
}

void TestTrackList::seconds2HMS_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00:00";
    QTest::newRow("59") << 59 << "00:59";
    QTest::newRow("123") << 123 << "02:03";
    QTest::newRow("3599") << 3599 << "59:59";
    QTest::newRow("3600") << 3600 << "01:00:00";
    QTest::newRow("3723") << 3723 << "01:02:03";
    QTest::newRow("100 hours keep the last two digits") << 360000 << "00:00:00";
}

void TestTrackList::seconds2HMS() {
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(Seconds2HMS(seconds), text);
}

void TestTrackList::trackSeconds_data() {
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("seconds");
    QTest::newRow("90.5 s goes down to even") << 15964200 << 90;
    QTest::newRow("91.5 s goes up to even") << 16140600 << 92;
    QTest::newRow("0.5 s") << 88200 << 0;
    QTest::newRow("just over a half") << 88201 << 1;
    QTest::newRow("one second") << 176400 << 1;
}

void TestTrackList::trackSeconds() {
    QFETCH(int, bytes);
    QFETCH(int, seconds);
    QCOMPARE(TrackSeconds(bytes), seconds);
}

QTEST_MAIN(TestTrackList)
#include "tst_tracklist.moc"
