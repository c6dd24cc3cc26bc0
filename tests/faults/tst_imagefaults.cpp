// Broken disc images in the user's discs folder: the program lists what it can, plays and
// rips what it lists without a crash or a hang, and says what is wrong with the rest.

#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "cdrig.h"
#include "discmaker.h"
#include "drivescanner.h"
#include "filebytes.h"
#include "frmripp.h"
#include "imagedrive.h"
#include "playback.h"
#include "tracklist.h"
#include "wavwriter.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

constexpr int kSector = DiscMaker::kSectorBytes;
constexpr int kTrackSectors = 150;  // two seconds

DiscPlan threeTracks(bool filePerTrack) {
    DiscPlan plan;
    plan.name = QStringLiteral("broken");
    plan.audio = DiscAudio::Pattern;
    plan.filePerTrack = filePerTrack;
    plan.tracks.resize(3);
    for (DiscTrack& track : plan.tracks)
        track.sectors = kTrackSectors;
    return plan;
}

// The rig over every drive the scan of `folder` finds, each listed track ticked, WAV chosen.
struct ImageRig : CdRig {
    QString folder;

    ImageRig(std::vector<std::unique_ptr<DriveBackend>> drives, const QString& out)
        : CdRig(std::move(drives)), folder(out) {
        LoadTrackList(ctx());
        for (int row = 0; row < ui.lsTracks->topLevelItemCount(); ++row)
            ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
        ui.optExtractMode[1]->setChecked(true);
        ui.txtExtractPath->setText(folder);
    }

    int listed() const { return ui.lsTracks->topLevelItemCount(); }

    void rip(RipWriters writers) {
        FrmRipp frmRipp(ctx(), std::move(writers), &window);
        frmRipp.Form_Load();
        frmRipp.tmrRipp_Timer();
    }

    QStringList texts() const {
        QStringList all;
        for (const MessageBox& box : boxes.shown())
            all << box.text;
        return all;
    }

    // Plays disc track `track` and lets `ms` of it be heard.
    // Plays `track` for `ms`; the stream it played.
    Handle play(int track, int ms) {
        PlayTrack(ctx(), track);
        const Handle played = state.CurrentStream;
        for (int step = 0; step < ms; step += 100) {
            clock->advance(100);
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        return played;
    }
};

}  // namespace

class TestImageFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void brokenImages_data();
    void brokenImages();
    void dataCutWhileRipping();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestImageFaults::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestImageFaults::brokenImages_data() {
    QTest::addColumn<bool>("filePerTrack");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QList<int>>("sectors");  // of each track listed; empty: no drive
    QTest::addColumn<QString>("said");        // the warning of the drive scan, a pattern

    QTest::newRow("BIN shorter than its sheet says")
        << false << u"cut the BIN in the second track"_s << QList<int>{kTrackSectors, 75}
        << u"disc image .*/broken\\.cue is damaged - data file \"broken\\.bin\" is shorter than "
           "the sheet says \\(track 2\\); data file \"broken\\.bin\" is shorter than the sheet "
           "says \\(track 3\\)$"_s;
    QTest::newRow("sheet naming a missing file")
        << false << u"remove the BIN"_s << QList<int>{}
        << u"skipping disc image .*/broken\\.cue - data file \"broken\\.bin\" not found$"_s;
    QTest::newRow("garbage lines in the sheet")
        << false << u"add garbage lines"_s
        << QList<int>{kTrackSectors, kTrackSectors, kTrackSectors} << u""_s;
    QTest::newRow("binary garbage for a sheet")
        << false << u"overwrite the sheet"_s << QList<int>{}
        << u"skipping disc image .*/broken\\.cue - the sheet is not a text file$"_s;
    QTest::newRow("zero-length track")
        << true << u"empty the second track's file"_s << QList<int>{kTrackSectors, kTrackSectors}
        << u"disc image .*/broken\\.cue is damaged - track 2 is empty$"_s;
}

void TestImageFaults::brokenImages() {
    QFETCH(bool, filePerTrack);
    QFETCH(QString, damage);
    QFETCH(QList<int>, sectors);
    QFETCH(QString, said);
    const QString discs = m_dir->filePath(QStringLiteral("discs"));
    const DiscPlan plan = threeTracks(filePerTrack);
    DiscFiles files;
    QString error;
    QVERIFY2(DiscMaker::write(discs, plan, &files, &error), qPrintable(error));
    const QByteArray sheet = readAll(files.cue);
    if (damage == QLatin1String("cut the BIN in the second track")) {
        QVERIFY(QFile::resize(files.data[0], qint64(kTrackSectors + 75) * kSector + 1000));
    } else if (damage == QLatin1String("remove the BIN")) {
        QVERIFY(QFile::remove(files.data[0]));
    } else if (damage == QLatin1String("add garbage lines")) {
        QByteArray garbled = sheet;
        garbled.replace("  TRACK 02", "}}} not a statement {{{\r\n\t\"\n  TRACK 02");
        QVERIFY(writeAll(files.cue, "@@@@\n" + garbled + "\xff\xfe garbage\n"));
    } else if (damage == QLatin1String("overwrite the sheet")) {
        QByteArray bytes(300, '\0');
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) & 0xFF);
        QVERIFY(writeAll(files.cue, bytes));
    } else if (damage == QLatin1String("empty the second track's file")) {
        QVERIFY(QFile::resize(files.data[1], 0));
    }

    if (!said.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(said));
    std::vector<std::unique_ptr<DriveBackend>> drives = scanDrives({discs});
    QVERIFY(drives.size() >= (sectors.isEmpty() ? 0u : 1u));
    // The machine's own drives come first; the image is the last one, if it is there.
    const std::size_t physical = drives.size() - (sectors.isEmpty() ? 0 : 1);
    for (std::size_t i = 0; i < physical; ++i)
        QVERIFY(!drives[i]->description().startsWith("Disc image"));
    if (sectors.isEmpty())
        return;
    QCOMPARE(drives.back()->description(), QByteArray("Disc image broken.cue"));
    std::vector<std::unique_ptr<DriveBackend>> image;
    image.push_back(std::move(drives.back()));

    const QString out = m_dir->filePath(QStringLiteral("out"));
    ImageRig rig(std::move(image), out);
    QCOMPARE(rig.listed(), int(sectors.size()));
    for (int i = 0; i < sectors.size(); ++i)
        QCOMPARE(rig.engine->cdGetTrackLength(0, std::uint32_t(i)), sectors[i] * kSector);

    // Every listed track rips whole: the image's bytes, as far as the image holds them.
    rig.rip(RipWriters::real(rig.ctx(), rig.paths));
    QCOMPARE(rig.texts(),
             QStringList{
                 QStringLiteral("%1 Tracks have been Ripped to %2").arg(sectors.size()).arg(out)});
    int source = 0;  // the plan's track, past any track left out
    for (int i = 0; i < sectors.size(); ++i, ++source) {
        if (damage == QLatin1String("empty the second track's file") && source == 1)
            ++source;
        const QByteArray wav = readAll(TrackFileName(out, i + 1, QStringLiteral(".WAV")));
        QCOMPARE(wav.size(), 44 + sectors[i] * kSector);
        QVERIFY(wav.mid(44) == DiscMaker::trackBytes(plan, source).left(sectors[i] * kSector));
    }
    QVERIFY(!rig.engine->cdDoorIsLocked(0));

    // The last listed track plays to its end (the row after the selected one follows it),
    // and the track after it does not exist.
    rig.boxes.clear();
    const int last = int(sectors.size()) - 1;
    const Handle played = rig.play(last, sectors.back() * 1000 / 75 + 500);
    QCOMPARE(rig.engine->channelIsActive(played), int(ChannelStopped));
    QVERIFY2(rig.boxes.shown().empty(), qPrintable(rig.texts().join(u'\n')));
    QCOMPARE(rig.engine->cdStreamCreate(0, std::uint32_t(last + 1), kStreamDecode), Handle(0));
}

// The image's data is cut while its second track is read (a file on a disk that is pulled,
// or a download replaced): the track and the one after it fail with a box each, the first
// stays whole, nothing hangs; playing the cut track says the disc could not be played.
void TestImageFaults::dataCutWhileRipping() {
    const QString discs = m_dir->filePath(QStringLiteral("discs"));
    const DiscPlan plan = threeTracks(false);
    DiscFiles files;
    QString error;
    QVERIFY2(DiscMaker::write(discs, plan, &files, &error), qPrintable(error));
    std::vector<std::unique_ptr<DriveBackend>> image;
    image.push_back(ImageDrive::open(files.cue, &error));
    const QString out = m_dir->filePath(QStringLiteral("out"));
    ImageRig rig(std::move(image), out);

    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    const auto wav = writers.wav;
    writers.wav = [&](const QString& folder, std::int32_t track) {
        if (track == 1) {
            // Cut half-way through the second track once the first buffers have been read.
            QTimer::singleShot(
                0, [&] { QFile::resize(files.data[0], qint64(kTrackSectors + 75) * kSector); });
        }
        return wav(folder, track);
    };
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"short read from broken\\.bin"_s));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"short read from broken\\.bin"_s));
    rig.rip(writers);

    const QStringList texts = rig.texts();
    QCOMPARE(texts.size(), 3);
    QVERIFY2(texts[0].endsWith(QLatin1String("\nThe disc could not be read.")),
             qPrintable(texts[0]));
    QVERIFY2(texts[1].endsWith(QLatin1String("\nThe disc could not be read.")),
             qPrintable(texts[1]));
    QCOMPARE(texts[2], QStringLiteral("1 Tracks have been Ripped to %1").arg(out));
    QVERIFY(readAll(TrackFileName(out, 1, QStringLiteral(".WAV"))).mid(44) ==
            DiscMaker::trackBytes(plan, 0));
    QVERIFY(!rig.engine->cdDoorIsLocked(0));
    QVERIFY(rig.ui.frmMain->isEnabled());

    rig.boxes.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"short read from broken\\.bin"_s));
    rig.play(1, 2000);
    QCOMPARE(rig.texts(),
             QStringList{QStringLiteral("There was an error playing back an Audio CD stream. Most "
                                        "probable cause is the CD drive was opened.")});
}

QTEST_MAIN(TestImageFaults)
#include "tst_imagefaults.moc"
