// A rip over a drive that fails as hardware does: sectors that never read (at once, or a second
// each), the disc taken out mid-track, a read that does not come back. The real drive code
// (libcdio, paranoia) runs over a scripted kernel side that counts every command, under the
// real rip job and its window.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include "cdiodrive.h"
#include "cdrig.h"
#include "discmaker.h"
#include "frmripp.h"
#include "positiontick.h"
#include "ripjob.h"
#include "scripteddevice.h"
#include "tracklist.h"
#include "wavwriter.h"

using namespace Qt::Literals::StringLiterals;
using namespace velmora;

namespace {

constexpr int kSector = kCdSectorBytes;
// Track 1: 300 sectors, track 2: 600; the bad sectors lie 100 sectors into track 2.
constexpr int kFirstLength = 300;
constexpr int kSecondLength = 600;
constexpr int kBadOffset = 100;

struct Disc {
    QByteArray cue;
    QByteArray bin;
};

Disc makeDisc(const QString& folder) {
    DiscPlan plan;
    plan.name = QStringLiteral("bad");
    plan.audio = DiscAudio::Pattern;
    for (int n : {kFirstLength, kSecondLength}) {
        DiscTrack t;
        t.sectors = n;
        plan.tracks.push_back(t);
    }
    DiscFiles files;
    Disc disc;
    if (!DiscMaker::write(folder, plan, &files, nullptr))
        return disc;
    QFile bin(files.data[0]);
    if (bin.open(QIODevice::ReadOnly))
        disc.bin = bin.readAll();
    disc.cue = QFile::encodeName(files.cue);
    return disc;
}

// The whole rip over one scripted drive: every track ticked, WAV, a fresh folder.
struct Rig : CdRig {
    ScriptedDevice* device;  // set by the base's drive, before this member's turn
    QString folder;

    static std::vector<std::unique_ptr<DriveBackend>> driveOver(const QByteArray& cue,
                                                                ScriptedDevice** device) {
        auto owned = std::make_unique<ScriptedDevice>(cue);
        *device = owned.get();
        std::vector<std::unique_ptr<DriveBackend>> drives;
        drives.push_back(std::make_unique<CdioDrive>(std::move(owned)));
        return drives;
    }

    Rig(const QByteArray& cue, const QString& out)
        : CdRig(driveOver(cue, &made())), device(made()), folder(out) {
        LoadTrackList(ctx());
        for (int row = 0; row < ui.lsTracks->topLevelItemCount(); ++row)
            ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
        ui.optExtractMode[1]->setChecked(true);
        ui.txtExtractPath->setText(folder);
    }

    static ScriptedDevice*& made() {
        static ScriptedDevice* device = nullptr;
        return device;
    }

    int listed() const { return ui.lsTracks->topLevelItemCount(); }

    // Rips with the real writers; `beforeTrack` runs on the job's thread before each writer.
    void rip(const std::function<void(FrmRipp&, std::int32_t)>& beforeTrack = {},
             const std::function<void(FrmRipp&)>& whileRipping = {}) {
        RipWriters writers = RipWriters::real(ctx(), paths);
        FrmRipp* window = nullptr;
        const auto wav = writers.wav;
        writers.wav = [&, wav](const QString& file, std::int32_t track) {
            if (beforeTrack)
                beforeTrack(*window, track);
            return wav(file, track);
        };
        FrmRipp frmRipp(ctx(), writers, &window_());
        window = &frmRipp;
        frmRipp.Form_Load();
        if (whileRipping)
            whileRipping(frmRipp);
        frmRipp.tmrRipp_Timer();
    }
    QWidget& window_() { return window; }

    QStringList texts() const {
        QStringList all;
        for (const MessageBox& box : boxes.shown())
            all << box.text;
        return all;
    }
};

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestBadDrive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void sectorsThatNeverRead_data();
    void sectorsThatNeverRead();
    void theDiscLeavesDuringTheRip_data();
    void theDiscLeavesDuringTheRip();
    void aReadThatDoesNotComeBack();
    void slowReadsMoveTheBarEverySecond();
    void anotherDiscPutInWithTheDrivesButton();

private:
    QTemporaryDir m_images;
    Disc m_disc;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBadDrive::initTestCase() {
    m_disc = makeDisc(m_images.filePath(QStringLiteral("bad")));
    QVERIFY(!m_disc.cue.isEmpty());
    QCOMPARE(m_disc.bin.size(), qsizetype(kFirstLength + kSecondLength) * kSector);
}

void TestBadDrive::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

// Four sectors that never read: the rip goes on past them, within cdparanoia's bounds, and
// says exactly which they were.
void TestBadDrive::sectorsThatNeverRead_data() {
    QTest::addColumn<int>("failMs");  // what each failed read command takes, virtual
    QTest::newRow("they fail at once") << 0;
    QTest::newRow("a second each, as real drives take") << 1000;
}

void TestBadDrive::sectorsThatNeverRead() {
    QFETCH(int, failMs);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    Rig rig(m_disc.cue, out);
    QCOMPARE(rig.listed(), 2);
    const int bad = kFirstLength + kBadOffset;  // absolute sectors (the image starts at 0)
    rig.device->badSectors = {bad, bad + 1, bad + 2, bad + 3};
    rig.device->failedReadMs = failMs;
    rig.rip();

    // The track is whole, silence where the drive gave up, every other sector as on the disc.
    QByteArray expected =
        m_disc.bin.mid(qsizetype(kFirstLength) * kSector, qsizetype(kSecondLength) * kSector);
    expected.replace(qsizetype(kBadOffset) * kSector, 4 * kSector, QByteArray(4 * kSector, '\0'));
    const QByteArray wav = fileBytes(out + u"/TRACK2.WAV"_s);
    QCOMPARE(wav.size(), 44 + expected.size());
    QVERIFY(wav.mid(44) == expected);
    QVERIFY(fileBytes(out + u"/TRACK1.WAV"_s).mid(44) ==
            m_disc.bin.left(qsizetype(kFirstLength) * kSector));

    // cdparanoia took 73 failed reads, 3.0 s at once and 75.8 s at a second each.
    QVERIFY2(rig.device->counts.failedReads <= 150,
             qPrintable(QString::number(rig.device->counts.failedReads)));
    if (failMs > 0)
        QVERIFY2(rig.device->now <= 2 * 75800, qPrintable(QString::number(rig.device->now)));

    const QStringList texts = rig.texts();
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.front(), u"2 Tracks have been Ripped to "_s + out +
                                u"\n1 track holds sectors that could not be read: see the log"_s);
    const QString log = QString::fromUtf8(fileBytes(out + u"/rip.log"_s));
    // 100 sectors in: 1 second and 25 frames.
    QVERIFY2(log.contains(u"Read errors: 4 sectors could not be read (first at 0:01.25)"_s),
             qPrintable(log));
    for (int i = 0; i < 4; ++i)
        QVERIFY(log.contains(u"sector %1 at 0:01.%2"_s.arg(bad + i).arg(25 + i)));
    QVERIFY(log.contains(u"Read errors: none"_s));  // track 1
    QVERIFY(!log.contains(u"a sector paranoia cannot read fails the track"_s));
}

// The disc taken out (or lost by the drive) while track 2 is read: the rip ends at once with
// one box, track 1 kept, nothing of track 2 left, and the drive is not hammered meanwhile.
void TestBadDrive::theDiscLeavesDuringTheRip_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failMs");
    QTest::newRow("no disc") << int(CDS_NO_DISC) << 0;
    QTest::newRow("tray open, a second a failed read") << int(CDS_TRAY_OPEN) << 1000;
    QTest::newRow("not ready") << int(CDS_DRIVE_NOT_READY) << 0;
}

void TestBadDrive::theDiscLeavesDuringTheRip() {
    QFETCH(int, status);
    QFETCH(int, failMs);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    Rig rig(m_disc.cue, out);
    rig.device->failedReadMs = failMs;
    int failedBefore = 0;
    std::int64_t timeBefore = 0;
    rig.rip([&](FrmRipp&, std::int32_t track) {
        if (track == 1) {
            rig.device->goneStatus = status;
            rig.device->goneAfterReads = rig.device->counts.audioReads + 3;
            failedBefore = rig.device->counts.failedReads;
            timeBefore = rig.device->now;
        }
    });
    const QByteArray drive = rig.engine->cdGetDriveDescription(0);
    QCOMPARE(
        rig.texts(),
        QStringList({u"The disc left %1 while track 2 was being read. 1 track "
                     u"was ripped; track 2 was not finished."_s.arg(QString::fromUtf8(drive))}));
    QCOMPARE(fileBytes(out + u"/TRACK1.WAV"_s).size(), 44 + qsizetype(kFirstLength) * kSector);
    QVERIFY(!QFileInfo::exists(out + u"/TRACK2.WAV"_s));
    const int failed = rig.device->counts.failedReads - failedBefore;
    const double seconds = double(rig.device->now - timeBefore) / 1000.0;
    // A burst of a few while the drive is asked, then no more than two a second.
    QVERIFY2(failed <= 3 + 2 * seconds,
             qPrintable(u"%1 failed in %2 s"_s.arg(failed).arg(seconds)));
    // The log names the track that was ripped, and only that one.
    const QString log = QString::fromUtf8(fileBytes(out + u"/rip.log"_s));
    QVERIFY(log.contains(u"TRACK1.WAV"_s));
    QVERIFY(!log.contains(u"TRACK2.WAV"_s));
}

// A read that does not come back (a drive stuck on a sector): the window answers throughout,
// Stop asks at once, and the rip ends two seconds after Yes even though the read never
// returned; the job's thread ends once the drive lets the read go.
void TestBadDrive::aReadThatDoesNotComeBack() {
    const QString out = m_dir->filePath(QStringLiteral("out"));
    Rig rig(m_disc.cue, out);
    // However the test ends, the job let go is given its read back and ends before the rig.
    const auto release = qScopeGuard([&] {
        rig.device->releaseReads();
        QTRY_COMPARE_WITH_TIMEOUT(RipJob::running(), 0, 10000);
    });
    qint64 longestGap = 0;
    qint64 longestStatus = 0;
    qint64 questionAfter = -1;
    QElapsedTimer sinceYes;
    QElapsedTimer gap;
    QTimer ticker;  // stands for the window's tick
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (gap.isValid())
            longestGap = std::max(longestGap, gap.elapsed());
        gap.start();
    });
    rig.rip(
        [&](FrmRipp&, std::int32_t track) {
            if (track == 1)
                rig.device->holdReads();
        },
        [&](FrmRipp& window) {
            ticker.start();
            QTimer* watch = new QTimer(&window);
            watch->setInterval(20);
            QObject::connect(watch, &QTimer::timeout, [&, watch] {
                if (!rig.device->readIsHeld())
                    return;
                watch->stop();
                // Held a while: the status the window asks is answered from what is known.
                QTimer::singleShot(300, &window, [&] {
                    QElapsedTimer asked;
                    asked.start();
                    for (int i = 0; i < 5; ++i) {
                        rig.engine->cdDoorIsOpen(0);
                        rig.engine->cdDoorIsLocked(0);
                        rig.engine->cdIsReady(0);
                        longestStatus = std::max(longestStatus, asked.restart());
                    }
                    rig.boxes.setWhileOpen([&](const MessageBox&) {
                        if (questionAfter < 0)
                            questionAfter = asked.elapsed();
                    });
                    rig.boxes.setNextAnswer(BoxAnswer::Yes);
                    asked.restart();
                    sinceYes.start();
                    window.cmdStop->click();
                });
            });
            watch->start();
        });
    const qint64 ended = sinceYes.elapsed();
    ticker.stop();
    QVERIFY(sinceYes.isValid());
    QVERIFY2(questionAfter >= 0 && questionAfter < 100, qPrintable(QString::number(questionAfter)));
    QVERIFY2(longestStatus < 100, qPrintable(QString::number(longestStatus)));
    QVERIFY2(longestGap < 250, qPrintable(QString::number(longestGap)));
    QVERIFY2(ended >= 1900 && ended < 3000, qPrintable(QString::number(ended)));
    const QStringList texts = rig.texts();
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.front(), u"Are you sure that you want to cancel the ripping process?"_s);
    QCOMPARE(texts.back(), u"Ripping was stopped: 1 of 2 tracks was ripped to %1."_s.arg(out));
    // The drive was opened afresh: it reads again while the old read is still held.
    QVERIFY(rig.device->readIsHeld());
    QVERIFY(rig.device->reopenedAs != nullptr);
    QElapsedTimer again;
    again.start();
    const Handle stream = rig.engine->cdStreamCreate(0, 0, kStreamDecode);
    QVERIFY(stream != 0);
    QByteArray start(kSector * 10, '\0');
    QCOMPARE(rig.engine->channelGetData(stream, start.data(), std::uint32_t(start.size())),
             int(start.size()));
    QVERIFY(start == m_disc.bin.left(start.size()));
    QVERIFY2(again.elapsed() < 2000, qPrintable(QString::number(again.elapsed())));
    rig.engine->streamFree(stream);
    // The job, let go, ends once the drive gives the read back.
    QVERIFY(RipJob::running() >= 1);
    rig.device->releaseReads();
    QTRY_COMPARE_WITH_TIMEOUT(RipJob::running(), 0, 10000);
}

// Every read command takes 300 ms (a slow drive, or one spinning up): the rip window's bar moves
// at least once a second, and the window's thread never waits on a read.
void TestBadDrive::slowReadsMoveTheBarEverySecond() {
    const QString out = m_dir->filePath(QStringLiteral("out"));
    Rig rig(m_disc.cue, out);
    rig.ui.lsTracks->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    rig.device->readMs = 300;
    rig.device->sleep = true;
    PositionTick tick(rig.ctx(), nullptr);  // the window's 50 ms tick, as the program has it
    QList<qint64> moves;                    // when the track's bar moved, ms into the rip
    QElapsedTimer clock;
    qint64 longestGap = 0;
    QElapsedTimer gap;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (gap.isValid())
            longestGap = std::max(longestGap, gap.elapsed());
        gap.start();
    });
    rig.rip({}, [&](FrmRipp& window) {
        QObject::connect(window.prgRipper, &QProgressBar::valueChanged, &window,
                         [&] { moves << clock.elapsed(); });
        // The job starts a second after the window shows.
        clock.start();
        ticker.start();
    });
    ticker.stop();
    QCOMPARE(rig.texts(), QStringList({u"1 Tracks have been Ripped to "_s + out}));
    QVERIFY2(moves.size() >= 3, qPrintable(QString::number(moves.size())));
    qint64 before = 1000;
    for (const qint64 at : std::as_const(moves)) {
        QVERIFY2(at - before <= 1500, qPrintable(u"the bar stood still %1 ms"_s.arg(at - before)));
        before = at;
    }
    QVERIFY2(longestGap < 250, qPrintable(QString::number(longestGap)));
}

// The tray opened with the drive's own button and another disc put in: the list empties while
// the tray is open and shows the new disc once the drive has it, through the real drive's
// status and disc-change questions.
void TestBadDrive::anotherDiscPutInWithTheDrivesButton() {
    DiscPlan plan;
    plan.name = QStringLiteral("other");
    plan.audio = DiscAudio::Pattern;
    for (int n : {100, 100, 100}) {
        DiscTrack t;
        t.sectors = n;
        plan.tracks.push_back(t);
    }
    DiscFiles other;
    QVERIFY(DiscMaker::write(m_images.filePath(QStringLiteral("other")), plan, &other, nullptr));
    Rig rig(m_disc.cue, m_dir->filePath(QStringLiteral("out")));
    PositionTick tick(rig.ctx(), nullptr);
    tick.tmrPlaybackPosition->stop();
    const auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            rig.device->now += 600;  // past the drive's status interval
            tick.tmrPlaybackPosition_Timer();
        }
    };
    QCOMPARE(rig.listed(), 2);
    ticks(2);
    QCOMPARE(rig.listed(), 2);

    rig.device->status = CDS_TRAY_OPEN;
    ticks(2);
    QCOMPARE(rig.listed(), 0);

    rig.device->disc = QFile::encodeName(other.cue);
    rig.device->changeTime = rig.device->changeTime + 1000;
    rig.device->status = CDS_DISC_OK;
    ticks(3);
    QCOMPARE(rig.listed(), 3);
}

QTEST_MAIN(TestBadDrive)
#include "tst_baddrive.moc"
