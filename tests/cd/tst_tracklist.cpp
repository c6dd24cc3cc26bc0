/*
 * Checks how the track list is filled from a disc and how lengths become text, running the real
 * routines over a rig with fake drives. A load test sets up a disc, presets the window's controls,
 * calls LoadTrackList, then compares the text boxes, the rows, the error boxes shown and the
 * values written to the movie. The rig records boxes and writes in order, and two tests load more
 * than once on one rig to see what carries over. The two conversion functions are checked from
 * plain tables of numbers.
 */
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "cdrig.h"
#include "tracklist.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name plus
// "_data", which supplies its rows. A data slot whose name no longer matches is not used, and
// QFETCH then finds no columns.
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

// Joins the entries into one CD-TEXT block: each entry ends in a NUL and one more NUL closes the
// block. So {"TITLE0=Blue"} becomes "TITLE0=Blue", NUL, NUL.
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
        // The number after # comes from the row itself and counts from 0, so it shows whether a
        // row still points at the right disc track after another one was skipped.
        rows << QStringLiteral("%1 %2 %3 #%4")
                    .arg(row->text(0), row->text(1), row->text(2))
                    .arg(TrackOfRow(row));
    }
    return rows;
}

}  // namespace

void TestTrackList::loads_data() {
    // Lengths are in sectors, 75 to the second: 75 is listed as 00:01 and 4500 (4500 / 75 = 60) as
    // 01:00.
    QTest::addColumn<QList<int>>("sectors");  // -1: a track whose length cannot be read
    QTest::addColumn<bool>("discIn");
    QTest::addColumn<QByteArray>("cdText");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("boxes");  // the texts shown, in order

    // An empty block stands for a disc without CD-TEXT, because loads() then never calls
    // setCdText.
    const QByteArray none;
    const QStringList noBoxes;
    // The report's common start stops right at "Error #"; a row adds the number and the message
    // that follow it.
    const QString cdTextReport =
        QStringLiteral("Error in routine : LoadTrackListFromCDTextin module : frmDemo\nError #");

    QTest::newRow("no CD-TEXT") << QList<int>{75, 4500} << true << none << u"Unknown Artist"_s
                                << u"Unknown Album"_s
                                << QStringList{u"Track 01 Audio 00:01 #0"_s,
                                               u"Track 02 Audio 01:00 #1"_s}
                                << noBoxes;
    QTest::newRow("disc title and performer")
        << QList<int>{75} << true << block({"TITLE0=Blue", "PERFORMER0=Ann", "TITLE1=Song"})
        << u"Ann"_s << u"Blue"_s << QStringList{u"Track 01 Audio 00:01 #0"_s} << noBoxes;
    QTest::newRow("lower-case keys")
        << QList<int>{75} << true << block({"title0=Blue", "Performer0=Ann"}) << u"Ann"_s
        << u"Blue"_s << QStringList{u"Track 01 Audio 00:01 #0"_s} << noBoxes;
    // With CD-TEXT on the disc, a missing title or performer for entry 0 gives an empty box, not
    // the "Unknown" texts used when there is no CD-TEXT.
    QTest::newRow("track entries only: boxes empty")
        << QList<int>{75} << true << block({"TITLE1=Song", "PERFORMER1=Bob"}) << u""_s << u""_s
        << QStringList{u"Track 01 Audio 00:01 #0"_s} << noBoxes;
    QTest::newRow("an = inside the text stays")
        << QList<int>{75} << true << block({"TITLE0=a=b"}) << u""_s << u"a=b"_s
        << QStringList{u"Track 01 Audio 00:01 #0"_s} << noBoxes;
    QTest::newRow("other keys are skipped")
        << QList<int>{75} << true << block({"SONGWRITER0=x", "GENRE=?", "TITLE0=Blue"}) << u""_s
        << u"Blue"_s << QStringList{u"Track 01 Audio 00:01 #0"_s} << noBoxes;
    // The parentheses make eleven tracks of 75 sectors; braces would make two tracks, of 11 and
    // 75. The valid TITLE0 comes before the bad entry, yet both boxes must keep their old text and
    // no row may be listed.
    QTest::newRow("track number beyond the disc")
        << QList<int>(11, 75) << true << block({"TITLE0=Blue", "TITLE12=x"}) << u"old artist"_s
        << u"old album"_s << QStringList{}
        << QStringList{cdTextReport +
                       u"3\nThe CD-TEXT entry "
                       "\"TITLE12=x\" names "
                       "number 12, but the disc has 11 tracks."_s};
    QTest::newRow("entry without =")
        << QList<int>{75} << true << block({"PERFORMER0Ann"}) << u"old artist"_s << u"old album"_s
        << QStringList{}
        << QStringList{cdTextReport +
                       QStringLiteral("1\nThe CD-TEXT entry \"PERFORMER0Ann\" has no \"=\".")};
    QTest::newRow("entry without a number")
        << QList<int>{75} << true << block({"TITLE=Blue"}) << u"old artist"_s << u"old album"_s
        << QStringList{}
        << QStringList{
               cdTextReport +
               QStringLiteral("2\nThe CD-TEXT entry \"TITLE=Blue\" has no readable number.")};
    // The third track stays "Track 03" with index 2, so numbering follows the disc and not the
    // row's place in the list.
    QTest::newRow("unreadable length in the middle: reported, numbers kept")
        << QList<int>{75, -1, 150} << true << none << u"Unknown Artist"_s << u"Unknown Album"_s
        << QStringList{u"Track 01 Audio 00:01 #0"_s, u"Track 03 Audio 00:02 #2"_s}
        << QStringList{u"There was an error.\n\nError Code : 37"_s};
    QTest::newRow("unreadable length with CD-TEXT: skipped silently")
        << QList<int>{75, -1, 150} << true << block({"TITLE0=Blue"}) << u""_s << u"Blue"_s
        << QStringList{u"Track 01 Audio 00:01 #0"_s, u"Track 03 Audio 00:02 #2"_s} << noBoxes;
    QTest::newRow("no disc: boxes keep their text")
        << QList<int>{} << false << none << u"old artist"_s << u"old album"_s << QStringList{}
        << noBoxes;
    // The empty row list is not compared for this entry; loads() picks it out by the start of its
    // tag, so the tag and that test must change together.
    QTest::newRow("two-digit and three-digit numbers")
        << QList<int>(100, 75) << true << none << u"Unknown Artist"_s << u"Unknown Album"_s
        << QStringList{} << noBoxes;  // rows checked below
}

void TestTrackList::loads() {
    QFETCH(QList<int>, sectors);
    QFETCH(bool, discIn);
    QFETCH(QByteArray, cdText);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, boxes);

    // Each data row gets a rig of its own, so no boxes, writes or list rows carry over from the
    // row before.
    CdRig rig;
    if (discIn) {
        std::vector<FakeTrack> tracks;
        // A negative count becomes a 75-sector track whose last flag is false, which marks its
        // length as unreadable.
        for (int count : sectors)
            tracks.push_back(FakeTrack{count < 0 ? 75 : count, true, count >= 0});
        rig.drive().insertDisc(tracks);
        if (!cdText.isEmpty())
            rig.drive().setCdText(cdText);
    }
    // The old texts let the checks tell a box that was left alone from one that was emptied.
    rig.ui.txtCDArtist->setText(QStringLiteral("old artist"));
    rig.ui.txtCDAlbum->setText(QStringLiteral("old album"));
    // Whatever a previous load listed goes first.
    new QTreeWidgetItem(rig.ui.lsTracks, {QStringLiteral("stale")});

    LoadTrackList(rig.ctx());

    QCOMPARE(rig.ui.txtCDArtist->text(), artist);
    QCOMPARE(rig.ui.txtCDAlbum->text(), album);
    if (QByteArray(QTest::currentDataTag()).startsWith("two-digit")) {
        QCOMPARE(rig.ui.lsTracks->topLevelItemCount(), 100);
        // Index 8 is track 9, padded to two digits; index 99 is track 100, which needs three and
        // must not be cut.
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
    // isHidden reads the label's own flag, so the check does not depend on the window being on
    // screen.
    QCOMPARE(rig.ui.lblNoTracks->isHidden(), any);
    // Eight writes are expected even when the load fails or there is no disc. A failed comparison
    // leaves the test here, so front() is not reached on an empty list.
    QCOMPARE(rig.movie.writes().size(), 8u);
    QCOMPARE(rig.movie.writes().front().second, any ? QStringLiteral("1") : QStringLiteral("0"));
    for (int i = 0; i < rig.ui.lsTracks->topLevelItemCount(); ++i)
        QCOMPARE(rig.ui.lsTracks->topLevelItem(i)->checkState(0), Qt::Unchecked);
}

// Both loads share one rig, so their writes add up to sixteen: first the values with a disc in,
// then those after it is removed.
void TestTrackList::switchesAreWrittenInOrder() {
    CdRig rig;
    rig.drive().insertAudioDisc({75});
    LoadTrackList(rig.ctx());
    rig.drive().removeDisc();
    LoadTrackList(rig.ctx());

    const QStringList names = {u"_root.PlayEnabled"_s,  u"_root.PreviousEnabled"_s,
                               u"_root.NextEnabled"_s,  u"_root.BeginEnabled"_s,
                               u"_root.EndEnabled"_s,   u"_root.StopEnabled"_s,
                               u"_root.PauseEnabled"_s, u"_root.ChangeStatus"_s};
    QStringList expected;
    for (const QString& value : {u"1"_s, u"0"_s}) {
        // The first seven switches follow whether tracks are listed, while ChangeStatus is written
        // as 1 in both loads.
        for (const QString& name : names)
            expected << name + u'=' +
                            (name.endsWith(QLatin1String("ChangeStatus")) ? u"1"_s : value);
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
    // The unreadable track comes first, so the error box opens while no row has been added yet.
    rig.drive().insertDisc({FakeTrack{75, true, false}, FakeTrack{75}, FakeTrack{150}});
    int loadsUnderTheBox = 0;
    rig.boxes.setWhileOpen([&](const MessageBox&) {
        ++loadsUnderTheBox;
        LoadTrackList(rig.ctx());
    });
    LoadTrackList(rig.ctx());
    // If the inner load ran, it would meet the same unreadable track and report it again; one box
    // and eight writes show that it returned without doing anything.
    QCOMPARE(loadsUnderTheBox, 1);
    QCOMPARE(rig.boxes.shown().size(), 1u);
    QCOMPARE(rowsOf(*rig.ui.lsTracks),
             QStringList({u"Track 02 Audio 00:01 #1"_s, u"Track 03 Audio 00:02 #2"_s}));
    QCOMPARE(rig.movie.writes().size(), 8u);
    // Once the first load is over, loads run again.
    rig.boxes.setWhileOpen({});
    LoadTrackList(rig.ctx());
    // A second box proves that the block on nested loads was lifted when the first load ended.
    QCOMPARE(rig.boxes.shown().size(), 2u);
}

void TestTrackList::seconds2HMS_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << u"00:00"_s;
    QTest::newRow("59") << 59 << u"00:59"_s;
    QTest::newRow("123") << 123 << u"02:03"_s;
    // 3599 is the last value without an hours field; one second more adds it. 3723 is 3600 + 2 *
    // 60 + 3, hence 01:02:03.
    QTest::newRow("3599") << 3599 << u"59:59"_s;
    QTest::newRow("3600") << 3600 << u"01:00:00"_s;
    QTest::newRow("3723") << 3723 << u"01:02:03"_s;
    QTest::newRow("100 hours keep the last two digits") << 360000 << u"00:00:00"_s;
}

void TestTrackList::seconds2HMS() {
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(Seconds2HMS(seconds), text);
}

// One second of CD audio is 44100 * 4 = 176400 bytes. Exact halves go to the even second: 15964200
// / 176400 = 90.5 gives 90, and 16140600 / 176400 = 91.5 gives 92.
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

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestTrackList)
#include "tst_tracklist.moc"
