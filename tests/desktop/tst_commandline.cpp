#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "commandline.h"
#include "discmaker.h"

using namespace Qt::Literals::StringLiterals;
using namespace velmora;

namespace {

DiscTrack titled(int sectors, const QString& title) {
    DiscTrack track;
    track.sectors = sectors;
    track.title = title;
    return track;
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void arguments_data();
    void arguments();
    void drives_data();
    void desktopDiscMount_data();
    void desktopDiscMount();
    void drives();
    void programWithoutDisplay_data();
    void programWithoutDisplay();

private:
    QTemporaryDir m_dir;
    QString m_cue;
};

void TestCommandLine::initTestCase() {
    QVERIFY(m_dir.isValid());
    DiscPlan plan;
    plan.name = u"album"_s;
    plan.tracks = {titled(75, u"One"_s), titled(75, u"Two"_s)};
    DiscFiles files;
    QString error;
    QVERIFY2(DiscMaker::write(m_dir.path(), plan, &files, &error), qPrintable(error));
    m_cue = files.cue;
    QFile text(m_dir.filePath(u"notes.txt"_s));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a sheet at all\n");
    text.close();
    QVERIFY(QDir(m_dir.path()).mkdir(u"folder"_s));
}

// What the parser makes of a command line: the process's end and what it prints, or the
// drive it starts with.
void TestCommandLine::arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("exits");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // a line the standard output holds
    QTest::addColumn<QString>("error");   // a text the standard error holds
    QTest::addColumn<QString>("drive");   // the file name of the drive chosen, or empty

    QTest::newRow("nothing") << QStringList() << false << 0 << QString() << QString() << QString();
    QTest::newRow("version") << QStringList{u"--version"_s} << true << 0 << VersionText()
                             << QString() << QString();
    QTest::newRow("help") << QStringList{u"--help"_s} << true << 0 << u"[DEVICE|IMAGE.cue]"_s
                          << QString() << QString();
    QTest::newRow("short help") << QStringList{u"-h"_s} << true << 0
                                << u"Usage: velmora [options] [DEVICE|IMAGE.cue]\n"_s << QString()
                                << QString();
    QTest::newRow("unknown option") << QStringList{u"--shuffle"_s} << true << 2 << QString()
                                    << u"velmora: Unknown option 'shuffle'."_s << QString();
    QTest::newRow("two drives") << QStringList{u"album.cue"_s, u"album.cue"_s} << true << 2
                                << QString() << u"one drive or CUE sheet at most"_s << QString();
    // Qt's own options are the application's, not errors.
    QTest::newRow("qt options") << QStringList{u"-platform"_s, u"offscreen"_s, u"-reverse"_s}
                                << false << 0 << QString() << QString() << QString();
    QTest::newRow("relative sheet")
        << QStringList{u"album.cue"_s} << false << 0 << QString() << QString() << u"album.cue"_s;
    // A name that is no drive is told and the program starts as without it.
    QTest::newRow("missing file")
        << QStringList{u"gone.cue"_s} << false << 0 << QString()
        << u"velmora: gone.cue: not a CD drive or a readable CUE sheet (No such file or directory)"_s
        << QString();
}

void TestCommandLine::arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, exits);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);
    QFETCH(QString, drive);

    const StartRequest request =
        ReadCommandLine(QStringList{u"velmora"_s} + arguments, m_dir.path());
    QCOMPARE(request.exit, exits);
    QCOMPARE(request.exitCode, exitCode);
    QVERIFY2(request.standardOutput.contains(output), qPrintable(request.standardOutput));
    QVERIFY2(request.standardError.contains(error), qPrintable(request.standardError));
    QCOMPARE(request.standardOutput.isEmpty(), output.isEmpty());
    QCOMPARE(request.standardError.isEmpty(), error.isEmpty());
    if (drive.isEmpty()) {
        QVERIFY(request.drive.isEmpty());
    } else {
        QCOMPARE(request.drive, m_dir.filePath(drive));
    }
}

// Which names are drives, and why the others are not.
void TestCommandLine::drives_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("sheet") << u"album.cue"_s << int(DriveArgument::Kind::Image) << QString();
    QTest::newRow("sheet by dots")
        << u"folder/../album.cue"_s << int(DriveArgument::Kind::Image) << QString();
    QTest::newRow("text file") << u"notes.txt"_s << int(DriveArgument::Kind::None) << u""_s;
    QTest::newRow("folder") << u"folder"_s << int(DriveArgument::Kind::None) << u"it is a folder"_s;
    QTest::newRow("missing") << u"gone.cue"_s << int(DriveArgument::Kind::None)
                             << u"No such file or directory"_s;
    QTest::newRow("empty") << QString() << int(DriveArgument::Kind::None) << u"the name is empty"_s;
    // A device that is not one of the CD drives (the null device is a character device; a
    // block device that is not a CD drive says so in its own words).
    QTest::newRow("character device")
        << u"/dev/null"_s << int(DriveArgument::Kind::None) << u"not a plain file"_s;
}

void TestCommandLine::drives() {
    QFETCH(QString, argument);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    const DriveArgument checked = CheckDriveArgument(argument, m_dir.path(), {});
    QCOMPARE(int(checked.kind), kind);
    if (kind != int(DriveArgument::Kind::None)) {
        QCOMPARE(checked.path, m_cue);
        QVERIFY(checked.reason.isEmpty());
    } else {
        QVERIFY(checked.path.isEmpty());
        QVERIFY(!checked.reason.isEmpty());
        QVERIFY2(checked.reason.contains(reason), qPrintable(checked.reason));
    }
}

// The mount a desktop hands the handler of an audio CD names the drive; nothing else does.
void TestCommandLine::desktopDiscMount_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("device");

    QTest::newRow("the drive's disc") << u"/run/user/1000/gvfs/cdda:host=sr0"_s << u"/dev/sr0"_s;
    QTest::newRow("another drive") << u"/run/user/1000/gvfs/cdda:host=sr1"_s << QString();
    QTest::newRow("out of /dev") << u"/run/user/1000/gvfs/cdda:host=..%2Fetc"_s << QString();
    QTest::newRow("not a disc mount") << u"/run/user/1000/gvfs/smb:host=sr0"_s << QString();
}

void TestCommandLine::desktopDiscMount() {
    QFETCH(QString, argument);
    QFETCH(QString, device);
    const DriveArgument checked = CheckDriveArgument(argument, m_dir.path(), {u"/dev/sr0"_s});
    QCOMPARE(checked.path, device);
    QCOMPARE(checked.ok(), !device.isEmpty());
    if (!device.isEmpty())
        QCOMPARE(int(checked.kind), int(DriveArgument::Kind::Device));
}

// The program itself on a console: no display, no window; --help and --version answer and
// end, a wrong option ends with the usage error's code.
void TestCommandLine::programWithoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");

    QTest::newRow("version") << QStringList{u"--version"_s} << 0 << (VersionText() + u'\n')
                             << QString();
    QTest::newRow("help") << QStringList{u"--help"_s} << 0 << u"[DEVICE|IMAGE.cue]"_s << QString();
    QTest::newRow("unknown") << QStringList{u"--frobnicate"_s} << 2 << QString()
                             << u"Unknown option 'frobnicate'"_s;
}

void TestCommandLine::programWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    // Without a runtime folder too: these answer before one is looked for.
    env.remove(u"XDG_RUNTIME_DIR"_s);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELMORA_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    if (output.endsWith(u'\n'))
        QCOMPARE(out, output);
    else
        QVERIFY2(out.contains(output), qPrintable(out));
    QVERIFY2(err.contains(error), qPrintable(err));
    QCOMPARE(err.isEmpty(), error.isEmpty());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
