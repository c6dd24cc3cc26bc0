// Pregaps, track flags and the kind of disc: from a disc image's sheet (INDEX 00, PREGAP,
// FLAGS, a pause at the end of the file before), from a drive's Q sub-channel (a scripted
// device answers it, or refuses), and what a rip makes of them: the log's table of contents,
// the sheet it writes (which loads back as the same disc, pregaps and flags included) and the
// files.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "cdiodrive.h"
#include "cdrig.h"
#include "checksums.h"
#include "deemphasis.h"
#include "discmaker.h"
#include "frmripp.h"
#include "imagedrive.h"
#include "riplog.h"
#include "scripteddevice.h"
#include "tagwriter.h"
#include "tracklist.h"
#include "wavwriter.h"

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// One entry of an expected table of contents.
struct Entry {
    int first = 0;
    int sectors = 0;
    int pregap = 0;
    bool pre = false;
    bool dcp = false;
};
using Entries = std::vector<Entry>;

// A source image: its sheet and its data files' lengths in sectors.
struct Image {
    QByteArray sheet;
    std::vector<std::pair<QString, int>> files;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Sectors no two of which are alike: every 16-bit word holds the sector's number across all
// files and its place in it.
QByteArray sectorsFrom(int firstOnDisc, int count) {
    QByteArray bytes(qsizetype(count) * kCdSectorBytes, '\0');
    for (int s = 0; s < count; ++s) {
        for (int w = 0; w < kCdSectorBytes / 2; ++w)
            qToLittleEndian(std::uint16_t((firstOnDisc + s) * 7 + w),
                            bytes.data() + qsizetype(s) * kCdSectorBytes + w * 2);
    }
    return bytes;
}

bool writeImage(const QString& folder, const Image& image, QString* cue) {
    QDir().mkpath(folder);
    int at = 0;
    for (const auto& [name, sectors] : image.files) {
        if (!writeAll(QDir(folder).filePath(name), sectorsFrom(at, sectors)))
            return false;
        at += sectors;
    }
    *cue = QDir(folder).filePath(u"source.cue"_s);
    return writeAll(*cue, image.sheet);
}

QByteArray wavOf(const QByteArray& pcm) {
    QByteArray wav("RIFF");
    const auto u32 = [&wav](std::uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto u16 = [&wav](std::uint16_t v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    u32(std::uint32_t(36 + pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(176400);
    u16(4);
    u16(16);
    wav.append("data");
    u32(std::uint32_t(pcm.size()));
    return wav + pcm;
}

QString entriesText(const std::vector<TocEntry>& toc) {
    QStringList parts;
    for (const TocEntry& e : toc)
        parts << u"%1+%2 gap %3%4%5"_s.arg(e.firstSector)
                     .arg(e.sectorCount)
                     .arg(e.pregap)
                     .arg(e.preEmphasis ? u" PRE"_s : QString())
                     .arg(e.copyPermitted ? u" DCP"_s : QString());
    return parts.join(u"; "_s);
}

QString entriesText(const Entries& entries) {
    std::vector<TocEntry> toc;
    for (const Entry& e : entries) {
        TocEntry t;
        t.firstSector = e.first;
        t.sectorCount = e.sectors;
        t.pregap = e.pregap;
        t.preEmphasis = e.pre;
        t.copyPermitted = e.dcp;
        toc.push_back(t);
    }
    return entriesText(toc);
}

QByteArray trackAudio(DriveBackend& drive, int track, int sectors) {
    int error = -1;
    auto reader = drive.openTrack(track, &error);
    if (!reader)
        return {};
    QByteArray audio(qsizetype(sectors) * kCdSectorBytes, '\0');
    if (reader->read(0, sectors, audio.data()) != EngineError::Ok)
        return {};
    return audio;
}

// A disc of generated tracks, track `n` holding `pauses[n]` sectors of pause before its
// INDEX 01, and the Q sub-channel layout such a disc has.
struct PausedDisc {
    QByteArray cue;
    std::vector<ScriptedDevice::QTrack> q;
    std::vector<int> pregaps;
};

PausedDisc makePausedDisc(const QString& folder, const std::vector<int>& sectors,
                          const std::vector<int>& pauses) {
    DiscPlan plan;
    plan.name = u"paused"_s;
    plan.audio = DiscAudio::Pattern;
    PausedDisc disc;
    int at = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        DiscTrack t;
        t.sectors = sectors[i];
        t.pauseSectors = pauses[i];
        plan.tracks.push_back(t);
        disc.q.push_back({at, at + pauses[i]});
        disc.pregaps.push_back(i == 0 ? 0 : pauses[i]);
        at += pauses[i] + sectors[i];
    }
    DiscFiles files;
    if (DiscMaker::write(folder, plan, &files, nullptr))
        disc.cue = QFile::encodeName(files.cue);
    return disc;
}

}  // namespace

Q_DECLARE_METATYPE(Image)
Q_DECLARE_METATYPE(Entries)

class TestPregaps : public QObject {
    Q_OBJECT

private slots:
    void sheetsLoadBackWithTheirPregaps_data();
    void sheetsLoadBackWithTheirPregaps();
    void aRipOfAnImageTellsPregapsAndFlags();
    void pregapsFromTheSubChannel_data();
    void pregapsFromTheSubChannel();
    void aRipOfADriveTellsItsDiscAndPregaps_data();
    void aRipOfADriveTellsItsDiscAndPregaps();
    void preEmphasisIsTagged_data();
    void preEmphasisIsTagged();
    void hiddenTrackOfAnImage_data();
    void hiddenTrackOfAnImage();
    void hiddenTrackOfADrive_data();
    void hiddenTrackOfADrive();
    void deemphasisFollowsTheStandardCurve_data();
    void deemphasisFollowsTheStandardCurve();
    void aRipTagsOrUndoesPreEmphasis_data();
    void aRipTagsOrUndoesPreEmphasis();
    void theHiddenTrackIsARow_data();
    void theHiddenTrackIsARow();
    void theHiddenTrackOfADriveIsRipped_data();
    void theHiddenTrackOfADriveIsRipped();
};

void TestPregaps::sheetsLoadBackWithTheirPregaps_data() {
    QTest::addColumn<Image>("image");
    QTest::addColumn<Entries>("expected");
    QTest::addColumn<bool>("hidden");  // the audio before track 1 is ripped to a file too
    // Times are mm:ss:ff, 75 frames a second.
    QTest::newRow("one file, pauses on tracks 2 and 4, flags, a catalog")
        << Image{"CATALOG 0123456789012\n"
                 "FILE \"a.bin\" BINARY\n"
                 "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:04:00\n"
                 "  TRACK 03 AUDIO\n    FLAGS PRE\n    INDEX 01 00:06:00\n"
                 "  TRACK 04 AUDIO\n    FLAGS DCP PRE\n    INDEX 00 00:08:00\n"
                 "    INDEX 01 00:08:37\n"
                 "  TRACK 05 AUDIO\n    INDEX 01 00:10:00\n",
                 {{u"a.bin"_s, 1000}}}
        << Entries{{0, 300, 0, false},
                   {300, 150, 150, false},
                   {450, 187, 0, true},
                   {637, 113, 37, true, true},
                   {750, 250, 0, false}}
        << false;
    QTest::newRow("a file a track, a pause at the start of its own file")
        << Image{"FILE \"b1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "FILE \"b2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
                 "    INDEX 01 00:00:50\n"
                 "FILE \"b3.bin\" BINARY\n  TRACK 03 AUDIO\n    FLAGS PRE\n"
                 "    INDEX 01 00:00:00\n",
                 {{u"b1.bin"_s, 300}, {u"b2.bin"_s, 200}, {u"b3.bin"_s, 100}}}
        << Entries{{0, 300, 0, false}, {350, 150, 50, false}, {500, 100, 0, true}} << false;
    QTest::newRow("gaps appended to the file before")
        << Image{"FILE \"c1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    INDEX 00 00:03:15\n"
                 "FILE \"c2.bin\" BINARY\n    INDEX 01 00:00:00\n"
                 "  TRACK 03 AUDIO\n    INDEX 00 00:02:30\n"
                 "FILE \"c3.bin\" BINARY\n    INDEX 01 00:00:00\n",
                 {{u"c1.bin"_s, 300}, {u"c2.bin"_s, 200}, {u"c3.bin"_s, 100}}}
        << Entries{{0, 300, 0, false}, {300, 200, 60, false}, {500, 100, 20, false}} << false;
    QTest::newRow("a PREGAP the file does not hold")
        << Image{"FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:04:00\n",
                 {{u"d.bin"_s, 500}}}
        << Entries{{0, 300, 0, false}, {375, 200, 75, false}} << false;
    // A hidden track: the sheet puts it in a file of its own as track 1's INDEX 00; the
    // disc's layout starts track 1 at 0 all the same.
    QTest::newRow("audio before track 1, ripped as a hidden track")
        << Image{"FILE \"e.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
                 "    INDEX 01 00:02:00\n"
                 "  TRACK 02 AUDIO\n    INDEX 00 00:05:00\n    INDEX 01 00:06:00\n",
                 {{u"e.bin"_s, 600}}}
        << Entries{{0, 300, 150, false}, {300, 150, 75, false}} << true;
}

// The image's table of contents is what its sheet says; each track ripped to a WAVE file of
// its own and the sheet written for those files, that sheet loads back as the same disc:
// every start, length, pregap and flag, and the same audio.
void TestPregaps::sheetsLoadBackWithTheirPregaps() {
    QFETCH(Image, image);
    QFETCH(Entries, expected);
    QFETCH(bool, hidden);
    QTemporaryDir dir;
    QString cue;
    QVERIFY(writeImage(dir.filePath(u"src"_s), image, &cue));
    QString error;
    auto source = ImageDrive::open(cue, &error);
    QVERIFY2(source, qPrintable(error));
    std::vector<TocEntry> toc;
    QCOMPARE(source->toc(toc), int(EngineError::Ok));
    QCOMPARE(entriesText(toc), entriesText(expected));

    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    RipLogDisc disc;
    disc.image = true;
    disc.toc = toc;
    QCOMPARE(source->codes(disc.codes), int(EngineError::Ok));
    disc.ids = accurateRipIds(toc);
    QByteArray hiddenAudio;
    if (hidden) {
        int sectors = 0;
        int openError = -1;
        auto reader = source->openHiddenTrack(&sectors, &openError);
        QVERIFY(reader);
        QCOMPARE(sectors, toc.front().pregap);
        hiddenAudio = QByteArray(qsizetype(sectors) * kCdSectorBytes, '\0');
        QCOMPARE(reader->read(0, sectors, hiddenAudio.data()), int(EngineError::Ok));
        RipLogTrack track;
        track.number = 0;
        track.file = QDir(out).filePath(u"00 - Hidden Track.wav"_s);
        track.whole = true;
        QVERIFY(writeAll(track.file, wavOf(hiddenAudio)));
        disc.tracks.push_back(track);
    }
    std::vector<QByteArray> audio;
    for (std::size_t t = 0; t < toc.size(); ++t) {
        audio.push_back(trackAudio(*source, int(t), toc[t].sectorCount));
        QVERIFY(!audio.back().isEmpty());
        RipLogTrack track;
        track.number = int(t) + 1;
        track.file = QDir(out).filePath(u"%1 - Track.wav"_s.arg(t + 1, 2, 10, QLatin1Char('0')));
        track.whole = true;
        QVERIFY(writeAll(track.file, wavOf(audio.back())));
        disc.tracks.push_back(track);
    }
    DiscMetadata metadata;
    metadata.album = u"Gaps"_s;
    const QByteArray sheet = cueSheetText(disc, metadata, out);
    QVERIFY(writeAll(QDir(out).filePath(u"Gaps.cue"_s), sheet));

    auto again = ImageDrive::open(QDir(out).filePath(u"Gaps.cue"_s), &error);
    QVERIFY2(again, qPrintable(error + u"\n"_s + QString::fromUtf8(sheet)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    std::vector<TocEntry> back;
    QCOMPARE(again->toc(back), int(EngineError::Ok));
    QVERIFY2(entriesText(back) == entriesText(toc), qPrintable(QString::fromUtf8(sheet)));
    for (std::size_t t = 0; t < toc.size(); ++t)
        QVERIFY(trackAudio(*again, int(t), back[t].sectorCount) == audio[t]);
    DiscCodes codes;
    QCOMPARE(again->codes(codes), int(EngineError::Ok));
    QCOMPARE(codes.catalog, disc.codes.catalog);
    if (hidden) {
        int sectors = 0;
        int openError = -1;
        auto reader = again->openHiddenTrack(&sectors, &openError);
        QVERIFY(reader);
        QByteArray back(qsizetype(sectors) * kCdSectorBytes, '\0');
        QCOMPARE(reader->read(0, sectors, back.data()), int(EngineError::Ok));
        QVERIFY(back == hiddenAudio);
        QVERIFY(
            sheet.contains("FILE \"00 - Hidden Track.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n"
                           "    INDEX 00 00:00:00\r\nFILE \"01 - Track.wav\" WAVE\r\n"
                           "    INDEX 01 00:00:00\r\n"));
    }
}

// A rip of an image with pauses before tracks 2 and 4 and pre-emphasis on tracks 3 and 4:
// the log's table of contents has the pregaps, each such track says so, the files hold the
// tracks from INDEX 01 to INDEX 01, and the sheet has INDEX 00, FLAGS PRE and the REM lines.
void TestPregaps::aRipOfAnImageTellsPregapsAndFlags() {
    QTemporaryDir dir;
    QString cue;
    QVERIFY(writeImage(dir.filePath(u"src"_s),
                       Image{"CATALOG 0123456789012\n"
                             "FILE \"a.bin\" BINARY\n"
                             "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                             "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:04:00\n"
                             "  TRACK 03 AUDIO\n    FLAGS PRE\n    INDEX 01 00:06:00\n"
                             "  TRACK 04 AUDIO\n    FLAGS PRE\n    INDEX 00 00:08:00\n"
                             "    INDEX 01 00:08:37\n"
                             "  TRACK 05 AUDIO\n    INDEX 01 00:10:00\n",
                             {{u"a.bin"_s, 1000}}},
                       &cue));
    QString error;
    std::vector<std::unique_ptr<DriveBackend>> backends;
    auto image = ImageDrive::open(cue, &error);
    QVERIFY2(image, qPrintable(error));
    backends.push_back(std::move(image));
    CdRig rig(std::move(backends));
    LoadTrackList(rig.ctx());
    for (int row = 0; row < rig.ui.lsTracks->topLevelItemCount(); ++row)
        rig.ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[1]->setChecked(true);
    const QString folder = dir.filePath(u"out"_s);
    rig.ui.txtExtractPath->setText(folder);
    std::vector<TocEntry> toc;
    QVERIFY(rig.engine->cdGetToc(0, &toc));

    DiscMetadata metadata;
    metadata.album = u"Gaps"_s;
    metadata.year = u"1987-03-02"_s;
    metadata.genre = u"Chamber Pop"_s;
    metadata.tracks.resize(5);
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.setDiscMetadata(metadata);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QVERIFY(!frmRipp.logPath().isEmpty());
    const QString log = QString::fromUtf8(readAll(frmRipp.logPath()));

    // The table of contents: a pregap column, empty where a track has none.
    QVERIFY2(log.contains(u"  Track |    Start |   Length | Start sector | Sectors | End sector "
                          u"|   Pregap\n"_s),
             qPrintable(log));
    QVERIFY2(
        log.contains(u"      1 | 00:00:00 | 00:04:00 |            0 |     300 |        299\n"_s),
        qPrintable(log));
    QVERIFY(log.contains(
        u"      2 | 00:04:00 | 00:02:00 |          300 |     150 |        449 | 00:02:00\n"_s));
    QVERIFY(log.contains(
        u"      3 | 00:06:00 | 00:02:37 |          450 |     187 |        636  (pre-emphasis)\n"_s));
    QVERIFY(
        log.contains(u"      4 | 00:08:37 | 00:01:38 |          637 |     113 |        749 | "
                     u"00:00:37  (pre-emphasis)\n"_s));
    QVERIFY(log.contains(u"Pregaps: from the CUE sheet\n"_s));
    const auto section = [&log](int n) {
        return log.section(u"\nTrack %1\n"_s.arg(n, 2, 10, QLatin1Char('0')), 1, 1)
            .section(u"\nTrack "_s, 0, 0);
    };
    QVERIFY(section(2).contains(u"  Pregap: 0:02.00 (at the end of the track before)\n"_s));
    QVERIFY(!section(3).contains(u"Pregap"_s));
    QVERIFY(section(4).contains(u"  Pregap: 0:00.37"_s));
    for (int n = 1; n <= 5; ++n)
        QCOMPARE(section(n).contains(u"  Pre-emphasis: yes"_s), n == 3 || n == 4);

    // Each file holds its track from INDEX 01 to the next INDEX 01: the pause before track 2
    // is at the end of track 1's file.
    const QByteArray bin = readAll(dir.filePath(u"src/a.bin"_s));
    for (int n = 1; n <= 5; ++n) {
        const TocEntry& e = toc[std::size_t(n - 1)];
        const QByteArray wav = readAll(TrackFileName(folder, n, u".WAV"_s));
        QCOMPARE(wav.size(), 44 + e.sectorCount * kCdSectorBytes);
        QVERIFY(wav.mid(44) ==
                bin.mid(qsizetype(e.firstSector) * kCdSectorBytes, e.sectorCount * kCdSectorBytes));
    }

    const QString sheetPath = frmRipp.logPath().chopped(4) + u".cue"_s;
    const QString sheet = QString::fromUtf8(readAll(sheetPath));
    QVERIFY2(sheet.startsWith(u"CATALOG 0123456789012\r\n"_s), qPrintable(sheet));
    const AccurateRipIds ids = *accurateRipIds(toc);
    for (const QString& rem :
         {u"REM GENRE \"Chamber Pop\"\r\n"_s, u"REM DATE 1987\r\n"_s,
          u"REM DISCID %1\r\n"_s.arg(ids.cddb, 8, 16, QLatin1Char('0')).toUpper(),
          u"REM COMMENT \"Velmora "_s})
        QVERIFY2(sheet.contains(rem), qPrintable(rem + u"\n"_s + sheet));
    // Track 2 begins in track 1's file, 150 sectors before its end.
    QVERIFY2(sheet.contains(u"  TRACK 02 AUDIO\r\n    INDEX 00 00:02:00\r\nFILE \""_s),
             qPrintable(sheet));
    QVERIFY(sheet.contains(u"  TRACK 03 AUDIO\r\n    FLAGS PRE\r\n    INDEX 01 00:00:00\r\n"_s));
    QVERIFY(sheet.contains(u"  TRACK 04 AUDIO\r\n    FLAGS PRE\r\n    INDEX 00 00:02:00\r\n"_s));

    auto again = ImageDrive::open(sheetPath, &error);
    QVERIFY2(again, qPrintable(error));
    std::vector<TocEntry> back;
    QCOMPARE(again->toc(back), int(EngineError::Ok));
    QCOMPARE(entriesText(back), entriesText(toc));
}

void TestPregaps::pregapsFromTheSubChannel_data() {
    QTest::addColumn<std::vector<int>>("pauses");     // sectors of pause before each track
    QTest::addColumn<int>("qError");                  // errno of every sub-channel read
    QTest::addColumn<bool>("subChannel");             // the script answers the sub-channel
    QTest::addColumn<std::vector<int>>("catalogAt");  // sectors of catalog frames (from the
                                                      // start of track 2's pause)
    QTest::addColumn<int>("profile");
    QTest::addColumn<int>("pregapSource");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("maxQReads");
    const auto row = [](const char* name, std::vector<int> pauses, int qError, bool sub,
                        std::vector<int> catalogAt, int profile, PregapSource source, DiscKind kind,
                        int maxQReads) {
        QTest::newRow(name) << pauses << qError << sub << catalogAt << profile << int(source)
                            << int(kind) << maxQReads;
    };
    // A track without a pause costs one command; one with a pause a few steps back from its
    // INDEX 01 and the halving between (for 150 sectors: one step and seven halvings).
    row("pauses on tracks 2 and 4, a CD-R", {0, 150, 0, 37, 0}, 0, true, {}, 0x09,
        PregapSource::SubChannel, DiscKind::Recordable, 3 + 2 * 12);
    row("a pause longer than the steps, a pressed CD", {0, 0, 700, 0}, 0, true, {}, 0x08,
        PregapSource::SubChannel, DiscKind::Pressed, 3 + 16);
    row("catalog frames where the search looks, a CD-RW", {0, 150, 0}, 0, true,
        {-2, 1, 74, 75, 149}, 0x0A, PregapSource::SubChannel, DiscKind::Rewritable, 2 + 20);
    row("a drive that refuses the sub-channel", {0, 150, 0, 37, 0}, EIO, true, {}, -EIO,
        PregapSource::NotRead, DiscKind::Unknown, 1);
    row("no sub-channel to read: the image's own pauses", {0, 150, 0, 37, 0}, 0, false, {}, -ENOTTY,
        PregapSource::Toc, DiscKind::Unknown, 1);
}

// The drive finds each track's pause in the Q sub-channel near the track's INDEX 01, in few
// commands, passing over frames that hold no position; a drive that refuses leaves every
// pregap 0 and says so. The kind of disc is the drive's current profile.
void TestPregaps::pregapsFromTheSubChannel() {
    QFETCH(std::vector<int>, pauses);
    QFETCH(int, qError);
    QFETCH(bool, subChannel);
    QFETCH(std::vector<int>, catalogAt);
    QFETCH(int, profile);
    QFETCH(int, pregapSource);
    QFETCH(int, kind);
    QFETCH(int, maxQReads);
    QTemporaryDir dir;
    std::vector<int> sectors(pauses.size(), 900);
    const PausedDisc disc = makePausedDisc(dir.path(), sectors, pauses);
    QVERIFY(!disc.cue.isEmpty());
    auto owned = std::make_unique<ScriptedDevice>(disc.cue);
    ScriptedDevice* device = owned.get();
    if (subChannel)
        device->qTracks = disc.q;
    device->qError = qError;
    for (const int at : catalogAt)
        device->qCatalogAt.insert(disc.q[1].index0 + at);
    device->profile = profile;
    CdioDrive drive(std::move(owned));

    std::vector<TocEntry> toc;
    QCOMPARE(drive.toc(toc), int(EngineError::Ok));
    QCOMPARE(toc.size(), pauses.size());
    for (const TocEntry& e : toc)
        QCOMPARE(e.pregap, 0);  // the table of contents alone does not tell them
    QVERIFY(device->qReads.empty());

    DiscLayout layout;
    QCOMPARE(drive.layout(layout), int(EngineError::Ok));
    QCOMPARE(int(layout.pregaps), pregapSource);
    QCOMPARE(int(layout.kind), kind);
    QCOMPARE(layout.toc.size(), toc.size());
    for (std::size_t t = 0; t < toc.size(); ++t) {
        QCOMPARE(layout.toc[t].firstSector, toc[t].firstSector);
        QCOMPARE(layout.toc[t].sectorCount, toc[t].sectorCount);
        const int expected = layout.pregaps == PregapSource::NotRead ? 0 : disc.pregaps[t];
        QVERIFY2(layout.toc[t].pregap == expected,
                 qPrintable(
                     u"track %1: %2, not %3"_s.arg(t + 1).arg(layout.toc[t].pregap).arg(expected)));
    }
    QVERIFY2(int(device->qReads.size()) <= maxQReads,
             qPrintable(u"%1 sub-channel reads"_s.arg(device->qReads.size())));
    // Asked once a disc.
    const std::size_t asked = device->qReads.size();
    QCOMPARE(drive.layout(layout), int(EngineError::Ok));
    QCOMPARE(device->qReads.size(), asked);
}

void TestPregaps::aRipOfADriveTellsItsDiscAndPregaps_data() {
    QTest::addColumn<int>("qError");
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("discLine");
    QTest::addColumn<QString>("pregapLine");
    QTest::addColumn<bool>("pregapsShown");
    QTest::newRow("a CD-R that reads the sub-channel")
        << 0 << 0x09 << u"Disc type: CD-R"_s << u"Pregaps: from the Q sub-channel"_s << true;
    QTest::newRow("a CD-RW in a drive that refuses the sub-channel")
        << EIO << 0x0A << u"Disc type: CD-RW"_s
        << u"Pregaps: not read (the drive does not read the Q sub-channel), shown as none"_s
        << false;
    QTest::newRow("a drive that tells no disc type")
        << 0 << -EIO << u"Disc type: not told by the drive"_s
        << u"Pregaps: from the Q sub-channel"_s << true;
}

// A rip over a real drive: the log's header says the kind of disc and where the pregaps came
// from, and its table of contents has those the drive found.
void TestPregaps::aRipOfADriveTellsItsDiscAndPregaps() {
    QFETCH(int, qError);
    QFETCH(int, profile);
    QFETCH(QString, discLine);
    QFETCH(QString, pregapLine);
    QFETCH(bool, pregapsShown);
    QTemporaryDir dir;
    const PausedDisc disc = makePausedDisc(dir.filePath(u"src"_s), {200, 150, 100}, {0, 75, 0});
    QVERIFY(!disc.cue.isEmpty());
    auto owned = std::make_unique<ScriptedDevice>(disc.cue);
    owned->qTracks = disc.q;
    owned->qError = qError;
    owned->profile = profile;
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(std::make_unique<CdioDrive>(std::move(owned)));
    CdRig rig(std::move(backends));
    LoadTrackList(rig.ctx());
    for (int row = 0; row < rig.ui.lsTracks->topLevelItemCount(); ++row)
        rig.ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[1]->setChecked(true);
    rig.ui.txtExtractPath->setText(dir.filePath(u"out"_s));
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QVERIFY(!frmRipp.logPath().isEmpty());
    const QString log = QString::fromUtf8(readAll(frmRipp.logPath()));
    QVERIFY2(log.contains(discLine + u"\n"_s), qPrintable(log));
    QVERIFY2(log.contains(pregapLine + u"\n"_s), qPrintable(log));
    // Track 2 starts 275 sectors in (track 1 and the pause), 75 of them its pause.
    QVERIFY2(log.contains(u"      2 | 00:03:50 | 00:02:00 |          275 |     150 |        424"_s +
                          (pregapsShown ? u" | 00:01:00\n"_s : u"\n"_s)),
             qPrintable(log));
    const QString sheet = QString::fromUtf8(readAll(frmRipp.logPath().chopped(4) + u".cue"_s));
    QCOMPARE(sheet.contains(u"INDEX 00 00:02:50\r\n"_s), pregapsShown);
}

void TestPregaps::preEmphasisIsTagged_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("pre");
    QTest::newRow("FLAC") << u"t.flac"_s << u"flac"_s << u"flac"_s << true;
    QTest::newRow("FLAC, no pre-emphasis") << u"t.flac"_s << u"flac"_s << u"flac"_s << false;
    QTest::newRow("Ogg") << u"t.ogg"_s << u"libvorbis"_s << u"ogg"_s << true;
    QTest::newRow("Opus") << u"t.opus"_s << u"libopus"_s << u"opus"_s << true;
    QTest::newRow("MP3") << u"t.mp3"_s << u"libmp3lame"_s << u"mp3"_s << true;
    QTest::newRow("WMA") << u"t.wma"_s << u"wmav2"_s << u"asf"_s << true;
}

// A pre-emphasised track's file is tagged DEEMPHASIS=required beside its details, as cyanrip
// tags one; another track's is not.
void TestPregaps::preEmphasisIsTagged() {
    QFETCH(QString, fileName);
    QFETCH(QString, codec);
    QFETCH(QString, format);
    QFETCH(bool, pre);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    QProcess ffmpeg;
    ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=frequency=440:sample_rate=48000"_s, u"-t"_s, u"0.5"_s,
                               u"-c:a"_s, codec, u"-f"_s, format, path});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        QSKIP("ffmpeg cannot make the file");
    DiscMetadata disc;
    disc.album = u"Emphasis"_s;
    disc.tracks = {{u"One"_s, {}, {}, {}}};
    TrackFlags flags;
    flags.preEmphasis = pre;
    QString error;
    QVERIFY2(writeTags(path, disc, 1, flags, &error), qPrintable(error));

    QProcess ffprobe;
    ffprobe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_format"_s, u"-show_streams"_s,
                                 u"-of"_s, u"json"_s, path});
    QVERIFY(ffprobe.waitForFinished(30000) && ffprobe.exitCode() == 0);
    const QJsonObject all = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    QVariantMap tags;
    for (const QJsonObject& o :
         {all.value(u"format"_s).toObject(), all.value(u"streams"_s).toArray().at(0).toObject()}) {
        const QJsonObject t = o.value(u"tags"_s).toObject();
        for (auto it = t.begin(); it != t.end(); ++it)
            tags.insert(it.key().toLower(), it.value().toString());
    }
    QCOMPARE(tags.value(u"album"_s).toString(), u"Emphasis"_s);
    QCOMPARE(tags.value(u"deemphasis"_s).toString(), pre ? u"required"_s : QString());
}

void TestPregaps::hiddenTrackOfAnImage_data() {
    QTest::addColumn<Image>("image");
    QTest::addColumn<QList<int>>("silentSectors");  // of the data file, from its start
    QTest::addColumn<int>("hidden");                // sectors cdGetHiddenTrack tells
    QTest::addColumn<QString>("heldIn");            // the file the hidden audio lies in
    const QByteArray sameFile =
        "FILE \"h.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
        "    INDEX 01 00:02:00\n  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n";
    QTest::newRow("audio before track 1 in its file")
        << Image{sameFile, {{u"h.bin"_s, 500}}} << QList<int>{} << 150 << u"h.bin"_s;
    QTest::newRow("silence before track 1")
        << Image{sameFile, {{u"h.bin"_s, 500}}} << QList<int>{0, 150} << 0 << QString();
    QTest::newRow("one sound sample in the silence")
        << Image{sameFile, {{u"h.bin"_s, 500}}} << QList<int>{0, 149} << 150 << u"h.bin"_s;
    QTest::newRow("in a file of its own")
        << Image{"FILE \"0.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
                 "FILE \"1.bin\" BINARY\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                 "    INDEX 01 00:03:00\n",
                 {{u"0.bin"_s, 40}, {u"1.bin"_s, 400}}}
        << QList<int>{} << 40 << u"0.bin"_s;
    QTest::newRow("no audio before track 1")
        << Image{"FILE \"n.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
                 {{u"n.bin"_s, 200}}}
        << QList<int>{} << 0 << QString();
}

// The audio an image holds before track 1's INDEX 01 is the disc's hidden track when it is
// not digital silence; a decode stream of it reads exactly those sectors.
void TestPregaps::hiddenTrackOfAnImage() {
    QFETCH(Image, image);
    QFETCH(QList<int>, silentSectors);
    QFETCH(int, hidden);
    QFETCH(QString, heldIn);
    QTemporaryDir dir;
    QString cue;
    QVERIFY(writeImage(dir.path(), image, &cue));
    if (!silentSectors.isEmpty()) {
        // Zeros over the sectors [first, last), and the rest of the file as it was.
        const QString data = QDir(dir.path()).filePath(image.files.front().first);
        QByteArray bytes = readAll(data);
        bytes.replace(
            qsizetype(silentSectors[0]) * kCdSectorBytes,
            qsizetype(silentSectors[1] - silentSectors[0]) * kCdSectorBytes,
            QByteArray(qsizetype(silentSectors[1] - silentSectors[0]) * kCdSectorBytes, '\0'));
        QVERIFY(writeAll(data, bytes));
    }
    QString error;
    std::vector<std::unique_ptr<DriveBackend>> backends;
    auto drive = ImageDrive::open(cue, &error);
    QVERIFY2(drive, qPrintable(error));
    backends.push_back(std::move(drive));
    CdRig rig(std::move(backends));
    int sectors = -1;
    QVERIFY(rig.engine->cdGetHiddenTrack(0, &sectors));
    QCOMPARE(sectors, hidden);
    if (heldIn.isEmpty())
        return;
    std::vector<QString> files;
    QVERIFY(rig.engine->cdGetImageFiles(0, &files));
    QVERIFY(std::find(files.begin(), files.end(), QDir(dir.path()).filePath(heldIn)) !=
            files.end());
    const Handle stream = rig.engine->cdStreamCreate(0, kCdHiddenTrack, kStreamDecode);
    QVERIFY(stream != 0);
    QCOMPARE(rig.engine->streamGetLength(stream), qint64(hidden) * kCdSectorBytes);
    QByteArray got(qsizetype(hidden) * kCdSectorBytes, '\0');
    qsizetype done = 0;
    while (done < got.size()) {
        const int n =
            rig.engine->channelGetData(stream, got.data() + done, std::uint32_t(got.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    QCOMPARE(done, got.size());
    QVERIFY(got == readAll(QDir(dir.path()).filePath(heldIn)).left(got.size()));
    rig.engine->streamFree(stream);
}

void TestPregaps::hiddenTrackOfADrive_data() {
    QTest::addColumn<bool>("unreadable");
    QTest::newRow("a drive that reads before track 1") << false;
    QTest::newRow("a drive that cannot") << true;
}

// A real drive: the hidden track is sectors 0 up to track 1's start; a drive that cannot read
// them says so (NotAvailable), and the log tells it.
void TestPregaps::hiddenTrackOfADrive() {
    QFETCH(bool, unreadable);
    QTemporaryDir dir;
    const PausedDisc disc = makePausedDisc(dir.path(), {300, 200}, {150, 0});
    QVERIFY(!disc.cue.isEmpty());
    auto owned = std::make_unique<ScriptedDevice>(disc.cue);
    if (unreadable) {
        for (int s = 0; s < 150; ++s)
            owned->badSectors.insert(s);
    }
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(std::make_unique<CdioDrive>(std::move(owned)));
    CdRig rig(std::move(backends));
    std::vector<TocEntry> toc;
    QVERIFY(rig.engine->cdGetToc(0, &toc));
    QCOMPARE(toc.front().firstSector, 150);
    int sectors = -1;
    QCOMPARE(rig.engine->cdGetHiddenTrack(0, &sectors), !unreadable);
    if (unreadable) {
        QCOMPARE(rig.engine->errorGetCode(), int(EngineError::NotAvailable));
        RipLogDisc logDisc;
        logDisc.toc = toc;
        logDisc.hiddenTrackUnreadable = true;
        QVERIFY(ripLogText(logDisc, DiscMetadata())
                    .contains(u"Hidden track: not ripped, the drive cannot read the audio before "
                              u"track 1\n"_s));
        return;
    }
    QCOMPARE(sectors, 150);
    DiscLayout layout;
    QVERIFY(rig.engine->cdGetLayout(0, &layout));
    QCOMPARE(layout.toc.front().pregap, 150);
}

void TestPregaps::deemphasisFollowsTheStandardCurve_data() {
    QTest::addColumn<double>("left");   // Hz
    QTest::addColumn<double>("right");  // Hz
    QTest::newRow("100 Hz and 1 kHz") << 100.0 << 1000.0;
    QTest::newRow("the 50 us corner and 5 kHz") << 3183.1 << 5000.0;
    QTest::newRow("the 15 us corner and 16 kHz") << 10610.3 << 16000.0;
}

// Each channel of a pair of sines comes out at the analogue 50/15 us curve's gain (within
// 0.1 dB), whatever whole sample frames the audio is cut into.
void TestPregaps::deemphasisFollowsTheStandardCurve() {
    QFETCH(double, left);
    QFETCH(double, right);
    constexpr int kFrames = 44100;
    constexpr double kAmplitude = 16000.0;
    QByteArray pcm(kFrames * 4, '\0');
    for (int i = 0; i < kFrames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double f = c == 0 ? left : right;
            const auto v =
                std::int16_t(std::lround(kAmplitude * std::sin(2 * M_PI * f * i / 44100)));
            qToLittleEndian(v, pcm.data() + i * 4 + c * 2);
        }
    }
    QByteArray whole = pcm;
    Deemphasis one;
    one.process(whole.data(), whole.size());
    QByteArray cut = pcm;
    Deemphasis pieces;
    for (qsizetype at = 0; at < cut.size();) {
        const qsizetype n = std::min<qsizetype>(4 * (1 + at % 977), cut.size() - at);
        pieces.process(cut.data() + at, n);
        at += n;
    }
    QVERIFY(cut == whole);

    for (int c = 0; c < 2; ++c) {
        const double f = c == 0 ? left : right;
        // The second half, once the filter has settled: root mean square against the input's.
        double in = 0, out = 0;
        for (int i = kFrames / 2; i < kFrames; ++i) {
            const double x = qFromLittleEndian<std::int16_t>(pcm.constData() + i * 4 + c * 2);
            const double y = qFromLittleEndian<std::int16_t>(whole.constData() + i * 4 + c * 2);
            in += x * x;
            out += y * y;
        }
        const double measured = 10 * std::log10(out / in);
        const double w = 2 * M_PI * f;
        const double analogue =
            10 * std::log10((1 + std::pow(w * 15e-6, 2)) / (1 + std::pow(w * 50e-6, 2)));
        QVERIFY2(std::abs(measured - analogue) < 0.1,
                 qPrintable(u"%1 Hz: %2 dB, the curve %3 dB"_s.arg(f).arg(measured).arg(analogue)));
    }
}

void TestPregaps::aRipTagsOrUndoesPreEmphasis_data() {
    QTest::addColumn<int>("format");  // the format's option
    QTest::addColumn<bool>("undo");   // "Undo pre-emphasis"
    QTest::newRow("FLAC, kept as it is") << 5 << false;
    QTest::newRow("FLAC, undone") << 5 << true;
    QTest::newRow("WAV, kept as it is") << 1 << false;
    QTest::newRow("WAV, undone") << 1 << true;
    // An outside encoder is fed inside the engine's reads: the filter runs on its copy.
    QTest::newRow("MP3, kept as it is") << 3 << false;
    QTest::newRow("MP3, undone") << 3 << true;
}

// A rip of an image whose second track is marked pre-emphasised: kept as it is, that file
// holds the disc's samples and (FLAC) is tagged DEEMPHASIS=required, the first not; undone,
// it holds the disc's samples through the de-emphasis filter, with less of the 10 kHz tone,
// and no tag. Either way the log's CRCs are those of the disc's audio.
void TestPregaps::aRipTagsOrUndoesPreEmphasis() {
    QFETCH(int, format);
    QFETCH(bool, undo);
    const bool flac = format == 5;
    const bool mp3 = format == 3;
    if ((flac || mp3) && (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty() ||
                          QStandardPaths::findExecutable(u"ffprobe"_s).isEmpty()))
        QSKIP("ffmpeg and ffprobe are needed to read the files back");
    if (mp3 && QStandardPaths::findExecutable(u"lame"_s).isEmpty())
        QSKIP("lame is needed for the MP3 rows (scripts/install-deps)");
    constexpr int kSectors = 300;
    // Both tracks: a 200 Hz tone on the left, 10 kHz on the right.
    QByteArray bin(qsizetype(2 * kSectors) * kCdSectorBytes, '\0');
    for (qsizetype i = 0; i < bin.size() / 4; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double f = c == 0 ? 200.0 : 10000.0;
            qToLittleEndian(std::int16_t(std::lround(12000 * std::sin(2 * M_PI * f * i / 44100))),
                            bin.data() + i * 4 + c * 2);
        }
    }
    QTemporaryDir dir;
    const QString cue = dir.filePath(u"tone.cue"_s);
    QVERIFY(writeAll(dir.filePath(u"tone.bin"_s), bin));
    QVERIFY(writeAll(cue,
                     "FILE \"tone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                     "  TRACK 02 AUDIO\n    FLAGS DCP PRE\n    INDEX 01 00:04:00\n"));
    QString error;
    std::vector<std::unique_ptr<DriveBackend>> backends;
    auto image = ImageDrive::open(cue, &error);
    QVERIFY2(image, qPrintable(error));
    backends.push_back(std::move(image));
    CdRig rig(std::move(backends));
    LoadTrackList(rig.ctx());
    for (int row = 0; row < rig.ui.lsTracks->topLevelItemCount(); ++row)
        rig.ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[std::size_t(format)]->setChecked(true);
    rig.ui.chkUndoPreEmphasis->setChecked(undo);
    const QString folder = dir.filePath(u"out"_s);
    rig.ui.txtExtractPath->setText(folder);
    DiscMetadata metadata;
    metadata.album = u"Emphasis"_s;
    metadata.tracks.resize(2);
    rig.ctx().state.Disc = metadata;
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.setDiscMetadata(metadata);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QVERIFY(!frmRipp.logPath().isEmpty());
    const QString log = QString::fromUtf8(readAll(frmRipp.logPath()));

    for (int n = 1; n <= 2; ++n) {
        const QByteArray disc =
            bin.mid(qsizetype(n - 1) * kSectors * kCdSectorBytes, kSectors * kCdSectorBytes);
        const QString path = TrackFileName(folder, n,
                                           flac  ? u".flac"_s
                                           : mp3 ? u".mp3"_s
                                                 : u".WAV"_s);
        QByteArray file;
        QVariantMap tags;
        if (flac || mp3) {
            QProcess ffmpeg;
            ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, path, u"-f"_s, u"s16le"_s,
                                       u"-acodec"_s, u"pcm_s16le"_s, u"-"_s});
            QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
            file = ffmpeg.readAllStandardOutput();
            QProcess ffprobe;
            ffprobe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_format"_s, u"-show_streams"_s,
                                         u"-of"_s, u"json"_s, path});
            QVERIFY(ffprobe.waitForFinished(30000) && ffprobe.exitCode() == 0);
            const QJsonObject all =
                QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
            for (const QJsonObject& o : {all.value(u"format"_s).toObject(),
                                         all.value(u"streams"_s).toArray().at(0).toObject()}) {
                const QJsonObject t = o.value(u"tags"_s).toObject();
                for (auto it = t.begin(); it != t.end(); ++it)
                    tags.insert(it.key().toLower(), it.value().toString());
            }
            QCOMPARE(tags.value(u"album"_s).toString(), u"Emphasis"_s);
        } else {
            file = readAll(path).mid(44);
        }
        const bool undone = undo && n == 2;
        if (mp3) {
            // Lossy: each channel's level against the disc's, past the encoder's first frames.
            // Undone, the 10 kHz channel is about 7.6 dB quieter; kept, neither moves.
            for (int c = 0; c < 2; ++c) {
                double in = 0, out = 0;
                const qsizetype frames = std::min(disc.size(), file.size()) / 4;
                for (qsizetype i = 4000; i < frames - 4000; ++i) {
                    const double x =
                        qFromLittleEndian<std::int16_t>(disc.constData() + i * 4 + c * 2);
                    const double y =
                        qFromLittleEndian<std::int16_t>(file.constData() + i * 4 + c * 2);
                    in += x * x;
                    out += y * y;
                }
                const double db = 10 * std::log10(out / in);
                const bool quieter = undone && c == 1;
                QVERIFY2(quieter ? db < -6.0 : std::abs(db) < 1.0,
                         qPrintable(u"track %1, channel %2: %3 dB"_s.arg(n).arg(c).arg(db)));
            }
        } else if (file.size() != disc.size()) {
            QCOMPARE(file.size(), disc.size());
        } else if (undone) {
            QByteArray expected = disc;
            Deemphasis filter;
            filter.process(expected.data(), expected.size());
            QVERIFY(file != disc);
            QVERIFY(file == expected);
            // The 10 kHz channel, past the filter's first samples, is 7.6 dB quieter; the 200 Hz
            // one hardly changes.
            for (int c = 0; c < 2; ++c) {
                double in = 0, out = 0;
                for (qsizetype i = 1000; i < disc.size() / 4; ++i) {
                    const double x =
                        qFromLittleEndian<std::int16_t>(disc.constData() + i * 4 + c * 2);
                    const double y =
                        qFromLittleEndian<std::int16_t>(file.constData() + i * 4 + c * 2);
                    in += x * x;
                    out += y * y;
                }
                const double db = 10 * std::log10(out / in);
                QVERIFY2(c == 0 ? db > -0.2 : db < -7.0, qPrintable(u"%1 dB"_s.arg(db)));
            }
        } else {
            QVERIFY(file == disc);
        }
        if (flac || mp3)
            QCOMPARE(tags.value(u"deemphasis"_s).toString(),
                     n == 2 && !undo ? u"required"_s : QString());
        // The log's checksums are the disc's, filtered or not.
        ChecksumAccumulator sums(n == 1, n == 2, disc.size() / 4);
        sums.add(disc.constData(), disc.size());
        const QString crcLine =
            u"  Copy CRC: %1\n"_s.arg(QString::number(sums.result().crc, 16).toUpper(), 8, u'0');
        const QString section = log.section(u"\nTrack %1\n"_s.arg(n, 2, 10, QLatin1Char('0')), 1, 1)
                                    .section(u"\nTrack "_s, 0, 0);
        QVERIFY2(section.contains(crcLine), qPrintable(crcLine + section));
        // A de-emphasised file is not said to hold pre-emphasis.
        QCOMPARE(section.contains(u"\n  Pre-emphasis: yes"_s), n == 2 && !undone);
        QCOMPARE(section.contains(u"\n  De-emphasis: undone in the file\n"_s), undone);
    }
    // Nor does the sheet flag it for a player to undo again; its other flags stay.
    const QString sheet = QString::fromUtf8(readAll(frmRipp.logPath().chopped(4) + u".cue"_s));
    const QString second = sheet.section(u"  TRACK 02 AUDIO"_s, 1, 1).section(u"INDEX 01"_s, 0, 0);
    QVERIFY2(second.contains(undo ? u"    FLAGS DCP\r\n"_s : u"    FLAGS DCP PRE\r\n"_s),
             qPrintable(sheet));
}

void TestPregaps::theHiddenTrackIsARow_data() {
    QTest::addColumn<bool>("silent");  // the audio before track 1 is digital silence
    QTest::addColumn<bool>("tick");    // the hidden track's row is ticked
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");  // the hidden track's file
    QTest::newRow("ticked, the default names") << false << true << QString() << u"TRACK0.WAV"_s;
    QTest::newRow("ticked, number and title")
        << false << true << u"%n - %t"_s << u"00 - Hidden Track.WAV"_s;
    QTest::newRow("not ticked") << false << false << u"%n - %t"_s << QString();
    QTest::newRow("silence before track 1: no row") << true << false << QString() << QString();
}

// An image with audio before track 1's INDEX 01 lists it as a row of its own after the disc's,
// unticked; ticked, the rip makes its file (number 0, "Hidden Track") with exactly that audio,
// the log tells it, and the sheet puts it in a file of its own as track 1's INDEX 00, which
// loads back as the same disc. Unticked it adds nothing; silence there gives no row.
void TestPregaps::theHiddenTrackIsARow() {
    QFETCH(bool, silent);
    QFETCH(bool, tick);
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QString cue;
    QVERIFY(writeImage(dir.filePath(u"src"_s),
                       Image{"FILE \"h.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
                             "    INDEX 01 00:02:00\n  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n",
                             {{u"h.bin"_s, 500}}},
                       &cue));
    const QString data = dir.filePath(u"src/h.bin"_s);
    QByteArray bin = readAll(data);
    if (silent) {
        bin.replace(0, 150 * kCdSectorBytes, QByteArray(150 * kCdSectorBytes, '\0'));
        QVERIFY(writeAll(data, bin));
    }
    QString error;
    std::vector<std::unique_ptr<DriveBackend>> backends;
    auto image = ImageDrive::open(cue, &error);
    QVERIFY2(image, qPrintable(error));
    backends.push_back(std::move(image));
    CdRig rig(std::move(backends));
    LoadTrackList(rig.ctx());
    QTreeWidget& list = *rig.ui.lsTracks;
    QCOMPARE(list.topLevelItemCount(), silent ? 2 : 3);
    QCOMPARE(TrackOfRow(list.topLevelItem(0)), 0);  // the disc's rows first, as before
    if (!silent) {
        QTreeWidgetItem* hidden = list.topLevelItem(2);
        QCOMPARE(hidden->text(0), u"00 - Hidden Track"_s);
        QCOMPARE(hidden->checkState(0), Qt::Unchecked);
        QCOMPARE(TrackOfRow(hidden), kHiddenTrack);
    }
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        list.topLevelItem(row)->setCheckState(
            0, TrackOfRow(list.topLevelItem(row)) == kHiddenTrack && !tick ? Qt::Unchecked
                                                                           : Qt::Checked);
    rig.ui.optExtractMode[1]->setChecked(true);
    if (!pattern.isEmpty())
        rig.ui.cmbFileNames->setCurrentText(pattern);
    const QString folder = dir.filePath(u"out"_s);
    rig.ui.txtExtractPath->setText(folder);
    std::vector<TocEntry> toc;
    QVERIFY(rig.engine->cdGetToc(0, &toc));
    DiscMetadata metadata;
    metadata.album = u"Hidden"_s;
    metadata.tracks = {{u"One"_s, {}, {}, {}}, {u"Two"_s, {}, {}, {}}};
    rig.ctx().state.Disc = metadata;
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.setDiscMetadata(metadata);
    // The overall bar counts each track by its length, the hidden track's too: the highest it
    // shows while a track is ripped, by the track count's text.
    std::map<QString, int> highest;
    connect(frmRipp.prgOverall, &QProgressBar::valueChanged, &frmRipp, [&](int value) {
        int& most = highest[frmRipp.lblTrackCount->text()];
        most = std::max(most, value);
    });
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QVERIFY(!frmRipp.logPath().isEmpty());
    const QString log = QString::fromUtf8(readAll(frmRipp.logPath()));
    if (tick) {
        // Tracks 1 and 2 are 225 and 125 sectors, the hidden track (ripped last) 150: the
        // disc's tracks are 700 of the bar's 1000.
        QCOMPARE(highest[u"Track 2 of 3 - Two"_s], 700);
        QCOMPARE(highest[u"Track 3 of 3 - Hidden Track"_s], 1000);
    }

    QStringList made = QDir(folder).entryList({u"*.WAV"_s}, QDir::Files, QDir::Name);
    QStringList boxes;
    for (const auto& box : rig.boxes.shown())
        boxes << box.text;
    QVERIFY2(made.size() == (name.isEmpty() ? 2 : 3),
             qPrintable(made.join(u", "_s) + u"\n"_s + boxes.join(u"\n"_s) + log));
    QCOMPARE(log.contains(u"\nTrack 00\n"_s), !name.isEmpty());
    if (name.isEmpty())
        return;
    const QByteArray wav = readAll(QDir(folder).filePath(name));
    QCOMPARE(wav.size(), 44 + 150 * kCdSectorBytes);
    QVERIFY(wav.mid(44) == bin.left(150 * kCdSectorBytes));
    const QString section = log.section(u"\nTrack 00\n"_s, 1, 1).section(u"\nTrack "_s, 0, 0);
    QVERIFY2(section.contains(u"  Hidden track: the audio before track 1, in its pregap\n"_s),
             qPrintable(log));
    ChecksumAccumulator sums(false, false, 150 * 588);
    sums.add(bin.constData(), 150 * kCdSectorBytes);
    QVERIFY2(section.contains(u"  Copy CRC: %1\n"_s.arg(
                 QString::number(sums.result().crc, 16).toUpper(), 8, u'0')),
             qPrintable(section));
    QVERIFY(!section.contains(u"Not ripped whole"_s));

    // The sheet: the hidden track's file holds track 1's INDEX 00, and it loads back as the
    // same disc with the same audio before track 1.
    const QString sheetPath = frmRipp.logPath().chopped(4) + u".cue"_s;
    const QString sheet = QString::fromUtf8(readAll(sheetPath));
    QVERIFY2(sheet.contains(u"FILE \"%1\" WAVE\r\n  TRACK 01 AUDIO\r\n"_s.arg(name)),
             qPrintable(sheet));
    auto again = ImageDrive::open(sheetPath, &error);
    QVERIFY2(again, qPrintable(error));
    std::vector<TocEntry> back;
    QCOMPARE(again->toc(back), int(EngineError::Ok));
    QCOMPARE(entriesText(back), entriesText(toc));
    std::vector<std::unique_ptr<DriveBackend>> ripped;
    ripped.push_back(std::move(again));
    CdRig reread(std::move(ripped));
    int sectors = 0;
    QVERIFY(reread.engine->cdGetHiddenTrack(0, &sectors));
    QCOMPARE(sectors, 150);
}

void TestPregaps::theHiddenTrackOfADriveIsRipped_data() {
    QTest::addColumn<bool>("unreadable");
    QTest::newRow("a drive that reads before track 1") << false;
    QTest::newRow("a drive that cannot") << true;
}

// A real drive whose track 1 starts 150 sectors in: the row is listed from the table of
// contents alone (no read on the window's thread), and the rip reads sectors 0 up to track 1
// into the hidden track's file; a drive that cannot makes no file, and the log says why.
void TestPregaps::theHiddenTrackOfADriveIsRipped() {
    QFETCH(bool, unreadable);
    QTemporaryDir dir;
    const PausedDisc disc = makePausedDisc(dir.filePath(u"src"_s), {300, 200}, {150, 0});
    QVERIFY(!disc.cue.isEmpty());
    auto owned = std::make_unique<ScriptedDevice>(disc.cue);
    if (unreadable) {
        for (int s = 0; s < 150; ++s)
            owned->badSectors.insert(s);
    }
    ScriptedDevice* device = owned.get();
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(std::make_unique<CdioDrive>(std::move(owned)));
    CdRig rig(std::move(backends));
    const std::size_t readsBefore = device->reads.size();
    LoadTrackList(rig.ctx());
    QCOMPARE(device->reads.size(), readsBefore);  // the list reads no audio
    QTreeWidget& list = *rig.ui.lsTracks;
    QCOMPARE(list.topLevelItemCount(), 3);
    QCOMPARE(list.topLevelItem(2)->text(0), u"00 - Hidden Track"_s);
    for (int row = 0; row < list.topLevelItemCount(); ++row)
        list.topLevelItem(row)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[1]->setChecked(true);
    rig.ui.cmbFileNames->setCurrentText(u"%n - %t"_s);
    const QString folder = dir.filePath(u"out"_s);
    rig.ui.txtExtractPath->setText(folder);
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    QVERIFY(!frmRipp.logPath().isEmpty());
    const QString log = QString::fromUtf8(readAll(frmRipp.logPath()));
    const QString hidden = QDir(folder).filePath(u"00 - Hidden Track.WAV"_s);
    QCOMPARE(QFileInfo::exists(hidden), !unreadable);
    QCOMPARE(log.contains(u"Hidden track: not ripped, the drive cannot read the audio before "
                          u"track 1\n"_s),
             unreadable);
    if (unreadable) {
        QVERIFY(log.contains(u"Track 00 was not ripped.\n"_s));
        return;
    }
    // What the drive gives of sectors 0 up to track 1, read as the engine's hidden track.
    const Handle stream = rig.engine->cdStreamCreate(0, kCdHiddenTrack, kStreamDecode);
    QVERIFY(stream != 0);
    QByteArray audio(150 * kCdSectorBytes, '\0');
    qsizetype done = 0;
    while (done < audio.size()) {
        const int n = rig.engine->channelGetData(stream, audio.data() + done,
                                                 std::uint32_t(audio.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    rig.engine->streamFree(stream);
    QCOMPARE(done, audio.size());
    QVERIFY(readAll(hidden).mid(44) == audio);
    QVERIFY2(log.contains(u"\nTrack 00\n"_s), qPrintable(log));
}

QTEST_MAIN(TestPregaps)
#include "tst_pregaps.moc"
