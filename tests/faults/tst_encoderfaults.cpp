// An outside encoder that crashes, fails, ends early or hangs in the middle of a track: the
// user is told what the encoder did, a hung encoder is stopped after a bounded wait, and the
// tracks before and after it are encoded whole.

#include <QTemporaryDir>
#include <QTest>

#include "externalencoder.h"
#include "riprig.h"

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

// The encoder of the second track reads some audio, then fails in its own way.
void TestEncoderFaults::encoderFaultInTheSecondOfThree_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("said");
    QTest::newRow("crashes") << QByteArray("head -c 100000 > /dev/null\nkill -SEGV $$")
                             << "The encoder \"lame\" crashed";
    QTest::newRow("exits with an error")
        << QByteArray("head -c 100000 > /dev/null\necho 'lame: cannot go on' >&2\nexit 3")
        << "The encoder \"lame\" ended with exit code 3: lame: cannot go on";
    QTest::newRow("ends early as if all went well")
        << QByteArray("head -c 100000 > /dev/null\nexit 0")
        << "The encoder \"lame\" ended before it had taken all the audio";
    QTest::newRow("hangs after reading everything")
        << QByteArray("cat > /dev/null\nexec sleep 600")
        << "The encoder \"lame\" did not finish within 1.5 seconds and was stopped";
    QTest::newRow("stops reading and hangs")
        << QByteArray("head -c 100000 > /dev/null\nexec sleep 600")
        << "The encoder \"lame\" stopped taking audio for 1.5 seconds and was stopped";
}

void TestEncoderFaults::encoderFaultInTheSecondOfThree() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, said);
    if (const QString missing = missingTools(Format::Mp3); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const StandInLame lame(fault);
    // The second track is long enough to fill the encoder's pipe and the program's backlog.
    RipRig rig(m_dir->path(), {150, 750, 150}, Format::Mp3);
    rig.engine->setEncoderFolder(lame.folder());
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
    const QString problems = rig.problems();
    QVERIFY2(problems.startsWith(
                 QStringLiteral("The encoder \"lame.exe\" could not make %1.\n").arg(rig.file(1))),
             qPrintable(problems));
    QVERIFY2(problems.contains(said), qPrintable(problems));
    QVERIFY(!problems.contains(QLatin1String("\n--\n")));  // one box
    QCOMPARE(rig.boxes.shown().front().icon, BoxIcon::Error);
    for (int track : {0, 2}) {
        const QString whole = notWhole(rig, track, rig.file(track));
        QVERIFY2(whole.isEmpty(), qPrintable(whole));
    }
    QVERIFY(!rig.drive().doorIsLocked());
    QVERIFY(rig.ui.frmMain->isEnabled());
}

QTEST_MAIN(TestEncoderFaults)
#include "tst_encoderfaults.moc"
