// The playlist a rip leaves beside its files: an extended M3U per album folder, in the disc's
// order, with paths relative to it, naming only the files the rip placed, written as the log
// is (never through a link, never over a file it was not let replace).

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "playlist.h"

using namespace Qt::Literals::StringLiterals;
using namespace velmora;

// Runs writePlaylists over a table of small rips in a temporary folder and compares the .m3u files
// left on disk with the expected text. Each row of written_data encodes tracks, existing files and
// links as short strings, which written() decodes into real files and PlaylistTrack entries before
// the call. The order of that setup matters: placed files are made first, so that a row can then
// swap one for a dangling link.
class TestPlaylist : public QObject {
    Q_OBJECT
private slots:
    void written_data();
    void written();
};

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Makes the parent folders first, since QFile won't; an existing file is truncated.
bool put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

void TestPlaylist::written_data() {
    // Each track "file|seconds|artist|title", in the disc's order, under the rip's folder.
    QTest::addColumn<QStringList>("tracks");
    QTest::addColumn<QStringList>("placed");  // the files the rip completed (made here)
    // There before the rip: "name=text" a file, "name->target" a symbolic link.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("replace");
    // Every plain .m3u afterwards, "path\n" then its text; a link is not listed.
    QTest::addColumn<QStringList>("expected");
    // The fractions pin rounding to the nearest second: 120.4 is expected as 120 and 61.6 as 62.
    const QStringList three = {u"01 - One.flac|120.4|Band|One"_s, u"02 - Two.flac|61.6|Band|Two"_s,
                               u"03 - Three.flac|5|Guest|Three"_s};
    const QString all =
        u"#EXTM3U\n#EXTINF:120,Band - One\n01 - One.flac\n"
        u"#EXTINF:62,Band - Two\n02 - Two.flac\n"
        u"#EXTINF:5,Guest - Three\n03 - Three.flac\n"_s;
    const QString noTwo =
        u"#EXTM3U\n#EXTINF:120,Band - One\n01 - One.flac\n"
        u"#EXTINF:5,Guest - Three\n03 - Three.flac\n"_s;
    const QStringList allFiles = {u"01 - One.flac"_s, u"02 - Two.flac"_s, u"03 - Three.flac"_s};
    const QStringList oneAndThree = {u"01 - One.flac"_s, u"03 - Three.flac"_s};
    QTest::newRow("in the disc's order")
        << three << allFiles << QStringList() << false << QStringList{u"Album.m3u\n"_s + all};
    QTest::newRow("a failed track left out")
        << three << oneAndThree << QStringList() << false << QStringList{u"Album.m3u\n"_s + noTwo};
    // The file exists on disk but is absent from `placed`, so existence alone must not list it.
    QTest::newRow("a file of a track's name from before, not placed")
        << three << oneAndThree << QStringList{u"02 - Two.flac=old"_s} << false
        << QStringList{u"Album.m3u\n"_s + noTwo};
    // The link's target is never created, so the path is still passed as placed but leads to no
    // file.
    QTest::newRow("placed, then gone") << three << allFiles << QStringList{u"02 - Two.flac->gone"_s}
                                       << false << QStringList{u"Album.m3u\n"_s + noTwo};
    QTest::newRow("nothing placed: no playlist")
        << three << QStringList() << QStringList() << false << QStringList();
    // The folders alternate in the disc's order, so tracks 1 and 3 must be gathered into one
    // playlist.
    QTest::newRow("album folders of their own")
        << QStringList{u"A/X/01 - One.ogg|3|A|One"_s, u"B/Y/02 - Two.ogg|4|B|Two"_s,
                       u"A/X/03 - Three.ogg|5|A|Three"_s}
        << QStringList{u"A/X/01 - One.ogg"_s, u"B/Y/02 - Two.ogg"_s, u"A/X/03 - Three.ogg"_s}
        << QStringList() << false
        << QStringList{
               u"A/X/Album.m3u\n#EXTM3U\n#EXTINF:3,A - One\n01 - One.ogg\n"
               u"#EXTINF:5,A - Three\n03 - Three.ogg\n"_s,
               u"B/Y/Album.m3u\n#EXTM3U\n#EXTINF:4,B - Two\n02 - Two.ogg\n"_s};
    // With neither artist nor title the entry shows the file's base name; with a title alone, no "
    // - " is put before it.
    QTest::newRow("no names: the file's")
        << QStringList{u"TRACK1.WAV|2||"_s, u"TRACK2.WAV|3||Named"_s}
        << QStringList{u"TRACK1.WAV"_s, u"TRACK2.WAV"_s} << QStringList() << false
        << QStringList{
               u"Album.m3u\n#EXTM3U\n#EXTINF:2,TRACK1\nTRACK1.WAV\n"
               u"#EXTINF:3,Named\nTRACK2.WAV\n"_s};
    // The break must become a space, or the rest of the title would stand as an #EXTINF line of
    // its own.
    QTest::newRow("UTF-8, and a line break in a title")
        << QStringList{u"01 Café.opus|1|Sigur Rós|Café\n#EXTINF:9,Forged"_s}
        << QStringList{u"01 Café.opus"_s} << QStringList() << false
        << QStringList{
               u"Album.m3u\n#EXTM3U\n#EXTINF:1,Sigur Rós - Café #EXTINF:9,Forged\n"
               u"01 Café.opus\n"_s};
    // "Album (2).m3u" comes first because the results are sorted and a space sorts before a dot.
    QTest::newRow("an older playlist kept")
        << three << allFiles << QStringList{u"Album.m3u=old"_s} << false
        << QStringList{u"Album (2).m3u\n"_s + all, u"Album.m3u\nold"_s};
    QTest::newRow("an older playlist replaced on the user's word")
        << three << allFiles << QStringList{u"Album.m3u=old"_s} << true
        << QStringList{u"Album.m3u\n"_s + all};
    // Even with replace set, the new playlist takes another name. The link itself is absent from
    // the expected list because the search skips links.
    QTest::newRow("a link where the playlist goes, never followed")
        << three << allFiles << QStringList{u"Album.m3u->../outside.txt"_s} << true
        << QStringList{u"Album (2).m3u\n"_s + all};
}

void TestPlaylist::written() {
    QFETCH(QStringList, tracks);
    QFETCH(QStringList, placed);
    QFETCH(QStringList, before);
    QFETCH(bool, replace);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QDir root(dir.filePath(u"rip"_s));
    // Sits beside the rip folder, where "../outside.txt" leads from inside it, to show any write
    // through the link.
    QVERIFY(put(dir.filePath(u"outside.txt"_s), "outside"));
    QStringList placedPaths;
    for (const QString& file : placed) {
        QVERIFY(put(root.filePath(file), "audio"));
        placedPaths << root.filePath(file);
    }
    for (const QString& thing : before) {
        if (thing.contains(u"->"_s)) {
            const QString name = thing.section(u"->"_s, 0, 0);
            // QFile::link won't overwrite an existing file, so a placed track has to go first;
            // where there is none, the failed removal is harmless.
            QFile::remove(root.filePath(name));
            QVERIFY(QFile::link(thing.section(u"->"_s, 1), root.filePath(name)));
        } else {
            QVERIFY(put(root.filePath(thing.section(u'=', 0, 0)), thing.section(u'=', 1).toUtf8()));
        }
    }
    std::vector<PlaylistTrack> listed;
    for (const QString& track : tracks) {
        const QStringList f = track.split(u'|');
        // The length is passed as a count at 44100 per second. split keeps empty parts, so
        // "TRACK1.WAV|2||" still yields four fields.
        listed.push_back({root.filePath(f[0]), std::int64_t(f[1].toDouble() * 44100), f[2], f[3]});
    }
    QString error;
    const QStringList written = writePlaylists(listed, placedPaths, u"Album"_s, replace, &error);
    QCOMPARE(error, QString());

    QStringList found;
    QDirIterator it(root.path(), {u"*.m3u"_s}, QDir::Files | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        found << root.relativeFilePath(path) + u'\n' + QString::fromUtf8(contents(path));
    }
    // QDirIterator promises no order, so each row must list its expected files sorted.
    found.sort();
    QCOMPARE(found, expected);
    // The returned list counts only playlists this call wrote: with an old one kept, two are found
    // but one was written, 2 - 1 = 1.
    QCOMPARE(written.size(),
             expected.size() - int(before.contains(u"Album.m3u=old"_s) && !replace));
    QCOMPARE(contents(dir.filePath(u"outside.txt"_s)), QByteArray("outside"));
}

QTEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
