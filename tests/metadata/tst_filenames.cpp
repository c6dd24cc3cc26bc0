// The file-name pattern's names made portable for FAT/NTFS drives and Windows shares, and
// the same titles with the option off (names as they always were).

#include <QtTest>

#include "discmetadata.h"
#include "filenames.h"
#include "frmmainui.h"

using namespace velmora;
using namespace Qt::StringLiterals;

class TestFileNames : public QObject {
    Q_OBJECT

private slots:
    void portableNames_data();
    void portableNames();
    void portableSwitch();
    void discFields_data();
    void discFields();
    void discsApartInOneAlbumFolder();
};

void TestFileNames::portableNames_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("off");  // relative to the folder, the option off
    QTest::addColumn<QString>("on");   // the option on

    QTest::newRow("plain") << "%b/%n - %t"
                           << "Song"
                           << "Album"
                           << "Album/01 - Song.flac"
                           << "Album/01 - Song.flac";
    QTest::newRow("refused characters") << "%t"
                                        << "a\\b:c*d?e\"f<g>h|i"
                                        << ""
                                        << "a\\b:c*d?e\"f<g>h|i.flac"
                                        << "a_b_c_d_e_f_g_h_i.flac";
    QTest::newRow("refused characters in a folder") << "%b/%t"
                                                    << "Song"
                                                    << "Why?: <Live>"
                                                    << "Why?: <Live>/Song.flac"
                                                    << "Why__ _Live_/Song.flac";
    QTest::newRow("refused characters in the pattern") << "%b: %t"
                                                       << "Song"
                                                       << "Album"
                                                       << "Album: Song.flac"
                                                       << "Album_ Song.flac";
    QTest::newRow("trailing dots and spaces") << "%b/%t"
                                              << "Song. . "
                                              << "Vol. 2..."
                                              << "Vol. 2.../Song. . .flac"
                                              << "Vol. 2/Song.flac";
    QTest::newRow("only dots and spaces") << "%b/%t"
                                          << " . "
                                          << ". ."
                                          << "_ ./ . .flac"
                                          << "_/_.flac";
    QTest::newRow("reserved name") << "%t"
                                   << "CON"
                                   << ""
                                   << "CON.flac"
                                   << "CON_.flac";
    QTest::newRow("reserved name, lower case, with a dot") << "%t"
                                                           << "nul.live"
                                                           << ""
                                                           << "nul.live.flac"
                                                           << "nul_.live.flac";
    QTest::newRow("reserved folder") << "%b/%t"
                                     << "Song"
                                     << "Aux"
                                     << "Aux/Song.flac"
                                     << "Aux_/Song.flac";
    QTest::newRow("reserved numbered devices") << "%b/%t"
                                               << "lpt9"
                                               << "COM1"
                                               << "COM1/lpt9.flac"
                                               << "COM1_/lpt9_.flac";
    QTest::newRow("not reserved: longer, or a 0") << "%b/%t"
                                                  << "Console"
                                                  << "COM0"
                                                  << "COM0/Console.flac"
                                                  << "COM0/Console.flac";
    QTest::newRow("cut at a space") << "%t" << QString(245, QLatin1Char('x')) + u"  yyyyyyyyyy"_s
                                    << "" << QString(245, QLatin1Char('x')) + u"  yyy.flac"_s
                                    << QString(245, QLatin1Char('x')) + u"  yyy.flac"_s;
    QTest::newRow("cut leaves a space at the end")
        << "%t" << QString(249, QLatin1Char('x')) + u"  yyyyyyyyyy"_s << ""
        << QString(249, QLatin1Char('x')) + u" .flac"_s
        << QString(249, QLatin1Char('x')) + u".flac"_s;
}

void TestFileNames::portableNames() {
    QFETCH(QString, pattern);
    QFETCH(QString, title);
    QFETCH(QString, album);
    QFETCH(QString, off);
    QFETCH(QString, on);
    DiscMetadata disc;
    disc.album = album;
    disc.tracks.resize(1);
    disc.tracks[0].title = title;
    const QString folder = QStringLiteral("/music");
    const auto ext = QStringLiteral(".flac");

    QCOMPARE(trackFilePaths(folder, pattern, disc, {1}, ext, false).at(0), folder + u'/' + off);
    QCOMPARE(trackFilePaths(folder, pattern, disc, {1}, ext, true).at(0), folder + u'/' + on);
    // The preview's expansion (no extension) agrees with the file's path, where no cut to
    // make room for the extension comes between them.
    if (off.size() > 200)
        return;
    QCOMPARE(expandFileNamePattern(pattern, disc, 1, false) + ext, off);
    QCOMPARE(expandFileNamePattern(pattern, disc, 1, true) + ext, on);
}

// The names made without saying which rules follow the panel's switch.
void TestFileNames::portableSwitch() {
    DiscMetadata disc;
    disc.tracks.resize(1);
    disc.tracks[0].title = QStringLiteral("Why?");
    QVERIFY(!portableFileNames());
    QCOMPARE(expandFileNamePattern(QStringLiteral("%t"), disc, 1), QStringLiteral("Why?"));
    setPortableFileNames(true);
    QCOMPARE(expandFileNamePattern(QStringLiteral("%t"), disc, 1), QStringLiteral("Why_"));
    QCOMPARE(trackFilePaths(QStringLiteral("/m"), QStringLiteral("%t"), disc, {1},
                            QStringLiteral(".mp3"))
                 .at(0),
             QStringLiteral("/m/Why_.mp3"));
    setPortableFileNames(false);
    QCOMPARE(expandFileNamePattern(QStringLiteral("%t"), disc, 1), QStringLiteral("Why?"));
}

void TestFileNames::discFields_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("discNumber");  // 0: not known
    QTest::addColumn<int>("discTotal");   // 0: not known
    QTest::addColumn<QString>("expected");

    QTest::newRow("disc 2 of 3") << "%d of %D/%n" << 2 << 3 << "2 of 3/01.flac";
    QTest::newRow("disc 12 of 12") << "%d-%D-%n" << 12 << 12 << "12-12-01.flac";
    QTest::newRow("nothing known: the first of one") << "%d of %D/%n" << 0 << 0 << "1 of 1/01.flac";
    QTest::newRow("number known, count not") << "%d of %D" << 2 << 0 << "2 of 2.flac";
    QTest::newRow("count known, number not") << "%d of %D" << 0 << 2 << "1 of 2.flac";
    QTest::newRow("beside other fields") << "%b/%d-%n - %t" << 2 << 2 << "Album/2-01 - Song.flac";
    QTest::newRow("percent before d") << "%%d %%D" << 2 << 2 << "%d %D.flac";
}

void TestFileNames::discFields() {
    QFETCH(QString, pattern);
    QFETCH(int, discNumber);
    QFETCH(int, discTotal);
    QFETCH(QString, expected);
    DiscMetadata disc;
    disc.album = u"Album"_s;
    disc.discNumber = discNumber;
    disc.discTotal = discTotal;
    disc.tracks.resize(1);
    disc.tracks[0].title = u"Song"_s;
    QCOMPARE(trackFilePaths(u"/m"_s, pattern, disc, {1}, u".flac"_s, false).at(0),
             u"/m/"_s + expected);
}

// The File names list offers a pattern that gives the discs of a set, ripped one after the
// other into the same album folder, names of their own; the default stays today's.
void TestFileNames::discsApartInOneAlbumFolder() {
    const QStringList& patterns = FileNamePatterns();
    QCOMPARE(patterns.first(), QString::fromLatin1(kDefaultFileNamePattern));
    QVERIFY(patterns.contains(u"%A/%b/%d-%n - %t"_s));
    DiscMetadata disc;
    disc.albumArtist = u"Band"_s;
    disc.album = u"Set"_s;
    disc.discTotal = 2;
    disc.tracks = {TrackMetadata{u"Intro"_s, {}, {}, {}}};
    disc.discNumber = 1;
    const QString first =
        trackFilePaths(u"/m"_s, u"%A/%b/%d-%n - %t"_s, disc, {1}, u".flac"_s).at(0);
    disc.discNumber = 2;
    const QString second =
        trackFilePaths(u"/m"_s, u"%A/%b/%d-%n - %t"_s, disc, {1}, u".flac"_s).at(0);
    QCOMPARE(first, u"/m/Band/Set/1-01 - Intro.flac"_s);
    QCOMPARE(second, u"/m/Band/Set/2-01 - Intro.flac"_s);
}

QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_filenames.moc"
