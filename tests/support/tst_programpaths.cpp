// The program's paths are found once: the program's folder, the user's XDG folders and the
// disc image folders made from them.

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include "musicfolder.h"
#include "programpaths.h"

using namespace velmora;

// The expected paths are mostly built from Qt's own answers for the current user, so the tests
// hold on any machine and under any home folder.
class TestProgramPaths : public QObject {
    Q_OBJECT

private slots:
    void foundFromTheProgramAndTheUsersFolders();
    void imageFoldersLeaveOutWhatIsUnknown();
    void theErrorLogIsInTheUsersStateFolder_data();
    void theErrorLogIsInTheUsersStateFolder();
    void theFirstRunOutputFolderIsInTheMusicFolder_data();
    void theFirstRunOutputFolderIsInTheMusicFolder();
};

void TestProgramPaths::foundFromTheProgramAndTheUsersFolders() {
    const ProgramPaths paths = ProgramPaths::find();
    const QString program = QCoreApplication::applicationDirPath();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QCOMPARE(paths.programFolder, program);
    QCOMPARE(paths.configFolder,
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/velmora"));
    QCOMPARE(paths.dataFolder, data + QStringLiteral("/velmora"));
    // The discs' details are kept apart from the user's disc images.
    QCOMPARE(paths.discsFolder, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                    QStringLiteral("/disc-details"));
    QVERIFY(!paths.imageFolders().contains(paths.discsFolder));
    // The comparison fixes the order as well: the images beside the program come before the user's
    // own.
    QCOMPARE(paths.imageFolders(), QStringList({program + QStringLiteral("/discs"),
                                                data + QStringLiteral("/velmora/discs")}));
}

// A path that is still empty must add no entry; joined blindly it would become "/discs" at the
// root of the file system. With neither folder known the list is empty, with only the data folder
// it has one entry.
void TestProgramPaths::imageFoldersLeaveOutWhatIsUnknown() {
    ProgramPaths paths;
    QVERIFY(paths.imageFolders().isEmpty());
    paths.dataFolder = QStringLiteral("/home/u/.local/share/velmora");
    QCOMPARE(paths.imageFolders(),
             QStringList({QStringLiteral("/home/u/.local/share/velmora/discs")}));
}

void TestProgramPaths::theErrorLogIsInTheUsersStateFolder_data() {
    QTest::addColumn<QByteArray>("stateHome");  // XDG_STATE_HOME; empty: not set
    QTest::addColumn<QString>("log");           // {home}: the home folder
    QTest::newRow("XDG_STATE_HOME")
        << QByteArray("/var/tmp/state") << "/var/tmp/state/velmora/Errors.log";
    QTest::newRow("not set") << QByteArray() << "{home}/.local/state/velmora/Errors.log";
    // The XDG rule: a relative path is ignored.
    QTest::newRow("a relative path")
        << QByteArray("state") << "{home}/.local/state/velmora/Errors.log";
}

// Never beside the program's folder: installed, nobody may write there.
void TestProgramPaths::theErrorLogIsInTheUsersStateFolder() {
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, log);
    const QByteArray old = qgetenv("XDG_STATE_HOME");
    // qgetenv() gives an empty result both for an unset variable and for one set to nothing, so
    // this flag is needed to put back exactly what was there.
    const bool had = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    // A failing QCOMPARE returns from the function early; the guard restores the environment on
    // that way out too, so later tests do not inherit the changed value.
    const auto restore = qScopeGuard([&] {
        if (had)
            qputenv("XDG_STATE_HOME", old);
        else
            qunsetenv("XDG_STATE_HOME");
    });
    // An empty row removes the variable instead of setting it to an empty string, which makes the
    // row independent of the environment the test was started in.
    if (stateHome.isEmpty())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", stateHome);
    // Only rows with the {home} mark are altered by the replacement; the row with an absolute
    // XDG_STATE_HOME is compared as written.
    QCOMPARE(ProgramPaths::find().errorLog, log.replace(QLatin1String("{home}"), QDir::homePath()));
}

void TestProgramPaths::theFirstRunOutputFolderIsInTheMusicFolder_data() {
    QTest::addColumn<bool>("musicFolderThere");
    QTest::newRow("the music folder") << true;
    QTest::newRow("no music folder: the home folder") << false;
}

void TestProgramPaths::theFirstRunOutputFolderIsInTheMusicFolder() {
    QFETCH(bool, musicFolderThere);
    const TestMusicFolder music(musicFolderThere);
    // Without a music folder the home folder takes its place, so for a home of /home/u the first
    // output folder is "/home/u/Ripped Audio".
    const QString folder = musicFolderThere ? music.path() : QDir::homePath();
    QCOMPARE(ProgramPaths::musicFolder(), folder);
    QCOMPARE(ProgramPaths::firstRunOutputFolder(), folder + QStringLiteral("/Ripped Audio"));
    QVERIFY(QDir::isAbsolutePath(ProgramPaths::firstRunOutputFolder()));
}

// No window is needed, but applicationDirPath() needs an application object, which this macro
// creates as a QCoreApplication.
QTEST_GUILESS_MAIN(TestProgramPaths)
#include "tst_programpaths.moc"
