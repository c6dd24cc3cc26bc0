// A rip never writes a file a listed disc image reads. A disc image ripped into the folder
// its own files are in (a rip's CUE sheet loaded back as a disc, then ripped again to the same
// names) would empty the files it reads: those tracks are left out, told once before anything
// is written, the other tracks go on, and the image still reads as it did. In every format.

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

#include "cdrig.h"
#include "discmaker.h"
#include "filebytes.h"
#include "filenames.h"
#include "frmripp.h"
#include "imagedrive.h"
#include "outputformats.h"
#include "ripjob.h"
#include "tracklist.h"
#include "wavwriter.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

constexpr int kTrackSectors = 75;  // a second

DiscPlan threeTracks() {
    DiscPlan plan;
    plan.name = u"source"_s;
    plan.audio = DiscAudio::Pattern;
    plan.filePerTrack = true;
    plan.tracks.resize(3);
    for (DiscTrack& track : plan.tracks)
        track.sectors = kTrackSectors;
    return plan;
}

// A sheet of one BINARY file a track, each file named as `files` says, in `folder`.
QByteArray sheetOf(const QStringList& files) {
    QByteArray sheet;
    for (int t = 0; t < files.size(); ++t) {
        sheet += "FILE \"" + QFile::encodeName(files[t]) + "\" BINARY\n";
        sheet += "  TRACK " + QByteArray::number(t + 1).rightJustified(2, '0') + " AUDIO\n";
        sheet += "    INDEX 01 00:00:00\n";
    }
    return sheet;
}

// What a tool the format needs is missing; empty when the format can be tested here.
QString missingTools(const OutputFormat& row, AudioEngine& engine) {
    if (row.encoder == EncoderKind::OutsideEncoder) {
        const char* tool = QByteArray(row.extension) == ".ogg" ? "oggenc" : "lame";
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    }
    if (row.encoder == EncoderKind::Wma && engine.wmaEncodeGetRates(44100, 0) == nullptr)
        return u"no WMA encoder in this FFmpeg"_s;
    return {};
}

// The rig over the images of `sheets` (the first one current), every track ticked, format
// option `option` chosen, the output folder `folder`.
struct ImageRig : CdRig {
    ImageRig(const QStringList& sheets, int option, const QString& folder) : CdRig(images(sheets)) {
        LoadTrackList(ctx());
        for (int row = 0; row < ui.lsTracks->topLevelItemCount(); ++row)
            ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
        ui.optExtractMode[std::size_t(option)]->setChecked(true);
        ui.optOGGCBR->setChecked(true);
        ui.cmbWMAEncodingBitrate->addItem(u"128 Kbps"_s, 128000);
        ui.cmbWMAEncodingBitrate->setCurrentIndex(0);
        ui.txtExtractPath->setText(folder);
    }

    static std::vector<std::unique_ptr<DriveBackend>> images(const QStringList& sheets) {
        std::vector<std::unique_ptr<DriveBackend>> backends;
        for (const QString& sheet : sheets) {
            QString error;
            auto image = ImageDrive::open(sheet, &error);
            if (!image)
                qFatal("the image %s does not load: %s", qPrintable(sheet), qPrintable(error));
            backends.push_back(std::move(image));
        }
        return backends;
    }

    // The rip; the tracks whose writer was called; the log written.
    QString rip(std::vector<int>* started = nullptr) {
        RipWriters writers = RipWriters::real(ctx(), paths);
        const RipWriters real = writers;
        const auto note = [started](int track) {
            if (started != nullptr)
                started->push_back(track);
        };
        writers.wav = [real, note](const QString& path, std::int32_t track) {
            return note(track), real.wav(path, track);
        };
        writers.wma = [real, note](const QString& path, std::int32_t track, std::int32_t rate,
                                   const std::vector<WmaTag>& tags) {
            return note(track), real.wma(path, track, rate, tags);
        };
        writers.converter = [real, note](const QString& origfile, const QString& key,
                                         const QString& rate, const QString& outfile, bool iscd,
                                         PendingEncode* pending) {
            return note(origfile.toInt()),
                   real.converter(origfile, key, rate, outfile, iscd, pending);
        };
        writers.codec = [real, note](const QString& path, std::int32_t track,
                                     const TrackEncoderSettings& settings, PendingEncode* pending) {
            return note(track), real.codec(path, track, settings, pending);
        };
        FrmRipp frmRipp(ctx(), std::move(writers), &window);
        frmRipp.Form_Load();
        frmRipp.tmrRipp_Timer();
        return frmRipp.logPath();
    }

    QStringList texts() const {
        QStringList all;
        for (const MessageBox& box : boxes.shown())
            all << box.text;
        return all;
    }
};

// Whether the image of `sheet` reads every track as the plan's audio.
QString readsAsBefore(const QString& sheet, const DiscPlan& plan) {
    QString error;
    const auto image = ImageDrive::open(sheet, &error);
    if (!image)
        return sheet + u" no longer loads: "_s + error;
    for (int t = 0; t < int(plan.tracks.size()); ++t) {
        int opened = 0;
        const auto reader = image->openTrack(t, &opened);
        if (!reader)
            return u"track %1 does not open"_s.arg(t + 1);
        QByteArray audio(kTrackSectors * kCdSectorBytes, '\0');
        if (reader->read(0, kTrackSectors, audio.data()) != EngineError::Ok)
            return u"track %1 no longer reads"_s.arg(t + 1);
        if (audio != DiscMaker::trackBytes(plan, t))
            return u"track %1 reads other audio"_s.arg(t + 1);
    }
    return {};
}

// Every folder under `base`, relative to it, sorted.
QStringList foldersUnder(const QString& base) {
    QStringList folders;
    QDirIterator it(base, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << QDir(base).relativeFilePath(it.next());
    folders.sort();
    return folders;
}

// The same words for one file as for several: the text is the program's own, as it stands.
QString ownFilesText(int count, const QString& folder) {
    return u"%1 of the files this rip makes are the disc image's own files in %2; they are left "
           u"as they are."_s.arg(QString::number(count), folder);
}

}  // namespace

class TestImageOwnFiles : public QObject {
    Q_OBJECT

private slots:
    void ripOfARipLoadedBack();
    void theImagesOwnFiles_data();
    void theImagesOwnFiles();
    void imageFilesKnownByTheFileItself();
    void anotherListedImagesFiles();
};

// A rip to WAV under "artist/album/number - title" names; its sheet loaded as a disc and ripped
// into the same folder and format, Yes ready for the replace question: no track is written,
// the earlier rip stays byte for byte, and its sheet still reads as the disc.
void TestImageOwnFiles::ripOfARipLoadedBack() {
    QTemporaryDir dir;
    const DiscPlan plan = threeTracks();
    DiscFiles files;
    QString error;
    QVERIFY2(DiscMaker::write(dir.filePath(u"src"_s), plan, &files, &error), qPrintable(error));
    const QString out = dir.filePath(u"Ripped Audio"_s);
    DiscMetadata disc;
    disc.album = u"Quiet Album"_s;
    disc.albumArtist = u"The Band"_s;
    QString sheet;
    {
        ImageRig first({files.cue}, 1, out);
        first.ui.cmbFileNames->setEditText(u"%A/%b/%n - %t"_s);
        first.state.Disc = disc;
        const QString log = first.rip();
        QCOMPARE(first.texts().back(),
                 u"3 Tracks have been Ripped to "_s + out + u"/The Band/Quiet Album"_s);
        QVERIFY(!log.isEmpty());
        sheet = log.chopped(4) + u".cue"_s;
        QCOMPARE(QFileInfo(sheet).path(), out + u"/The Band/Quiet Album"_s);
    }
    QVERIFY2(readsAsBefore(sheet, plan).isEmpty(), qPrintable(readsAsBefore(sheet, plan)));
    const QString album = QFileInfo(sheet).path();
    std::map<QString, QByteArray> before;
    for (const QString& name : QDir(album).entryList(QDir::Files | QDir::Hidden))
        before[name] = readAll(album + u'/' + name);

    const QStringList foldersBefore = foldersUnder(dir.path());
    ImageRig again({sheet}, 1, out);
    again.ui.cmbFileNames->setEditText(u"%A/%b/%n - %t"_s);
    again.state.Disc = disc;
    again.boxes.setNextAnswer(BoxAnswer::Ok);
    again.boxes.setNextAnswer(BoxAnswer::Yes);
    std::vector<int> started;
    again.rip(&started);

    QCOMPARE(again.texts(),
             QStringList({ownFilesText(3, out), u"0 of 3 tracks were ripped to %1."_s.arg(out)}));
    QCOMPARE(started, std::vector<int>());
    std::map<QString, QByteArray> after;
    for (const QString& name : QDir(album).entryList(QDir::Files | QDir::Hidden))
        after[name] = readAll(album + u'/' + name);
    QVERIFY(after == before);
    QVERIFY2(readsAsBefore(sheet, plan).isEmpty(), qPrintable(readsAsBefore(sheet, plan)));
    // A rip that wrote nothing made no folder either.
    QCOMPARE(foldersUnder(dir.path()), foldersBefore);
}

// An image whose data files bear the names a rip of each format makes, ripped into their
// folder: all three of its own, or one of its own beside a file of an earlier rip the user lets
// the rip replace (asked about that one alone) and a new one. The image's own sheet carries the
// name the rip's sheet would take, and is not replaced either.
void TestImageOwnFiles::theImagesOwnFiles_data() {
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("own");  // the image's files among the rip's three
    for (const OutputFormat& row : kOutputFormats) {
        const int option = int(row.format);
        QTest::addRow("%s (option %d), all three", row.extension, option) << option << 3;
        QTest::addRow("%s (option %d), one of three", row.extension, option) << option << 1;
    }
}

void TestImageOwnFiles::theImagesOwnFiles() {
    QFETCH(int, option);
    QFETCH(int, own);
    const OutputFormat& row = kOutputFormats[std::size_t(option)];
    QTemporaryDir dir;
    const DiscPlan plan = threeTracks();
    DiscFiles made;
    QString error;
    QVERIFY2(DiscMaker::write(dir.filePath(u"src"_s), plan, &made, &error), qPrintable(error));
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    // The first `own` data files move to the names the rip makes, in its folder; the others
    // stay where they were made.
    QStringList data;
    for (int t = 0; t < 3; ++t) {
        const QString name = TrackFileName(out, t + 1, QLatin1String(row.extension));
        if (t < own) {
            QVERIFY(QFile::rename(made.data[t], name));
            data << name;
        } else {
            data << made.data[t];
        }
    }
    const QString sheet = out + u"/rip.cue"_s;
    QVERIFY(writeAll(sheet, sheetOf(data)));
    const QByteArray sheetBytes = readAll(sheet);
    // An earlier rip's file where the second track's goes, when that one is not the image's.
    const QByteArray earlier = "an earlier rip's file\n";
    const QString second = TrackFileName(out, 2, QLatin1String(row.extension));
    if (own < 2)
        QVERIFY(writeAll(second, earlier));

    ImageRig rig({sheet}, option, out);
    if (own < 3) {
        if (const QString missing = missingTools(row, *rig.engine); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }
    rig.boxes.setNextAnswer(BoxAnswer::Ok);
    rig.boxes.setNextAnswer(BoxAnswer::Yes);
    std::vector<int> started;
    rig.rip(&started);

    QStringList expected{ownFilesText(own, out)};
    if (own < 2)
        expected << u"1 of the files this rip makes is already in %1. Replace it?"_s.arg(out) +
                        u"\nNo keeps that file and rips only the others."_s;
    expected << (own == 3 ? u"0 of 3 tracks were ripped to %1."_s.arg(out)
                          : QString::number(3 - own) + u" Tracks have been Ripped to "_s + out);
    QCOMPARE(rig.texts(), expected);
    std::vector<int> written;
    for (int t = own; t < 3; ++t)
        written.push_back(t);
    QCOMPARE(started, written);
    // The image reads as it did, its sheet as it was; the tracks not its own are the rip's.
    QVERIFY2(readsAsBefore(sheet, plan).isEmpty(), qPrintable(readsAsBefore(sheet, plan)));
    QCOMPARE(readAll(sheet), sheetBytes);
    for (int t = own; t < 3; ++t) {
        const QString file = TrackFileName(out, t + 1, QLatin1String(row.extension));
        const QByteArray bytes = readAll(file);
        QVERIFY2(bytes.size() > 1000 && bytes != earlier, qPrintable(file));
    }
    if (own < 3) {
        // The rip's own log and sheet took names of their own; the log says the image's track
        // was not ripped, and the sheet names only the files made.
        const QString log = QString::fromUtf8(readAll(out + u"/rip (2).log"_s));
        QVERIFY2(log.contains(u"\nTrack 01 was not ripped.\n"_s), qPrintable(log));
        const QByteArray ripSheet = readAll(out + u"/rip (2).cue"_s);
        QVERIFY(!ripSheet.contains("TRACK1"));
        QVERIFY(ripSheet.contains("TRACK2"));
        QVERIFY(ripSheet.contains("TRACK3"));
        QVERIFY(!ripSheet.contains("TRACK 01"));
    }
}

// The same file by another name: a hard link to the image's data file, and the data file named
// through a link to its folder, are the image's own too. A name nothing has yet is told by its
// path.
void TestImageOwnFiles::imageFilesKnownByTheFileItself() {
    QTemporaryDir dir;
    const DiscPlan plan = threeTracks();
    DiscFiles made;
    QString error;
    QVERIFY2(DiscMaker::write(dir.filePath(u"src"_s), plan, &made, &error), qPrintable(error));
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    // Track 1: a hard link in the rip's folder. Track 2: the rip's folder reached through a
    // link. Track 3: a data file the image names that is not there (yet) in the rip's folder.
    const QString first = TrackFileName(out, 1, u".WAV"_s);
    QCOMPARE(
        ::link(QFile::encodeName(made.data[0]).constData(), QFile::encodeName(first).constData()),
        0);
    QVERIFY(QFile::link(out, dir.filePath(u"linked"_s)));
    QVERIFY(QFile::rename(made.data[1], TrackFileName(out, 2, u".WAV"_s)));
    const QStringList data{made.data[0], dir.filePath(u"linked/TRACK2.WAV"_s), made.data[2]};
    const QString sheet = dir.filePath(u"src/linked.cue"_s);
    QVERIFY(writeAll(sheet, sheetOf(data)));
    const DiscImageFiles files({sheet, data[0], data[1], out + u"/TRACK3.WAV"_s});
    QVERIFY(files.holds(first));
    QVERIFY(files.holds(TrackFileName(out, 2, u".WAV"_s)));
    QVERIFY(files.holds(dir.filePath(u"out/../out/TRACK3.WAV"_s)));
    QVERIFY(!files.holds(TrackFileName(out, 4, u".WAV"_s)));

    ImageRig rig({sheet}, 1, out);
    rig.rip();
    QCOMPARE(rig.texts(),
             QStringList({ownFilesText(2, out), u"1 Tracks have been Ripped to "_s + out}));
    QVERIFY2(readsAsBefore(sheet, plan).isEmpty(), qPrintable(readsAsBefore(sheet, plan)));
    QCOMPARE(readAll(TrackFileName(out, 3, u".WAV"_s)).size(), 44 + kTrackSectors * kCdSectorBytes);
}

// The files of any listed image are kept, not only those of the disc being ripped: another
// drive's image whose data files bear the rip's names is left as it is.
void TestImageOwnFiles::anotherListedImagesFiles() {
    QTemporaryDir dir;
    const DiscPlan plan = threeTracks();
    DiscFiles source;
    DiscFiles other;
    QString error;
    QVERIFY2(DiscMaker::write(dir.filePath(u"src"_s), plan, &source, &error), qPrintable(error));
    QVERIFY2(DiscMaker::write(dir.filePath(u"other"_s), plan, &other, &error), qPrintable(error));
    const QString out = dir.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    QStringList data;
    for (int t = 0; t < 3; ++t) {
        data << TrackFileName(out, t + 1, u".WAV"_s);
        QVERIFY(QFile::rename(other.data[t], data.back()));
    }
    const QString sheet = dir.filePath(u"other/other.cue"_s);
    QVERIFY(writeAll(sheet, sheetOf(data)));

    ImageRig rig({source.cue, sheet}, 1, out);
    std::vector<int> started;
    rig.rip(&started);

    QCOMPARE(rig.texts(),
             QStringList({ownFilesText(3, out), u"0 of 3 tracks were ripped to %1."_s.arg(out)}));
    QCOMPARE(started, std::vector<int>());
    QVERIFY2(readsAsBefore(sheet, plan).isEmpty(), qPrintable(readsAsBefore(sheet, plan)));
}

QTEST_MAIN(TestImageOwnFiles)
#include "tst_imageownfiles.moc"
