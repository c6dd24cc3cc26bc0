// A track made sure of over a real drive (libcdio, paranoia, over a scripted kernel side):
// read twice to compare, read again while its reads disagree or the AccurateRip database says
// it does not match, and the log signed so an edited one can be told. The drive's wrong reads
// are a byte of the disc image changed while one read runs and put back after it.

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QtEndian>

#include <map>
#include <memory>

#include "accuraterip.h"
#include "cdiodrive.h"
#include "cdrig.h"
#include "checksums.h"
#include "decodedpcm.h"
#include "discmaker.h"
#include "encoders.h"
#include "frmripp.h"
#include "riplog.h"
#include "ripproof.h"
#include "scripteddevice.h"
#include "tracklist.h"
#include "wavwriter.h"

using namespace Qt::Literals::StringLiterals;
using namespace velmora;

namespace {

constexpr int kSector = kCdSectorBytes;
constexpr int kFirstLength = 300;
constexpr int kSecondLength = 450;
// The byte of track 2 a wrong read changes.
constexpr qsizetype kWrongByte = qsizetype(kFirstLength) * kSector + 123457;

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An HTTP server of the test's own that answers every request the same way.
class OneAnswerServer : public QTcpServer {
public:
    QByteArray answer;

    OneAnswerServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    m_requests[socket] += socket->readAll();
                    if (!m_requests[socket].contains("\r\n\r\n"))
                        return;
                    socket->write(answer);
                    socket->disconnectFromHost();
                });
            }
        });
        listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1"_s.arg(serverPort())); }

private:
    std::map<QTcpSocket*, QByteArray> m_requests;
};

// A disc record as the database stores it (the format whipper's accuraterip.py and the
// database's own client read: tracks, ids, then confidence and CRC a track), for `ids`.
QByteArray arRecord(const AccurateRipIds& ids, const std::vector<std::uint32_t>& crcs) {
    QByteArray block(13 + qsizetype(crcs.size()) * 9, '\0');
    block[0] = char(ids.tracks);
    qToLittleEndian(ids.id1, block.data() + 1);
    qToLittleEndian(ids.id2, block.data() + 5);
    qToLittleEndian(ids.cddb, block.data() + 9);
    for (std::size_t t = 0; t < crcs.size(); ++t) {
        char* at = block.data() + 13 + qsizetype(t) * 9;
        at[0] = char(3);
        qToLittleEndian(crcs[t], at + 1);
        qToLittleEndian(std::uint32_t(0x12345678), at + 5);
    }
    const QByteArray head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(block.size()) +
        "\r\nConnection: close\r\n\r\n";
    return head + block;
}

struct Rig : CdRig {
    ScriptedDevice* device;
    QString folder;

    static std::vector<std::unique_ptr<DriveBackend>> driveOver(const QByteArray& cue,
                                                                ScriptedDevice** device) {
        auto owned = std::make_unique<ScriptedDevice>(cue);
        *device = owned.get();
        std::vector<std::unique_ptr<DriveBackend>> drives;
        drives.push_back(std::make_unique<CdioDrive>(std::move(owned)));
        return drives;
    }
    static ScriptedDevice*& made() {
        static ScriptedDevice* device = nullptr;
        return device;
    }

    Rig(const QByteArray& cue, const QString& out)
        : CdRig(driveOver(cue, &made())), device(made()), folder(out) {
        LoadTrackList(ctx());
        for (int row = 0; row < ui.lsTracks->topLevelItemCount(); ++row)
            ui.lsTracks->topLevelItem(row)->setCheckState(0, Qt::Checked);
        ui.optExtractMode[1]->setChecked(true);
        ui.txtExtractPath->setText(folder);
    }

    QStringList texts() const {
        QStringList all;
        for (const MessageBox& box : boxes.shown())
            all << box.text;
        return all;
    }
};

QString hex8(std::uint32_t v) {
    return u"%1"_s.arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

class TestSecureReads : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsMadeSureOf_data();
    void readsMadeSureOf();
    void aReadAgainEndsTheEncoderOfTheReadGivenUp_data();
    void aReadAgainEndsTheEncoderOfTheReadGivenUp();
    void aStopDuringTheTestReadWritesNothingOfTheTrack();
    void anEditedLogNoLongerMatches_data();
    void anEditedLogNoLongerMatches();

private:
    // Changes the image's byte to its own value xor `mask` (0: as made).
    void wrongByte(int mask);

    QTemporaryDir m_dir;
    QString m_bin;
    QByteArray m_cue;
    QByteArray m_clean;  // the image as made
    std::vector<QByteArray> m_tracks;
    int m_lastLog = 0;
};

void TestSecureReads::initTestCase() {
    DiscPlan plan;
    plan.name = QStringLiteral("secure");
    plan.audio = DiscAudio::Pattern;
    for (int n : {kFirstLength, kSecondLength}) {
        DiscTrack t;
        t.sectors = n;
        plan.tracks.push_back(t);
    }
    DiscFiles files;
    QVERIFY(DiscMaker::write(m_dir.filePath(u"image"_s), plan, &files, nullptr));
    m_bin = files.data[0];
    m_cue = QFile::encodeName(files.cue);
    m_clean = fileBytes(m_bin);
    QCOMPARE(m_clean.size(), qsizetype(kFirstLength + kSecondLength) * kSector);
    m_tracks = {m_clean.left(qsizetype(kFirstLength) * kSector),
                m_clean.mid(qsizetype(kFirstLength) * kSector)};
}

void TestSecureReads::wrongByte(int mask) {
    QFile file(m_bin);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(kWrongByte));
    const char byte = char(m_clean[kWrongByte] ^ char(mask));
    QCOMPARE(file.write(&byte, 1), qint64(1));
}

// Track 2's copies (the writer's reads, in order) each read the disc with the byte changed
// by the mask of their turn; the test read and every read beyond the list read it as it is.
void TestSecureReads::readsMadeSureOf_data() {
    QTest::addColumn<bool>("testAndCopy");
    QTest::addColumn<int>("reReads");
    QTest::addColumn<bool>("database");  // a database that knows the disc is asked
    QTest::addColumn<QList<int>>("masks");
    QTest::addColumn<int>("reads");  // track 2's reads, the test read included
    QTest::addColumn<int>("keptMask");
    QTest::addColumn<QString>("verdict");  // of the track's AccurateRip line, or its test
    QTest::addColumn<QString>("extra");    // the completion box's line about it

    const QString differ = u"\n1 track read differently each time: see the log"_s;
    QTest::newRow("test and copy differ, then agree on a third read")
        << true << 2 << false << QList<int>{1, 0} << 3 << 0 << u"Test and copy: agree"_s
        << QString();
    QTest::newRow("no two reads agree")
        << true << 2 << false << QList<int>{1, 2, 3} << 4 << 3
        << u"Test and copy: test and copy differ, the read kept matches none of the 3 before it"_s
        << differ;
    QTest::newRow("no re-reads: differ after two")
        << true << 0 << false << QList<int>{4} << 2 << 4
        << u"Test and copy: test and copy differ\n"_s << differ;
    QTest::newRow("test and copy off: one read")
        << false << 2 << false << QList<int>{1} << 1 << 1 << u"AccurateRip: database not checked"_s
        << QString();
    QTest::newRow("matches AccurateRip only on its second read")
        << false << 2 << true << QList<int>{1, 0} << 2 << 0
        << u"AccurateRip: accurately ripped (confidence 3, v2)"_s << QString();
    QTest::newRow("never matches AccurateRip") << false << 2 << true << QList<int>{1, 2, 3} << 3
                                               << 3 << u"AccurateRip: mismatch"_s << QString();
    QTest::newRow("no re-reads: a mismatch stays")
        << false << 0 << true << QList<int>{1} << 1 << 1 << u"AccurateRip: mismatch"_s << QString();
    QTest::newRow("both: agree, then match")
        << true << 2 << true << QList<int>{1, 0} << 3 << 0
        << u"AccurateRip: accurately ripped (confidence 3, v2)"_s << QString();
}

void TestSecureReads::readsMadeSureOf() {
    QFETCH(bool, testAndCopy);
    QFETCH(int, reReads);
    QFETCH(bool, database);
    QFETCH(QList<int>, masks);
    QFETCH(int, reads);
    QFETCH(int, keptMask);
    QFETCH(QString, verdict);
    QFETCH(QString, extra);

    const QString out = m_dir.filePath(u"out-%1"_s.arg(QString::fromUtf8(QTest::currentDataTag())));
    Rig rig(m_cue, out);
    rig.ui.chkTestAndCopy->setChecked(testAndCopy);
    rig.ui.spnReReads->setValue(reReads);

    std::vector<TocEntry> toc;
    QVERIFY(rig.engine->cdGetToc(0, &toc));
    const AccurateRipIds ids = *accurateRipIds(toc);
    std::vector<std::uint32_t> v2;
    for (int t = 0; t < 2; ++t) {
        ChecksumAccumulator sums(t == 0, t == 1,
                                 std::int64_t(toc[std::size_t(t)].sectorCount) * kSamplesPerSector);
        sums.add(m_tracks[std::size_t(t)].constData(), m_tracks[std::size_t(t)].size());
        v2.push_back(sums.result().arV2);
    }
    OneAnswerServer server;
    server.answer = arRecord(ids, v2);

    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    std::map<std::int32_t, int> copies;
    const auto wav = writers.wav;
    writers.wav = [&, wav](const QString& file, std::int32_t track) {
        const int turn = copies[track]++;
        const int mask = track == 1 && turn < masks.size() ? masks[turn] : 0;
        wrongByte(mask);
        const bool written = wav(file, track);
        wrongByte(0);
        return written;
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    if (database)
        frmRipp.setAccurateRip(server.url(), 10000);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();

    QCOMPARE(rig.texts(), QStringList{u"2 Tracks have been Ripped to "_s + out + extra});
    // Track 2 was written once a read of it, the test read aside; track 1 once.
    QCOMPARE(copies[1], reads - (testAndCopy ? 1 : 0));
    QCOMPARE(copies[0], 1);
    // The file holds the read kept.
    QByteArray expected = m_tracks[1];
    expected[kWrongByte - qsizetype(kFirstLength) * kSector] ^= char(keptMask);
    const QByteArray file = fileBytes(out + u"/TRACK2.WAV"_s);
    QCOMPARE(file.size(), 44 + expected.size());
    QVERIFY(file.mid(44) == expected);

    const QString log = QString::fromUtf8(fileBytes(out + u"/rip.log"_s));
    const QString second = log.section(u"Track 02\n"_s, 1, 1);
    QVERIFY2(second.contains(verdict), qPrintable(log));
    ChecksumAccumulator kept(false, true, std::int64_t(kSecondLength) * kSamplesPerSector);
    kept.add(expected.constData(), expected.size());
    QVERIFY2(second.contains(u"  Copy CRC: "_s + hex8(kept.result().crc)), qPrintable(log));
    if (reads > 1)
        QVERIFY2(second.contains(u"  Reads: %1, read %1 kept ("_s.arg(reads)), qPrintable(log));
    else
        QVERIFY2(second.contains(u"  Reads: 1\n"_s), qPrintable(log));
    ChecksumAccumulator clean(false, true, std::int64_t(kSecondLength) * kSamplesPerSector);
    clean.add(m_tracks[1].constData(), m_tracks[1].size());
    QCOMPARE(second.contains(u"  Test CRC: "_s + hex8(clean.result().crc)), testAndCopy);
    // Track 1 read as it is: tested, its two reads agree at once.
    const QString first = log.section(u"Track 01\n"_s, 1, 1).section(u"Track 02\n"_s, 0, 0);
    QCOMPARE(first.contains(u"  Reads: 2, read 2 kept"_s), testAndCopy);
    QCOMPARE(first.contains(u"  Test and copy: agree"_s), testAndCopy);
    QVERIFY(!first.contains(u"  Reads: 3"_s));
    QCOMPARE(ripLogSignature(fileBytes(out + u"/rip.log"_s)), RipLogSignature::Matches);
}

// An encoder that goes on in the background after its read (FLAC inside the program, lame
// outside it): when the track is read again, the encoder of the read given up is ended and its
// hidden file goes; the file placed is the one of the read kept, and nothing else is left.
void TestSecureReads::aReadAgainEndsTheEncoderOfTheReadGivenUp_data() {
    QTest::addColumn<int>("mode");  // the format's row on the output format panel
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("tool");
    QTest::newRow("FLAC") << 5 << u".flac"_s << u"ffmpeg"_s;
    QTest::newRow("MP3, lame outside") << 0 << u".mp3"_s << u"lame"_s;
}

void TestSecureReads::aReadAgainEndsTheEncoderOfTheReadGivenUp() {
    QFETCH(int, mode);
    QFETCH(QString, extension);
    QFETCH(QString, tool);
    if (QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP(qPrintable(tool + u" is not installed"_s));
    const QString out = m_dir.filePath(u"encoded-%1"_s.arg(mode));
    Rig rig(m_cue, out);
    rig.ui.optExtractMode[std::size_t(mode)]->setChecked(true);
    rig.ui.chkTestAndCopy->setChecked(true);
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    std::map<std::int32_t, int> copies;
    // Track 2's first copy reads the byte wrong, the read again right.
    const auto around = [&](std::int32_t track, const std::function<bool()>& write) {
        const int turn = copies[track]++;
        wrongByte(track == 1 && turn == 0 ? 1 : 0);
        const bool written = write();
        wrongByte(0);
        return written;
    };
    const auto codec = writers.codec;
    writers.codec = [&, codec](const QString& file, std::int32_t track,
                               const TrackEncoderSettings& settings, PendingEncode* pending) {
        return around(track, [&] { return codec(file, track, settings, pending); });
    };
    const auto converter = writers.converter;
    writers.converter = [&, converter](const QString& origfile, const QString& key,
                                       const QString& rate, const QString& file, bool iscd,
                                       PendingEncode* pending) {
        return around(origfile.toInt(),
                      [&] { return converter(origfile, key, rate, file, iscd, pending); });
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();

    QCOMPARE(rig.texts(), QStringList{u"2 Tracks have been Ripped to "_s + out});
    QCOMPARE(copies[1], 2);
    // Only the rip's own files: no hidden file of the encoder ended is left.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList(
                 {u"TRACK1"_s + extension, u"TRACK2"_s + extension, u"rip.cue"_s, u"rip.log"_s}));
    const QString log = QString::fromUtf8(fileBytes(out + u"/rip.log"_s));
    ChecksumAccumulator clean(false, true, std::int64_t(kSecondLength) * kSamplesPerSector);
    clean.add(m_tracks[1].constData(), m_tracks[1].size());
    const QString second = log.section(u"Track 02\n"_s, 1, 1);
    QVERIFY2(second.contains(u"  Copy CRC: "_s + hex8(clean.result().crc)), qPrintable(log));
    QVERIFY2(second.contains(u"  Reads: 3, read 3 kept ("_s), qPrintable(log));
    if (extension == u".flac"_s)
        QVERIFY(decodedPcm(out + u"/TRACK2.flac"_s) == m_tracks[1]);
}

// Stop pressed while track 2's test read runs: the copy is never begun, so nothing of the
// track is written, and track 1 stays as it was ripped.
void TestSecureReads::aStopDuringTheTestReadWritesNothingOfTheTrack() {
    const QString out = m_dir.filePath(u"stopped"_s);
    Rig rig(m_cue, out);
    rig.ui.chkTestAndCopy->setChecked(true);
    const auto release = qScopeGuard([&] { rig.device->releaseReads(); });
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    std::map<std::int32_t, int> copies;
    const auto wav = writers.wav;
    writers.wav = [&, wav](const QString& file, std::int32_t track) {
        ++copies[track];
        const bool written = wav(file, track);
        // Track 1's two reads agree: the next read is track 2's test read, held in the drive.
        if (track == 0)
            rig.device->holdReads();
        return written;
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    frmRipp.Form_Load();
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!rig.device->readIsHeld())
            return;
        watch.stop();
        rig.boxes.setNextAnswer(BoxAnswer::Yes);
        frmRipp.cmdStop->click();
        rig.device->releaseReads();
    });
    watch.start();
    frmRipp.tmrRipp_Timer();

    QCOMPARE(copies[0], 1);
    QCOMPARE(copies[1], 0);
    QVERIFY(!QFileInfo::exists(out + u"/TRACK2.WAV"_s));
    QVERIFY(fileBytes(out + u"/TRACK1.WAV"_s).mid(44) == m_tracks[0]);
    QCOMPARE(rig.texts(),
             QStringList({u"Are you sure that you want to cancel the ripping process?"_s,
                          u"Ripping was stopped: 1 of 2 tracks was ripped to %1."_s.arg(out)}));
}

// The log ends with the SHA-256 of every byte above its last line; "Show log" reads it back
// and says whether it still matches.
void TestSecureReads::anEditedLogNoLongerMatches_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("signature");
    QTest::addColumn<QString>("said");
    QTest::newRow("as written") << u"none"_s << int(RipLogSignature::Matches)
                                << u"The log's checksum matches: rip.log is as the rip wrote it."_s;
    QTest::newRow("one byte of a CRC changed")
        << u"byte"_s << int(RipLogSignature::Edited)
        << u"The log's checksum does not match: rip.log was changed after the rip."_s;
    QTest::newRow("the checksum changed")
        << u"checksum"_s << int(RipLogSignature::Edited)
        << u"The log's checksum does not match: rip.log was changed after the rip."_s;
    QTest::newRow("a line added after it")
        << u"appended"_s << int(RipLogSignature::Edited)
        << u"The log's checksum does not match: rip.log was changed after the rip."_s;
    QTest::newRow("its line taken away")
        << u"unsigned"_s << int(RipLogSignature::Unsigned) << u"rip.log has no checksum."_s;
}

void TestSecureReads::anEditedLogNoLongerMatches() {
    QFETCH(QString, edit);
    QFETCH(int, signature);
    QFETCH(QString, said);
    const QString out = m_dir.filePath(u"log-%1"_s.arg(m_lastLog++));
    Rig rig(m_cue, out);
    FrmRipp frmRipp(rig.ctx(), RipWriters::real(rig.ctx(), rig.paths), &rig.window);
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();
    const QString path = frmRipp.logPath();
    QByteArray log = fileBytes(path);
    QVERIFY(!log.isEmpty());

    // The last line, and the checksum worked out here of everything above it.
    const qsizetype lastLine = log.lastIndexOf('\n', log.size() - 2) + 1;
    const QByteArray line = log.mid(lastLine);
    QVERIFY2(QRegularExpression(u"^Log checksum \\(SHA-256\\): [0-9a-f]{64}\n$"_s)
                 .match(QString::fromLatin1(line))
                 .hasMatch(),
             line.constData());
    QCOMPARE(line.mid(24, 64),
             QCryptographicHash::hash(log.left(lastLine), QCryptographicHash::Sha256).toHex());

    if (edit == u"byte"_s) {
        const qsizetype at = log.indexOf("Copy CRC: ") + 10;
        log[at] = log[at] == '0' ? '1' : '0';
    } else if (edit == u"checksum"_s) {
        log[log.size() - 2] = log[log.size() - 2] == 'a' ? 'b' : 'a';
    } else if (edit == u"appended"_s) {
        log += "checked by hand\n";
    } else if (edit == u"unsigned"_s) {
        log.truncate(lastLine);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(log), log.size());
    file.close();

    QCOMPARE(int(ripLogSignature(fileBytes(path))), signature);
    const RipLogWindow shown(path);
    QCOMPARE(shown.checksumText(), said);
    QCOMPARE(shown.text(), QString::fromUtf8(log));
}

QTEST_MAIN(TestSecureReads)
#include "tst_securereads.moc"
