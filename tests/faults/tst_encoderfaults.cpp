// An outside encoder that crashes, fails, ends early, hangs, or ends well without writing its
// file's audio in the middle of a track: the user is told what the encoder did, a hung encoder
// is stopped after a bounded wait (or at once, by Stop or by closing the window), a track
// counts only when this rip wrote its file with audio in it, and the tracks before and after
// it are encoded whole.

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "backgroundencode.h"
#include "externalencoder.h"
#include "filebytes.h"
#include "processes.h"
#include "riprig.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

// A stand-in for lame in a folder of its own, which the engine is told to look in before the
// PATH, as the program looks in its own folder. For every track but the second it runs the
// real lame; for the second it does `fault`.
class StandInLame {
public:
    QString folder() const { return m_folder.path(); }
    QString path() const { return m_folder.filePath(QStringLiteral("lame")); }

    explicit StandInLame(const QByteArray& fault) {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("lame"));
        QFile script(path());
        if (!script.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path()));
        script.write("#!/bin/sh\ncase \"$*\" in *TRACK2.mp3*) ;; *) exec '" +
                     QFile::encodeName(real) + "' \"$@\" ;; esac\n" + fault + "\n");
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
    }
    StandInLame(const StandInLame&) = delete;
    StandInLame& operator=(const StandInLame&) = delete;

private:
    QTemporaryDir m_folder;
};

// The program's waits for an encoder, and the short ones the faulty track gets here.
constexpr int kStallMs = 60000;
constexpr int kFinishMs = 120000;
constexpr int kShortMs = 1500;

}  // namespace

class TestEncoderFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void encoderFaultInTheSecondOfThree_data();
    void encoderFaultInTheSecondOfThree();
    void stopAndCloseEndTheEncodersAtOnce_data();
    void stopAndCloseEndTheEncodersAtOnce();
    void stopMidTrackInTheProgramsEncoders_data();
    void stopMidTrackInTheProgramsEncoders();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestEncoderFaults::init() {
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestEncoderFaults::cleanup() {
    ExternalEncoder::setWaitLimits(kStallMs, kFinishMs);
    m_dir.reset();
}

// The encoder of the second track reads some audio, then fails in its own way; or it takes
// all the audio and ends well without having written the track's audio into its file.
void TestEncoderFaults::encoderFaultInTheSecondOfThree_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("stale");  // an older TRACK2.mp3 is there, and the user lets it go
    QTest::addColumn<QString>("said");
    const QString failed = QStringLiteral("The encoder \"lame\" could not make {file}.\n");
    QTest::newRow("crashes") << QByteArray("head -c 100000 > /dev/null\nkill -SEGV $$") << false
                             << failed + u"The encoder \"lame\" crashed"_s;
    QTest::newRow("exits with an error")
        << QByteArray("head -c 100000 > /dev/null\necho 'lame: cannot go on' >&2\nexit 3") << false
        << failed + u"The encoder \"lame\" ended with exit code 3: lame: cannot go on"_s;
    QTest::newRow("ends early as if all went well")
        << QByteArray("head -c 100000 > /dev/null\nexit 0") << false
        << failed + u"The encoder \"lame\" ended before it had taken all the audio"_s;
    QTest::newRow("hangs after reading everything")
        << QByteArray("cat > /dev/null\nexec sleep 600") << false
        << failed + u"The encoder \"lame\" did not finish within 1.5 seconds and was stopped"_s;
    QTest::newRow("stops reading and hangs")
        << QByteArray("head -c 100000 > /dev/null\nexec sleep 600") << false
        << failed + u"The encoder \"lame\" stopped taking audio for 1.5 seconds and was stopped"_s;
    // Ending well is not enough: the file must be this rip's and hold audio.
    QTest::newRow("ends well without writing, an older file there")
        << QByteArray("cat > /dev/null\nexit 0") << true
        << u"The encoder \"lame\" ended without writing {file}."_s;
    QTest::newRow("ends well with an empty file")
        << QByteArray("cat > /dev/null\n: > \"$4\"\nexit 0") << false
        << u"The encoder \"lame\" ended without writing {file}."_s;
    QTest::newRow("ends well with no audio in the file")
        << QByteArray("{ head -c 44; cat > /dev/null; } | '{lame}' \"$@\"") << false
        << u"The encoder \"lame\" wrote no audio into {file}."_s;
}

void TestEncoderFaults::encoderFaultInTheSecondOfThree() {
    QFETCH(QByteArray, fault);
    QFETCH(bool, stale);
    QFETCH(QString, said);
    if (const QString missing = missingTools(Format::Mp3); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    fault.replace("{lame}", QFile::encodeName(QStandardPaths::findExecutable(u"lame"_s)));
    const StandInLame lame(fault);
    // The second track is long enough to fill the encoder's pipe and the program's backlog.
    RipRig rig(m_dir->path(), {150, 750, 150}, Format::Mp3);
    rig.engine->setEncoderFolder(lame.folder());
    const QByteArray older = "an older rip's TRACK2.mp3";
    if (stale) {
        QVERIFY(QDir().mkdir(rig.folder));
        QVERIFY(writeAll(rig.file(1), older));
        rig.boxes.setNextAnswer(BoxAnswer::Yes);  // "Replace them?"
    }
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    const auto converter = writers.converter;
    // Short waits for the faulty track's encoder only (an encoder keeps the limits it was
    // started with): the real lame of the others is never hurried.
    writers.converter = [&](const QString& origfile, const QString& key, const QString& rate,
                            const QString& outfile, bool iscd, PendingEncode* pending) {
        if (origfile == QLatin1String("1"))
            ExternalEncoder::setWaitLimits(kShortMs, kShortMs);
        const bool written = converter(origfile, key, rate, outfile, iscd, pending);
        ExternalEncoder::setWaitLimits(kStallMs, kFinishMs);
        return written;
    };

    rig.runJob(writers);

    QCOMPARE(rig.completion(), rig.ripped(2));
    QStringList problems = rig.problems().split(QStringLiteral("\n--\n"));
    if (stale)
        problems.removeFirst();    // the question
    QCOMPARE(problems.size(), 1);  // one box
    said.replace(QLatin1String("{file}"), rig.file(1));
    QVERIFY2(problems.front().startsWith(said), qPrintable(problems.front()));
    QCOMPARE(rig.boxes.shown().back().icon, BoxIcon::Information);
    QCOMPARE(rig.boxes.shown()[stale ? 1 : 0].icon, BoxIcon::Error);
    for (int track : {0, 2}) {
        const QString whole = notWhole(rig, track, rig.file(track));
        QVERIFY2(whole.isEmpty(), qPrintable(whole));
    }
    // Whatever the encoder left is not taken for the track's file, and an older file stays.
    if (stale)
        QCOMPARE(readAll(rig.file(1)), older);
    else
        QVERIFY(!QFileInfo::exists(rig.file(1)));
    QCOMPARE(int(rig.folderBytes().size()), stale ? 3 : 2);
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());
}

// The second track's encoder is a wrapper script whose child hangs once it has all its audio.
// Stop (answered Yes) while the third track is read, or closing the window, ends the encoders
// at once, the wrapper's child with them, instead of waiting the finish limit; the first
// track's finished file stays and counts; a close shows no box at all.
void TestEncoderFaults::stopAndCloseEndTheEncodersAtOnce_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("Stop, answered Yes") << false;
    QTest::newRow("the window closes") << true;
}

void TestEncoderFaults::stopAndCloseEndTheEncodersAtOnce() {
    QFETCH(bool, close);
    if (const QString missing = missingTools(Format::Mp3); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString pidFile = m_dir->filePath(QStringLiteral("child.pid"));
    const StandInLame lame("cat > /dev/null\nsleep 600 &\necho $! > '" +
                           QFile::encodeName(pidFile) + "'\nwait");
    RipRig rig(m_dir->path(), {150, 750, 750}, Format::Mp3);
    rig.engine->setEncoderFolder(lame.folder());
    // Long enough that waiting for the hung encoder would show; the program's own are longer.
    ExternalEncoder::setWaitLimits(20000, 20000);

    FrmRipp* window = nullptr;
    bool ready = false;
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    const auto converter = writers.converter;
    writers.converter = [&](const QString& origfile, const QString& key, const QString& rate,
                            const QString& outfile, bool iscd, PendingEncode* pending) {
        if (origfile == QLatin1String("2")) {
            // The second track's encoder hangs in its child; the first has finished its file.
            const QByteArray first =
                QFile::encodeName(rig.folder + QStringLiteral("/.TRACK1.mp3.part-"));
            ready = QTest::qWaitFor([&] { return QFileInfo::exists(pidFile); }, 10000) &&
                    QTest::qWaitFor([&] { return !processRunning(first); }, 10000);
            if (close) {
                QTimer::singleShot(0, window, &FrmRipp::stopForClose);
            } else {
                rig.boxes.setNextAnswer(BoxAnswer::Yes);
                QTimer::singleShot(0, window->cmdStop, &QPushButton::click);
            }
        }
        return converter(origfile, key, rate, outfile, iscd, pending);
    };
    FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
    window = &frmRipp;
    frmRipp.Form_Load();
    frmRipp.tmrRipp_Timer();

    QVERIFY(ready);
    const qint64 child = readAll(pidFile).trimmed().toLongLong();
    QVERIFY(child > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(child), 5000);
    QStringList texts;
    for (const MessageBox& box : rig.boxes.shown())
        texts << box.text;
    if (close)
        QCOMPARE(texts, QStringList());
    else
        QCOMPARE(texts, QStringList({u"Are you sure that you want to cancel the ripping process?"_s,
                                     rig.stopped(1, 3)}));
    const QString first = notWhole(rig, 0, rig.file(0));
    QVERIFY2(first.isEmpty(), qPrintable(first));
    // The encoders cut off leave nothing behind.
    QCOMPARE(QDir(rig.folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"TRACK1.mp3"_s});
    QVERIFY(!rig.state.RipInProgress);
    QVERIFY(!rig.drive().doorIsLocked());
}

// FLAC and Opus are encoded in the program. Stop (answered Yes) or closing the window while
// the second track is read: the first track's file stays whole and counts, the second leaves
// nothing behind (not even the encoder's own file), a close shows no box, and the next rip of
// that track makes it whole.
void TestEncoderFaults::stopMidTrackInTheProgramsEncoders_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<bool>("close");
    for (const auto& [name, format] :
         {std::pair{"FLAC", Format::Flac}, std::pair{"Opus", Format::Opus}}) {
        QTest::addRow("%s, Stop, answered Yes", name) << format << false;
        QTest::addRow("%s, the window closes", name) << format << true;
    }
}

void TestEncoderFaults::stopMidTrackInTheProgramsEncoders() {
    QFETCH(Format, format);
    QFETCH(bool, close);
    if (const QString missing = missingTools(format); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RipRig rig(m_dir->path(), {150, 1500, 150}, format);
    FrmRipp* window = nullptr;
    RipWriters writers = RipWriters::real(rig.ctx(), rig.paths);
    const auto codec = writers.codec;
    std::shared_ptr<BackgroundTrackEncode> first;
    bool ready = false;
    writers.codec = [&](const QString& path, std::int32_t track,
                        const TrackEncoderSettings& settings, PendingEncode* pending) {
        if (track == 1) {
            // The first track's encoder has finished its file; the stop is heard between two
            // reads of the second track.
            ready = first && QTest::qWaitFor([&] { return first->isDone(); }, 10000);
            if (close) {
                QTimer::singleShot(0, window, &FrmRipp::stopForClose);
            } else {
                rig.boxes.setNextAnswer(BoxAnswer::Yes);
                QTimer::singleShot(0, window->cmdStop, &QPushButton::click);
            }
        }
        const bool read = codec(path, track, settings, pending);
        if (track == 0 && pending)
            first = pending->codec;
        return read;
    };
    {
        FrmRipp frmRipp(rig.ctx(), writers, &rig.window);
        window = &frmRipp;
        frmRipp.Form_Load();
        frmRipp.tmrRipp_Timer();
    }

    QVERIFY(ready);
    QStringList texts;
    for (const MessageBox& box : rig.boxes.shown())
        texts << box.text;
    if (close)
        QCOMPARE(texts, QStringList());
    else
        QCOMPARE(texts, QStringList({u"Are you sure that you want to cancel the ripping process?"_s,
                                     rig.stopped(1, 3)}));
    const QString whole = notWhole(rig, 0, rig.file(0));
    QVERIFY2(whole.isEmpty(), qPrintable(whole));
    QCOMPARE(QDir(rig.folder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(rig.file(0)).fileName()});
    QVERIFY(!rig.state.RipInProgress);
    QVERIFY(!rig.state.StopRequested);
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());

    QVERIFY(rig.ripOne(1));
    const QString second = notWhole(rig, 1, rig.file(1));
    QVERIFY2(second.isEmpty(), qPrintable(second));
}

QTEST_MAIN(TestEncoderFaults)
#include "tst_encoderfaults.moc"
