// The program's paths are found once: the program's folder, the user's XDG folders and the
// disc image folders made from them.

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

#include "programpaths.h"

using namespace velmora;

class TestProgramPaths : public QObject {
    Q_OBJECT

private slots:
    void foundFromTheProgramAndTheUsersFolders();
    void imageFoldersLeaveOutWhatIsUnknown();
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
    QCOMPARE(paths.errorLog, program + QStringLiteral(" Errors.log"));
    QCOMPARE(paths.imageFolders(), QStringList({program + QStringLiteral("/discs"),
                                                data + QStringLiteral("/velmora/discs")}));
}

void TestProgramPaths::imageFoldersLeaveOutWhatIsUnknown() {
    ProgramPaths paths;
    QVERIFY(paths.imageFolders().isEmpty());
    paths.dataFolder = QStringLiteral("/home/u/.local/share/velmora");
    QCOMPARE(paths.imageFolders(),
             QStringList({QStringLiteral("/home/u/.local/share/velmora/discs")}));
}

QTEST_GUILESS_MAIN(TestProgramPaths)
#include "tst_programpaths.moc"
