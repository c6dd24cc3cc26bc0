// FLAC and Opus, encoded in the program: a generated disc ripped through the rip job, every
// file decoded again by ffmpeg and compared with the disc's samples. FLAC must give back the
// very bytes and pass `flac -t`, with its MD5 and a seek table; Opus must last exactly the
// track's samples and follow each channel of the source.

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "cdrig.h"
#include "decodedpcm.h"
#include "discmaker.h"
#include "ffprobe.h"
#include "frmripp.h"
#include "imagedrive.h"
#include "tracklist.h"
#include "wavwriter.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

constexpr double kTrackSeconds = 4.0;
constexpr int kFlac = 5;
constexpr int kOpus = 6;

// A program's standard output, or a null array when it failed.
QByteArray output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput() + ' ';  // never null once it ran well
}

QByteArray md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

}  // namespace

class TestCodecs : public QObject {
    Q_OBJECT

private slots:
    void flacAndOpus_data();
    void flacAndOpus();
};

void TestCodecs::flacAndOpus_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("option");  // FLAC: the level; Opus: the rate in kbit/s
    QTest::addColumn<bool>("other");  // FLAC: verify; Opus: tuned for speech
    QTest::addColumn<bool>("background");
    QTest::newRow("FLAC level 5, in the background") << kFlac << 5 << false << true;
    QTest::newRow("FLAC level 0, verified, one after another") << kFlac << 0 << true << false;
    QTest::newRow("FLAC level 8") << kFlac << 8 << false << true;
    QTest::newRow("Opus 160, music, in the background") << kOpus << 160 << false << true;
    QTest::newRow("Opus 64, speech, one after another") << kOpus << 64 << true << false;
    QTest::newRow("Opus 256") << kOpus << 256 << false << true;
}

void TestCodecs::flacAndOpus() {
    QFETCH(int, format);
    QFETCH(int, option);
    QFETCH(bool, other);
    QFETCH(bool, background);
    for (const QString& tool : {u"ffmpeg"_s, u"ffprobe"_s, u"flac"_s, u"metaflac"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed"_s));
    }
    QTemporaryDir dir;
    DiscPlan plan;
    plan.tracks.resize(2);
    for (DiscTrack& track : plan.tracks)
        track.sectors = DiscMaker::sectorsForSeconds(kTrackSeconds);
    DiscFiles files;
    QString error;
    QVERIFY2(DiscMaker::write(dir.filePath(u"image"_s), plan, &files, &error), qPrintable(error));
    // The generated music pans its voices, so its two channels are much alike. Each track
    // gets its left channel from one piece and its right from another, so swapped channels
    // (or the wrong byte order or rate) cannot pass for the source.
    DiscPlan second = plan;
    second.seed = plan.seed + 1;
    std::vector<QByteArray> source;
    QByteArray image;
    for (int track = 0; track < 2; ++track) {
        QByteArray mixed = DiscMaker::trackBytes(plan, track);
        const QByteArray right = DiscMaker::trackBytes(second, 1 - track);
        for (qsizetype at = 2; at < mixed.size(); at += 4) {
            mixed[at] = right[at];
            mixed[at + 1] = right[at + 1];
        }
        QVERIFY(channelCorrelation(mixed, 0, mixed, 1) < 0.5);
        source.push_back(mixed);
        image += mixed;
    }
    QFile bin(files.data.front());
    QVERIFY(bin.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(bin.write(image), image.size());
    bin.close();
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(ImageDrive::open(files.cue, &error));
    QVERIFY2(backends.front(), qPrintable(error));
    CdRig rig(std::move(backends));

    LoadTrackList(rig.ctx());
    for (int row = 0; row < rig.ui.lsTracks->topLevelItemCount(); ++row)
        rig.ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
    rig.ui.optExtractMode[std::size_t(format)]->setChecked(true);
    rig.ui.cmbFLACLevel->setCurrentIndex(format == kFlac ? option : 5);
    rig.ui.chkFLACVerify->setChecked(format == kFlac && other);
    rig.ui.cmbOpusBitrate->setCurrentText(
        QStringLiteral("%1 Kbps").arg(format == kOpus ? option : 160));
    (format == kOpus && other ? rig.ui.optOpusSpeech : rig.ui.optOpusMusic)->setChecked(true);
    const QString folder = dir.filePath(u"Ripped"_s);
    rig.ui.txtExtractPath->setText(folder);
    {
        FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
        frmRipp.setEncodersInBackground(background);
        frmRipp.Form_Load();
        frmRipp.tmrRipp_Timer();
    }

    QCOMPARE(rig.boxes.shown().size(), 1u);
    QCOMPARE(rig.boxes.shown().back().text, u"2 Tracks have been Ripped to "_s + folder);
    const QString extension = format == kFlac ? u".flac"_s : u".opus"_s;
    // Nothing else but the rip's log and sheet, the encoders' own files beside the tracks'
    // included.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
             QStringList({u"TRACK1"_s + extension, u"TRACK2"_s + extension, u"rip.cue"_s,
                          u"rip.log"_s}));
    QVERIFY(!rig.state.RipInProgress);

    for (int track = 0; track < 2; ++track) {
        const QString file = TrackFileName(folder, track + 1, extension);
        const QByteArray& pcm = source[std::size_t(track)];
        const QByteArray decoded = decodedPcm(file);
        const QJsonObject info = ffprobeInfo(file);
        QCOMPARE(info.value(u"sample_rate"_s).toString(),
                 format == kFlac ? u"44100"_s : u"48000"_s);
        QCOMPARE(info.value(u"channels"_s).toInt(), 2);
        if (format == kFlac) {
            QCOMPARE(info.value(u"codec_name"_s).toString(), u"flac"_s);
            QCOMPARE(md5(decoded), md5(pcm));
            QVERIFY2(!output(u"flac"_s, {u"-t"_s, u"-s"_s, file}).isNull(), "flac -t failed");
            // The MD5 of the audio is set (flac -t checks it only then) and is the source's.
            QCOMPARE(output(u"metaflac"_s, {u"--show-md5sum"_s, file}).trimmed(), md5(pcm));
            QCOMPARE(output(u"metaflac"_s, {u"--show-total-samples"_s, file}).trimmed(),
                     QByteArray::number(pcm.size() / 4));
            const QByteArray seekTable =
                output(u"metaflac"_s, {u"--list"_s, u"--block-type=SEEKTABLE"_s, file});
            QVERIFY2(seekTable.contains("seek points: 1") && seekTable.contains("sample_number=0"),
                     seekTable.constData());
            // The encoder writes only the vendor string; the rip's tag writer then adds what
            // the disc's details hold, for this disc without names only the track's number.
            QCOMPARE(output(u"metaflac"_s, {u"--export-tags-to=-"_s, file}).trimmed(),
                     "TRACKNUMBER=" + QByteArray::number(track + 1));
        } else {
            QCOMPARE(info.value(u"codec_name"_s).toString(), u"opus"_s);
            // Exactly the track's samples: the pre-skip and the last page's trimming are right.
            QCOMPARE(decoded.size(), pcm.size());
            for (int channel : {0, 1}) {
                const double alike = channelCorrelation(decoded, channel, pcm, channel);
                QVERIFY2(alike > 0.99, qPrintable(QString::number(alike)));
            }
            const double kbps = info.value(u"bit_rate"_s).toString().toDouble() / 1000;
            QVERIFY2(kbps > option * 0.6 && kbps < option * 1.4, qPrintable(QString::number(kbps)));
        }
    }
}

QTEST_MAIN(TestCodecs)
#include "tst_codecs.moc"
