// The WAV writer over a generated disc image (and a fake drive where a disc must misbehave):
// the file's samples are the image's bytes, its header describes them, and every way out
// leaves the door unlocked and the window enabled.

#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include "cdrig.h"
#include "discmaker.h"
#include "imagedrive.h"
#include "ripstream.h"
#include "wavwriter.h"

using namespace velmora;

class TestWavWriter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void wholeTrackIsTheImagesBytes_data();
    void wholeTrackIsTheImagesBytes();
    void stopAfterTheFirstBuffer();
    void aWholeReadStaysWholeWhenTheWindowLearnsOfItsEndFirst();
    void aStreamEndedFromTheStartGivesTheHeaderOnly();
    void aLongerFileIsReplacedWhole();
    void aMissingParentFolderIsReported();
    void noStreamNoFile();
    void aReadErrorIsReportedAndLeavesNoFile();
    void aFolderEndingInASeparatorStillWrites();
    void aRelativeFolderLiesInTheHomeFolder_data();
    void aRelativeFolderLiesInTheHomeFolder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

struct Wav {
    QByteArray bytes;
    quint32 at32(int offset) const {
        return qFromLittleEndian<quint32>(bytes.constData() + offset);
    }
    quint16 at16(int offset) const {
        return qFromLittleEndian<quint16>(bytes.constData() + offset);
    }
    QByteArray data() const { return bytes.mid(44); }
};

// The writer into today's name in the folder its box names, as a rip started now would ask.
bool ripWav(CdRig& rig, int track) {
    return ExtractAudioTrackToWav(rig.ctx(),
                                  TrackFileName(OutputFolder(rig.ui.txtExtractPath->text()),
                                                track + 1, QStringLiteral(".WAV")),
                                  track);
}

// Every file in the folder, hidden ones too.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

Wav readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return {file.readAll()};
}

// A ten-track image of predictable bytes; tracks of 20 to 29 sectors.
DiscPlan tenTracks() {
    DiscPlan plan;
    plan.audio = DiscAudio::Pattern;
    for (int i = 0; i < 10; ++i) {
        DiscTrack track;
        track.sectors = 20 + i;
        plan.tracks.push_back(track);
    }
    return plan;
}

std::unique_ptr<CdRig> imageRig(const QString& folder, const DiscPlan& plan) {
    DiscFiles files;
    QString error;
    if (!DiscMaker::write(folder, plan, &files, &error))
        qFatal("%s", qPrintable(error));
    std::vector<std::unique_ptr<DriveBackend>> backends;
    backends.push_back(ImageDrive::open(files.cue, &error));
    return std::make_unique<CdRig>(std::move(backends));
}

}  // namespace

void TestWavWriter::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestWavWriter::wholeTrackIsTheImagesBytes_data() {
    QTest::addColumn<int>("track");
    QTest::addColumn<QString>("file");
    QTest::newRow("first") << 0 << "TRACK1.WAV";
    QTest::newRow("tenth") << 9 << "TRACK10.WAV";
}

void TestWavWriter::wholeTrackIsTheImagesBytes() {
    QFETCH(int, track);
    QFETCH(QString, file);
    const DiscPlan plan = tenTracks();
    auto rig = imageRig(m_dir->filePath(QStringLiteral("image")), plan);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    rig->ui.txtExtractPath->setText(out);

    QVERIFY(ripWav(*rig, track));

    const Wav wav = readWav(out + u'/' + file);
    const QByteArray expected = DiscMaker::trackBytes(plan, track);
    QCOMPARE(wav.bytes.size(), expected.size() + 44);
    QVERIFY(wav.data() == expected);
    QCOMPARE(wav.bytes.left(4), QByteArray("RIFF"));
    QCOMPARE(wav.at32(4), quint32(expected.size() + 36));
    QCOMPARE(wav.bytes.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(wav.at32(16), 16u);
    QCOMPARE(wav.at16(20), quint16(1));
    QCOMPARE(wav.at16(22), quint16(2));
    QCOMPARE(wav.at32(24), 44100u);
    QCOMPARE(wav.at32(28), 176400u);
    QCOMPARE(wav.at16(32), quint16(4));
    QCOMPARE(wav.at16(34), quint16(16));
    QCOMPARE(wav.bytes.mid(36, 4), QByteArray("data"));
    QCOMPARE(wav.at32(40), quint32(expected.size()));
    QVERIFY(rig->boxes.shown().empty());
    QVERIFY(!rig->engine->cdDoorIsLocked(0));
    QVERIFY(rig->window.isEnabled());
    QVERIFY(rig->state.RipBuffer.isEmpty());
}

void TestWavWriter::stopAfterTheFirstBuffer() {
    CdRig rig;
    rig.drive().insertAudioDisc({100});
    rig.ui.txtExtractPath->setText(m_dir->path());
    bool lockedWhileRipping = false;
    bool windowDisabled = false;
    // A Stop pressed right after the first buffer: the writer reads on a thread of its own,
    // and sees every read go by (the checksums' tap); what the window shows is looked at on
    // the window's thread, behind what the writer sent it before.
    RipStream::setTap([&](const char*, qsizetype) {
        if (rig.state.StopRequested.exchange(true))
            return;
        QMetaObject::invokeMethod(&rig.window, [&] {
            lockedWhileRipping = rig.drive().doorIsLocked();
            windowDisabled = !rig.window.isEnabled();
        });
    });
    const auto untap = qScopeGuard([] { RipStream::setTap({}); });

    QVERIFY(!ripWav(rig, 0));

    QVERIFY(lockedWhileRipping);
    QVERIFY(windowDisabled);
    const Wav wav = readWav(m_dir->filePath(QStringLiteral("TRACK1.WAV")));
    QCOMPARE(wav.bytes.size(), 44 + 20000);
    QCOMPARE(wav.at32(4), 20036u);
    QCOMPARE(wav.at32(40), 20000u);
    QVERIFY(wav.data() == rig.drive().expectedData(0, 0, 20000));
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("TRACK1.WAV")});
    QVERIFY(!rig.state.StopRequested);
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.window.isEnabled());
}

// The window's tick asks whether the rip's stream is active; once the last bytes are read that
// is where the stream learns it ended, and goes. Asked between the reader's last read and its
// look at the position (the tap runs there), the track is still whole. Before, the position
// came back unknown and the track was dropped without a word.
void TestWavWriter::aWholeReadStaysWholeWhenTheWindowLearnsOfItsEndFirst() {
    CdRig rig;
    rig.drive().insertAudioDisc({30});
    rig.ui.txtExtractPath->setText(m_dir->path());
    int asked = 0;
    RipStream::setTap([&](const char*, qsizetype) {
        rig.engine->channelIsActive(rig.state.CurrentStream);
        ++asked;
    });
    const auto untap = qScopeGuard([] { RipStream::setTap({}); });

    QVERIFY(ripWav(rig, 0));

    QVERIFY(asked > 1);
    const Wav wav = readWav(m_dir->filePath(QStringLiteral("TRACK1.WAV")));
    QCOMPARE(wav.bytes.size(), 44 + 30 * 2352);
    QVERIFY(wav.data() == rig.drive().expectedData(0, 0, 30 * 2352));
    QVERIFY(rig.boxes.shown().empty());
}

void TestWavWriter::aStreamEndedFromTheStartGivesTheHeaderOnly() {
    CdRig rig;
    rig.drive().insertDisc({FakeTrack{0}});
    rig.ui.txtExtractPath->setText(m_dir->path());
    QVERIFY(ripWav(rig, 0));
    const Wav wav = readWav(m_dir->filePath(QStringLiteral("TRACK1.WAV")));
    QCOMPARE(wav.bytes.size(), 44);
    QCOMPARE(wav.at32(4), 36u);
    QCOMPARE(wav.at32(40), 0u);
}

void TestWavWriter::aLongerFileIsReplacedWhole() {
    CdRig rig;
    rig.drive().insertAudioDisc({10});
    rig.ui.txtExtractPath->setText(m_dir->path());
    QFile old(m_dir->filePath(QStringLiteral("TRACK1.WAV")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(1 << 20, 'x'));
    old.close();
    QVERIFY(ripWav(rig, 0));
    const Wav wav = readWav(old.fileName());
    QCOMPARE(wav.bytes.size(), 44 + 10 * 2352);
    QVERIFY(wav.data() == rig.drive().expectedTrackData(0));
}

void TestWavWriter::aMissingParentFolderIsReported() {
    CdRig rig;
    rig.drive().insertAudioDisc({10});
    const QString folder = m_dir->filePath(QStringLiteral("missing/deeper"));
    rig.ui.txtExtractPath->setText(folder);
    QVERIFY(!ripWav(rig, 0));
    QCOMPARE(rig.boxes.shown().size(), 1u);
    const QStringList lines = rig.boxes.shown().front().text.split(u'\n');
    QCOMPARE(lines.value(0),
             QStringLiteral("Error in routine : ExtractAudioTrackin module : frmDemo"));
    QVERIFY(lines.value(1).startsWith(QLatin1String("Error #")));
    QVERIFY2(lines.value(2).contains(folder), qPrintable(lines.value(2)));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/TRACK1.WAV")));
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.window.isEnabled());
    QCOMPARE(rig.engine->channelIsActive(rig.state.CurrentStream), int(ChannelStopped));
}

void TestWavWriter::noStreamNoFile() {
    CdRig rig;  // no disc
    rig.ui.txtExtractPath->setText(m_dir->path());
    QVERIFY(!ripWav(rig, 0));
    QCOMPARE(rig.boxes.shown().size(), 1u);
    const MessageBox& box = rig.boxes.shown().front();
    QCOMPARE(box.text, QStringLiteral("Unable to Create CD Stream!"));
    QCOMPARE(box.title, QStringLiteral("Velmora"));
    QCOMPARE(box.icon, BoxIcon::None);
    QCOMPARE(rig.state.CurrentStream, 0u);
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("TRACK1.WAV"))));
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.window.isEnabled());
}

void TestWavWriter::aReadErrorIsReportedAndLeavesNoFile() {
    CdRig rig;
    rig.drive().insertAudioDisc({100});
    rig.drive().setReadError(rig.drive().firstSector(0) + 50, EngineError::NoCd);
    rig.ui.txtExtractPath->setText(m_dir->path());
    QVERIFY(!ripWav(rig, 0));
    QCOMPARE(rig.boxes.shown().size(), 1u);
    QVERIFY(rig.boxes.shown().front().text.startsWith(
        QLatin1String("Error in routine : ExtractAudioTrackin module : frmDemo\nError #12\n")));
    // Nothing under the track's name, nor beside it.
    QCOMPARE(filesIn(m_dir->path()), QStringList());
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.window.isEnabled());
}

void TestWavWriter::aFolderEndingInASeparatorStillWrites() {
    CdRig rig;
    rig.drive().insertAudioDisc({10});
    rig.ui.txtExtractPath->setText(m_dir->path() + u'/');
    QCOMPARE(TrackFileName(rig.ui.txtExtractPath->text(), 1, QStringLiteral(".WAV")),
             m_dir->path() + QStringLiteral("//TRACK1.WAV"));
    QVERIFY(ripWav(rig, 0));
    QCOMPARE(QFileInfo(m_dir->filePath(QStringLiteral("TRACK1.WAV"))).size(), 44 + 10 * 2352);
}

void TestWavWriter::aRelativeFolderLiesInTheHomeFolder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder");
    QTest::newRow("first-run text")
        << "C:\\Ripped Audio" << QDir::home().filePath(QStringLiteral("C:\\Ripped Audio"));
    QTest::newRow("relative") << "Music/rips"
                              << QDir::home().filePath(QStringLiteral("Music/rips"));
    QTest::newRow("absolute") << "/srv/rips"
                              << "/srv/rips";
    QTest::newRow("empty") << ""
                           << "";
}

void TestWavWriter::aRelativeFolderLiesInTheHomeFolder() {
    QFETCH(QString, text);
    QFETCH(QString, folder);
    QCOMPARE(OutputFolder(text), folder);
}

QTEST_MAIN(TestWavWriter)
#include "tst_wavwriter.moc"
