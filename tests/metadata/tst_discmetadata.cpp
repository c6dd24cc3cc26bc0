/*
 * Checks the chain from a disc's table of contents to named files: the MusicBrainz ID built from
 * the TOC, the details read from CD-TEXT, their storage under that ID, and the paths made from
 * them. Most tests are table driven, with a _data function supplying rows of input and expected
 * result to the test of the same name. Tests that touch the disk work in a temporary folder of
 * their own, so they share no state and can run in any order. The path tests handle strings alone
 * and create no files.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "discmetadata.h"
#include "discstore.h"
#include "filenames.h"
#include "imagedrive.h"

using namespace velmora;

namespace {

// Formats a sector count as the minute:second:frame time of a CUE sheet, at 75 frames a second and
// 4500 a minute. Sector 15213 gives 3 minutes, 202 % 60 = 22 seconds and 63 frames, so 03:22:63.
// The 150 sectors of the lead-in are not added here.
QString msf(int sector) {
    return QStringLiteral("%1:%2:%3")
        .arg(sector / 4500, 2, 10, QLatin1Char('0'))
        .arg(sector / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(sector % 75, 2, 10, QLatin1Char('0'));
}

// Does not create parent folders. A failed open or a short write gives false; the file is closed
// when f goes out of scope, so callers can read it back at once.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A CD-TEXT block written with '|' for each zero byte.
QByteArray block(const char* text) {
    QByteArray bytes(text);
    bytes.replace('|', '\0');
    return bytes;
}

TrackMetadata titled(const QString& title, const QString& artist = {}) {
    TrackMetadata t;
    t.title = title;
    t.artist = artist;
    return t;
}

}  // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which it calls first to
// fill the table for their namesake. A renamed test therefore needs its _data slot renamed with
// it.
class TestDiscMetadata : public QObject {
    Q_OBJECT
private slots:
    void discIdOfAnImage();
    void discIdOfToc_data();
    void discIdOfToc();
    void cdText_data();
    void cdText();
    void storeRoundTrip();
    void storeRefuses_data();
    void storeRefuses();
    void fileNames_data();
    void fileNames();
    void duplicateFileNames();
};

// The TOC comes from the program's own reader of a CUE sheet over a sparse data file: the
// disc ID is the one MusicBrainz lists for that TOC.
void TestDiscMetadata::discIdOfAnImage() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile bin(dir.filePath(QStringLiteral("disc.bin")));
    QVERIFY(bin.open(QIODevice::WriteOnly));
    // The sheet gives only track starts, so the data file's size decides where the last track
    // ends: 95312 sectors less its start at 80339 leaves 14973.
    QVERIFY(bin.resize(qint64(95312) * 2352));
    bin.close();
    QString cue = QStringLiteral("FILE \"disc.bin\" BINARY\n");
    // Track starts in sectors from the beginning of the file. The expected TOC below holds the
    // same numbers plus 150, so 15213 becomes 15363.
    const int starts[] = {0, 15213, 32164, 46442, 63264, 80339};
    for (int i = 0; i < 6; ++i)
        cue += QStringLiteral("  TRACK %1 AUDIO\n    INDEX 01 %2\n")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(msf(starts[i]));
    const QString cuePath = dir.filePath(QStringLiteral("disc.cue"));
    QVERIFY(writeFile(cuePath, cue.toUtf8()));

    QString error;
    const auto drive = ImageDrive::open(cuePath, &error);
    QVERIFY2(drive, qPrintable(error));
    std::vector<TocEntry> toc;
    QCOMPARE(drive->toc(toc), 0);
    QCOMPARE(toc.size(), std::size_t(6));
    QCOMPARE(musicBrainzDiscId(toc), QStringLiteral("49HHV7Eb8UKF3aQiNmu1GR8vKTY-"));
    // The order is first track, last track, lead-out, then each track's start. The lead-out is
    // 95312 + 150 = 95462.
    QCOMPARE(musicBrainzToc(toc), QStringLiteral("1+6+95462+150+15363+32314+46592+63414+80489"));
}

void TestDiscMetadata::discIdOfToc_data() {
    QTest::addColumn<std::vector<TocEntry>>("toc");
    QTest::addColumn<QString>("expectedToc");
    QTest::addColumn<bool>("hasId");
    // With no tracks there is nothing to identify, and the result is an empty string, not an
    // error.
    QTest::newRow("empty") << std::vector<TocEntry>{} << QString() << false;
    // Without the last track's length the lead-out cannot be worked out, so no TOC is given.
    QTest::newRow("last length unknown")
        << std::vector<TocEntry>{{0, 1000, true}, {1000, -1, true}} << QString() << false;
    QTest::newRow("one track") << std::vector<TocEntry>{{0, 20000, true}}
                               << QStringLiteral("1+1+20150+150") << true;
    // An enhanced CD: the data session is not counted; the audio session ends 11400 sectors
    // before the data track.
    QTest::newRow("data track last")
        << std::vector<TocEntry>{{0, 15000, true}, {15000, 20000, true}, {46400, 5000, false}}
        << QStringLiteral("1+2+35150+150+15150") << true;
    // Mixed mode: the data track is the first session's first track and counts.
    QTest::newRow("data track first")
        << std::vector<TocEntry>{{0, 15000, false}, {15000, 20000, true}}
        << QStringLiteral("1+2+35150+150+15150") << true;
    // Starts must rise from track to track; the list is refused, not sorted.
    QTest::newRow("tracks out of order")
        << std::vector<TocEntry>{{5000, 1000, true}, {0, 1000, true}} << QString() << false;
}

void TestDiscMetadata::discIdOfToc() {
    QFETCH(std::vector<TocEntry>, toc);
    QFETCH(QString, expectedToc);
    QFETCH(bool, hasId);
    QCOMPARE(musicBrainzToc(toc), expectedToc);
    const QString id = musicBrainzDiscId(toc);
    // An ID exists exactly for the rows that have a TOC string, so the two functions must refuse
    // the same inputs.
    QCOMPARE(!id.isEmpty(), hasId);
    if (hasId) {
        // The ID is a 20-byte SHA-1 in base64, which takes 28 characters with its padding. The
        // store must accept it, as the ID becomes a file name there.
        QCOMPARE(id.size(), 28);
        QVERIFY(DiscStore::isValidDiscId(id));
    }
}

void TestDiscMetadata::cdText_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("albumArtist");
    QTest::addColumn<QString>("title1");
    QTest::addColumn<QString>("artist1");
    QTest::addColumn<QString>("title2");
    // Number 0 stands for the album and 1 upwards for the tracks. The SONGWRITER1 entry must not
    // disturb the title or artist of track 1. The doubled separator at the end is the last entry's
    // zero byte followed by an empty entry.
    QTest::newRow("block") << block(
                                  "TITLE0=Album|PERFORMER0=Band|TITLE1=First|PERFORMER1=Singer|"
                                  "SONGWRITER1=Writer|TITLE2=Second||")
                           << "Album"
                           << "Band"
                           << "First"
                           << "Singer"
                           << "Second";
    QTest::newRow("empty") << QByteArray() << ""
                           << ""
                           << ""
                           << ""
                           << "";
    // The last entry has no zero byte after it and still counts.
    QTest::newRow("no closing entry") << block("TITLE0=Album|TITLE2=Cut") << "Album"
                                      << ""
                                      << ""
                                      << ""
                                      << "Cut";
    QTest::newRow("entries after the closing one are not read")
        << block("TITLE1=One||TITLE2=Two||") << ""
        << ""
        << "One"
        << ""
        << "";
    // The disc has two tracks, so TITLE3 is dropped. 99999999999 does not fit in 32 bits and must
    // not wrap round to a real track, and a missing number must not be taken for 0, the album.
    QTest::newRow("tracks past the disc, huge and missing numbers")
        << block("TITLE3=Three|TITLE99999999999=X|TITLE=Y|TITLE-1=Z|=W||") << ""
        << ""
        << ""
        << ""
        << "";
    QTest::newRow("garbage") << block("\xff\xfe\x01=|==|TITLE1|PERFORMER|\x80|") << ""
                             << ""
                             << ""
                             << ""
                             << "";
    QTest::newRow("first of a repeated key, trimmed") << block("TITLE1= One |TITLE1=Again||") << ""
                                                      << ""
                                                      << "One"
                                                      << ""
                                                      << "";
    // The byte E9 followed by a zero is not valid UTF-8, so the text is read as Latin-1; the next
    // row is valid UTF-8 and is read as such.
    QTest::newRow("Latin-1 bytes") << block("TITLE1=Caf\xe9||") << ""
                                   << "" << QStringLiteral("Caf\u00e9") << ""
                                   << "";
    QTest::newRow("UTF-8") << block("TITLE2=\xe6\x97\xa5\xe6\x9c\xac||") << ""
                           << ""
                           << ""
                           << "" << QStringLiteral("\u65e5\u672c");
}

void TestDiscMetadata::cdText() {
    // The local variable hides the helper function of the same name from here to the end of the
    // test.
    QFETCH(QByteArray, block);
    // The caller's track count fixes the size of the list: two tracks come back even for an empty
    // block, which makes the indexing below valid.
    const DiscMetadata disc = metadataFromCdText(block, 2);
    QCOMPARE(disc.tracks.size(), std::size_t(2));
    QTEST(disc.album, "album");
    QTEST(disc.albumArtist, "albumArtist");
    QTEST(disc.tracks[0].title, "title1");
    QTEST(disc.tracks[0].artist, "artist1");
    QTEST(disc.tracks[1].title, "title2");
}

// Saves a disc with awkward values, loads it and compares, then saves a smaller one under the same
// ID to show that nothing of the first remains.
void TestDiscMetadata::storeRoundTrip() {
    QTemporaryDir dir;
    const DiscStore store(dir.filePath(QStringLiteral("a/discs")));  // made on first save
    DiscMetadata disc;
    disc.discId = QStringLiteral("49HHV7Eb8UKF3aQiNmu1GR8vKTY-");
    // A NUL inside the text, Hebrew between direction marks and a character that takes two UTF-16
    // units must come back unchanged.
    disc.album = QStringLiteral("Nul") + QChar(0) +
                 QStringLiteral("after \u200f\u05e9\u05dc\u05d5\u05dd\u200e \U0001F3B5");
    // 30000 bytes in UTF-8: the store keeps long texts whole, while file names are cut.
    disc.albumArtist = QString(10000, QChar(0x65e5));
    disc.year = QStringLiteral("1997-05-21");
    disc.genre = QStringLiteral("Rock");
    disc.discNumber = 2;
    disc.discTotal = 3;
    disc.releaseId = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001");
    disc.releaseGroupId = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000002");
    disc.albumArtistId = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000003");
    // The length is given because the data holds a zero byte, where a plain C string would end.
    disc.cover = QByteArray("\x89PNG\r\n\x1A\n\0\x01\x02\xff", 12);
    // The untitled track in the middle must keep its place; if it were dropped, "Three" would no
    // longer be found at index 2 after loading.
    disc.tracks = {titled(QStringLiteral("One \U0001F600"), QStringLiteral("Guest")),
                   titled(QString()), titled(QStringLiteral("Three"))};
    disc.tracks[0].recordingId = QStringLiteral("r");
    disc.tracks[0].trackId = QStringLiteral("t");

    QString error;
    QVERIFY2(store.save(disc, &error), qPrintable(error));
    auto loaded = store.load(disc.discId);
    QVERIFY(loaded);
    QCOMPARE(loaded->album, disc.album);
    QCOMPARE(loaded->albumArtist, disc.albumArtist);
    QCOMPARE(loaded->year, disc.year);
    QCOMPARE(loaded->genre, disc.genre);
    QCOMPARE(loaded->discNumber, 2);
    QCOMPARE(loaded->discTotal, 3);
    QCOMPARE(loaded->releaseId, disc.releaseId);
    QCOMPARE(loaded->releaseGroupId, disc.releaseGroupId);
    QCOMPARE(loaded->albumArtistId, disc.albumArtistId);
    QCOMPARE(loaded->cover, disc.cover);
    QCOMPARE(loaded->tracks.size(), std::size_t(3));
    QCOMPARE(loaded->tracks[0].title, disc.tracks[0].title);
    QCOMPARE(loaded->tracks[0].artist, QStringLiteral("Guest"));
    QCOMPARE(loaded->tracks[0].recordingId, QStringLiteral("r"));
    QCOMPARE(loaded->tracks[0].trackId, QStringLiteral("t"));
    QCOMPARE(loaded->tracks[2].title, QStringLiteral("Three"));

    // Saved again with less: the new file replaces the old one whole.
    disc.cover.clear();
    disc.tracks.resize(1);
    QVERIFY(store.save(disc));
    loaded = store.load(disc.discId);
    QVERIFY(loaded);
    QVERIFY(loaded->cover.isEmpty());
    QCOMPARE(loaded->tracks.size(), std::size_t(1));
    // Both saves use one ID, so one file is expected, with no second copy beside it.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("a/discs"))).entryList(QDir::Files).size(), 1);
}

void TestDiscMetadata::storeRefuses_data() {
    QTest::addColumn<QString>("discId");
    QTest::addColumn<QByteArray>("fileContent");  // written as <discId>.json when valid
    QTest::newRow("never saved") << QStringLiteral("abc") << QByteArray();
    // The explicit length, 2 bytes and 9 characters, keeps the leading zero byte from ending the
    // content at once.
    QTest::newRow("not JSON") << QStringLiteral("abc") << QByteArray("\x00\xff{{garbage", 11);
    QTest::newRow("a JSON array") << QStringLiteral("abc") << QByteArray("[1,2]");
    // Well-formed JSON with the right disc ID, but without the format mark that the store looks
    // for.
    QTest::newRow("another program's file")
        << QStringLiteral("abc") << QByteArray(R"({"album":"x","discId":"abc"})");
    QTest::newRow("a later version")
        << QStringLiteral("abc")
        << QByteArray(R"({"format":"velmora-disc","version":2,"discId":"abc"})");
    // The ID inside the file must match the one asked for, so a file copied to another disc's name
    // is not loaded.
    QTest::newRow("another disc's file")
        << QStringLiteral("abc")
        << QByteArray(R"({"format":"velmora-disc","version":1,"discId":"xyz"})");
    // This content is a marker: storeRefuses() makes a directory named abc.json instead of a file.
    QTest::newRow("a folder") << QStringLiteral("abc") << QByteArray("folder");
    // From here on the IDs themselves are invalid. Their content stays empty so that the test
    // writes nothing itself and can check that the folder is still empty after the refused save.
    QTest::newRow("path up") << QStringLiteral("../abc") << QByteArray();
    QTest::newRow("hidden") << QStringLiteral(".abc") << QByteArray();
    QTest::newRow("slash") << QStringLiteral("a/b") << QByteArray();
    QTest::newRow("space") << QStringLiteral("a b") << QByteArray();
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QByteArray();
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestDiscMetadata::storeRefuses() {
    QFETCH(QString, discId);
    QFETCH(QByteArray, fileContent);
    QTemporaryDir dir;
    const DiscStore store(dir.path());
    const QString file = dir.filePath(discId + QStringLiteral(".json"));
    if (fileContent == "folder")
        QVERIFY(QDir().mkpath(file));
    else if (!fileContent.isEmpty())
        QVERIFY(writeFile(file, fileContent));
    QVERIFY(!store.load(discId));

    // Rows with the valid ID "abc" end here, since saving under it is allowed; bad IDs must be
    // refused on saving too, with an error text.
    if (!DiscStore::isValidDiscId(discId)) {
        DiscMetadata disc;
        disc.discId = discId;
        QString error;
        QVERIFY(!store.save(disc, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QDir(dir.path()).isEmpty());
        // For the ID "../abc" a file would land beside the temporary folder, where the check above
        // cannot see it.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("../abc.json"))));
    }
}

void TestDiscMetadata::fileNames_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("album");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("expected");  // relative to the folder

    QTest::newRow("default pattern") << QString::fromLatin1(kDefaultFileNamePattern) << "Song"
                                     << "Album" << 1 << ".WAV"
                                     << "TRACK1.WAV";
    // The slashes of the pattern make folders, and %n pads the number to two digits, so 3 becomes
    // 03. The artist "Band" is set by fileNames() because the pattern starts with "%A/".
    QTest::newRow("folders") << "%A/%b/%n - %t"
                             << "Song"
                             << "Album" << 3 << ".mp3"
                             << "Band/Album/03 - Song.mp3";
    QTest::newRow("%N and %n") << "%N-%n"
                               << ""
                               << "" << 12 << ".ogg"
                               << "12-12.ogg";
    // A doubled percent sign gives one; an unknown field and a lone percent sign at the end stay
    // as written.
    QTest::newRow("percent and unknown fields") << "100%% %x %"
                                                << ""
                                                << "" << 1 << ".ogg"
                                                << "100% %x %.ogg";
    // A slash that comes from a field is replaced, so a title cannot add a folder level.
    QTest::newRow("a slash in a title") << "%t"
                                        << "AC/DC"
                                        << "" << 1 << ".mp3"
                                        << "AC_DC.mp3";
    // Each of the three control characters, NUL, line feed and DEL, becomes one underscore. The
    // length of 6 carries the text past its NUL.
    QTest::newRow("NUL and control characters")
        << "%t" << QString::fromUtf16(u"a\0b\nc\x7f", 6) << "" << 1 << ".mp3"
        << "a_b_c_.mp3";
    QTest::newRow("leading dots") << "%b/%t"
                                  << ".hidden"
                                  << "...x" << 1 << ".mp3"
                                  << "___x/_hidden.mp3";
    // A name of just two dots becomes a single underscore, while "...x" above gets one for each
    // dot.
    QTest::newRow("dot dot") << "%b/%t"
                             << ".."
                             << ".." << 1 << ".mp3"
                             << "_/_.mp3";
    // Title, artists and album have fallback texts, but the year has none, so its empty component
    // becomes an underscore. fileNames() clears the year for this row.
    QTest::newRow("empty fields") << "%t/%a/%A/%b/%y"
                                  << ""
                                  << "" << 7 << ".mp3"
                                  << "Track 07/Unknown Artist/Unknown Artist/Unknown Album/_.mp3";
    // Splitting at the slashes gives five parts, three of them empty; each empty one becomes an
    // underscore, and the last carries the extension.
    QTest::newRow("empty components") << "/%b//x/"
                                      << ""
                                      << "Album" << 1 << ".mp3"
                                      << "_/Album/_/x/_.mp3";
    QTest::newRow("year") << "%y %b"
                          << ""
                          << "Album" << 1 << ".mp3"
                          << "1997 Album.mp3";
    // The limit of 255 bytes includes the extension: 255 - 5 leaves 250 characters for the title.
    QTest::newRow("300 ASCII characters")
        << "%t" << QString(300, QLatin1Char('x')) << "" << 1 << ".flac"
        << QString(250, QLatin1Char('x')) + QStringLiteral(".flac");
    QString emoji;
    for (int i = 0; i < 100; ++i)
        emoji += QStringLiteral("\U0001F3B5");  // 4 bytes each
    // The extension leaves 251 bytes, room for 62 whole characters; a 63rd would need 252. left()
    // counts UTF-16 units, two for each emoji, hence 2 * 62.
    QTest::newRow("emoji") << "%t" << emoji << "" << 1 << ".mp3"
                           << emoji.left(2 * 62) + QStringLiteral(".mp3");  // 248 + 4 bytes
    const QString cjk(200, QChar(0x65e5));                                  // 3 bytes each
    // The folder has no extension and takes 85 * 3 = 255 bytes. The file name takes 83 * 3 + 4 =
    // 253, as an 84th character would make 256.
    QTest::newRow("CJK folder and name") << "%b/%t" << cjk << cjk << 1 << ".ogg"
                                         << QString(85, QChar(0x65e5)) + QLatin1Char('/') +
                                                QString(83, QChar(0x65e5)) + QStringLiteral(".ogg");
}

void TestDiscMetadata::fileNames() {
    QFETCH(QString, pattern);
    QFETCH(QString, title);
    QFETCH(QString, album);
    QFETCH(int, number);
    QFETCH(QString, extension);
    QFETCH(QString, expected);
    DiscMetadata disc;
    disc.album = album;
    disc.year = QStringLiteral("1997-05-21");
    if (pattern.startsWith(QLatin1String("%A/")))
        disc.albumArtist = QStringLiteral("Band");
    // Of the two rows that use %y, the one without an album tests a missing year; the other keeps
    // the date and expects just its first four digits.
    if (pattern.contains(QLatin1String("%y")) && album.isEmpty())
        disc.year.clear();
    // Track numbers count from 1, so the list must hold at least that many tracks before the title
    // is stored at number - 1.
    disc.tracks.resize(std::size_t(std::max(number, 1)));
    disc.tracks[std::size_t(number - 1)].title = title;

    const std::vector<QString> paths =
        trackFilePaths(QStringLiteral("/music/"), pattern, disc, {number}, extension);
    QCOMPARE(paths.size(), std::size_t(1));
    QCOMPARE(paths[0], QStringLiteral("/music/") + expected);
    for (const QString& part : paths[0].split(QLatin1Char('/')))
        QVERIFY(part.toUtf8().size() <= 255);
    // The bare expansion must agree with the start of the final path. Comparing 20 characters
    // leaves out the tail, where long names are cut.
    QVERIFY(expected.startsWith(expandFileNamePattern(pattern, disc, number).left(20)));
}

void TestDiscMetadata::duplicateFileNames() {
    DiscMetadata disc;
    disc.tracks = {titled(QStringLiteral("Intro")),        titled(QStringLiteral("Song")),
                   titled(QStringLiteral("Intro")),        titled(QStringLiteral("Intro")),
                   titled(QString(300, QLatin1Char('y'))), titled(QString(300, QLatin1Char('y')))};
    // Tracks are asked for out of order: paths come back in the order of the request, and so do
    // the suffixes. Track 4 comes first and keeps the plain name, track 1 gets (2) and track 3
    // gets (3).
    const std::vector<QString> paths =
        trackFilePaths(QStringLiteral("/m"), QStringLiteral("%t"), disc, {4, 1, 2, 3, 5, 6},
                       QStringLiteral(".mp3"));
    // 255 - 4 bytes of extension leaves 251. For the second long title the suffix " (2)" takes 4
    // more, so the name is cut to 247 and again fills 255 bytes exactly.
    const QString y251(251, QLatin1Char('y'));
    const std::vector<QString> expected{
        QStringLiteral("/m/Intro.mp3"),
        QStringLiteral("/m/Intro (2).mp3"),
        QStringLiteral("/m/Song.mp3"),
        QStringLiteral("/m/Intro (3).mp3"),
        QStringLiteral("/m/") + y251 + QStringLiteral(".mp3"),
        QStringLiteral("/m/") + y251.left(247) + QStringLiteral(" (2).mp3")};
    QCOMPARE(paths, expected);

    // The folder as typed: with a slash at its end, the root, or none at all.
    const auto first = [&](const QString& folder) {
        return trackFilePaths(folder, QString::fromLatin1(kDefaultFileNamePattern), disc, {1},
                              QStringLiteral(".WAV"))
            .at(0);
    };
    // Extra slashes at the end are dropped, the root keeps its one slash, and an empty folder
    // gives a relative name instead of one under the root.
    QCOMPARE(first(QStringLiteral("/m//")), QStringLiteral("/m/TRACK1.WAV"));
    QCOMPARE(first(QStringLiteral("/")), QStringLiteral("/TRACK1.WAV"));
    QCOMPARE(first(QString()), QStringLiteral("TRACK1.WAV"));
}

// Supplies a main() that needs no display. The moc file is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDiscMetadata)
#include "tst_discmetadata.moc"
