// The demo disc the installed program makes at a user's first start: the same bytes as the
// build's demo disc (velmora-mkdisc), made once, beside the user's images and never over them,
// and never listed half written.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "demodisc.h"
#include "filebytes.h"

using namespace velmora;

namespace {

// Makes the missing parent folders first; mkpath() also succeeds when they exist already.
bool writeFile(const QString& path, const QByteArray& bytes) {
    return QDir().mkpath(QFileInfo(path).path()) && writeAll(path, bytes);
}

// A missing file reads as empty, which the check of demo.cue below relies on.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Each test works in a fresh data folder. The marker lies in that folder itself, beside discs/ and
// not inside it, so discs/ can be checked for holding the two image files and nothing more.
class TestDemoDisc : public QObject {
    Q_OBJECT

private slots:
    void theProgramMakesTheBuildsBytes();
    void madeOnlyWhenNeverMadeBefore_data();
    void madeOnlyWhenNeverMadeBefore();
    void aFolderThatCannotBeMadeLeavesNoMarker();
};

void TestDemoDisc::theProgramMakesTheBuildsBytes() {
    const QString build = QStringLiteral(VELMORA_BUILD_DEMO_DISC_DIR);
    QVERIFY2(QFile::exists(build + QStringLiteral("/demo.bin")), "the build makes the demo disc");
    QTemporaryDir dir;
    // Not created here: on a first start the data folder and its discs folder have to be made
    // along with the disc.
    const QString data = dir.filePath(QStringLiteral("velmora"));
    QString error;
    QCOMPARE(makeDemoDiscOnce(data, {}, &error), DemoDiscOutcome::Made);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    for (const QString& name : {QStringLiteral("demo.bin"), QStringLiteral("demo.cue")}) {
        const QByteArray made = sha256Of(data + QStringLiteral("/discs/") + name);
        // Two empty results would compare equal below and pass for matching files.
        QVERIFY(!made.isEmpty());
        QCOMPARE(made, sha256Of(build + QLatin1Char('/') + name));
    }
    // Nothing else is left in the discs folder, hidden or not.
    QCOMPARE(QDir(data + QStringLiteral("/discs"))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QStringLiteral("demo.bin"), QStringLiteral("demo.cue")}));
    // The next start finds the marker and does nothing.
    QCOMPARE(makeDemoDiscOnce(data, {}), DemoDiscOutcome::AlreadyMade);
}

void TestDemoDisc::madeOnlyWhenNeverMadeBefore_data() {
    QTest::addColumn<bool>("markerBefore");
    QTest::addColumn<QStringList>("usersFiles");  // in discs/, each holding its own name
    QTest::addColumn<bool>("programHasDemo");
    QTest::addColumn<DemoDiscOutcome>("outcome");
    QTest::addColumn<bool>("demoMade");
    QTest::addColumn<bool>("markerAfter");

    QTest::newRow("a first start")
        << false << QStringList() << false << DemoDiscOutcome::Made << true << true;
    QTest::newRow("beside the user's images")
        << false << QStringList({QStringLiteral("mine.cue"), QStringLiteral("mine.bin")}) << false
        << DemoDiscOutcome::Made << true << true;
    // The marker alone decides: with no image left, the disc is still not made again.
    QTest::newRow("deleted by the user after it was made")
        << true << QStringList() << false << DemoDiscOutcome::AlreadyMade << false << true;
    // No marker is written here, so a later start that finds no demo beside the program can still
    // make one.
    QTest::newRow("the program carries one (the build)")
        << false << QStringList() << true << DemoDiscOutcome::ElsewhereToo << false << false;
    // A taken name sets the marker as well, so the question is settled for later starts. In this
    // row and the next, neither half of the demo is written beside the user's file.
    QTest::newRow("a demo.cue of the user's")
        << false << QStringList({QStringLiteral("demo.cue")}) << false << DemoDiscOutcome::NameTaken
        << false << true;
    QTest::newRow("a demo.bin of the user's")
        << false << QStringList({QStringLiteral("demo.bin")}) << false << DemoDiscOutcome::NameTaken
        << false << true;
}

void TestDemoDisc::madeOnlyWhenNeverMadeBefore() {
    QFETCH(bool, markerBefore);
    QFETCH(QStringList, usersFiles);
    QFETCH(bool, programHasDemo);
    QFETCH(DemoDiscOutcome, outcome);
    QFETCH(bool, demoMade);
    QFETCH(bool, markerAfter);

    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("velmora"));
    const QString discs = data + QStringLiteral("/discs");
    const QString marker = data + QLatin1Char('/') + QLatin1String(kDemoDiscMarker);
    const QString program = dir.filePath(QStringLiteral("program/discs"));
    // The discs folder exists in every row, so an empty one must not be mistaken for a disc made
    // earlier.
    QDir().mkpath(discs);
    QDir().mkpath(program);
    if (markerBefore)
        QVERIFY(writeFile(marker, "made"));
    for (const QString& name : usersFiles)
        QVERIFY(writeFile(discs + QLatin1Char('/') + name, name.toUtf8()));
    // The sheet alone, without its demo.bin, is enough for the program to count as having a demo.
    if (programHasDemo)
        QVERIFY(writeFile(program + QStringLiteral("/demo.cue"), "FILE \"demo.bin\" BINARY\n"));

    QString error;
    QCOMPARE(makeDemoDiscOnce(data, {program}, &error), outcome);
    // Holds for every row: a taken name or a demo found elsewhere is an outcome, not an error.
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // The user's files are as they were.
    for (const QString& name : usersFiles)
        QCOMPARE(readFile(discs + QLatin1Char('/') + name), name.toUtf8());
    const QByteArray sheet = readFile(discs + QStringLiteral("/demo.cue"));
    // Checks both ways. Where no demo is made, the sheet is either missing, and so empty, or the
    // user's own file holding the text "demo.cue"; neither equals the real sheet.
    QCOMPARE(sheet == DiscMaker::sheet(demoDiscPlan()), demoMade);
    // With the user's demo.cue both sides of the "or" are false, so no demo.bin may appear. With
    // the user's demo.bin the file exists, and the loop above has shown it unchanged.
    QCOMPARE(QFile::exists(discs + QStringLiteral("/demo.bin")),
             demoMade || usersFiles.contains(QStringLiteral("demo.bin")));
    QCOMPARE(QFile::exists(marker), markerAfter);
}

void TestDemoDisc::aFolderThatCannotBeMadeLeavesNoMarker() {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("velmora"));
    // A plain file where the discs folder would be: no folder, no image, and the next start
    // tries again.
    QVERIFY(writeFile(data + QStringLiteral("/discs"), "not a folder"));
    // writeFile() has made the data folder itself, so a marker could be written there; that none
    // appears is due to the failure, not to a missing folder.
    QString error;
    QCOMPARE(makeDemoDiscOnce(data, {}, &error), DemoDiscOutcome::Failed);
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(data + QLatin1Char('/') + QLatin1String(kDemoDiscMarker)));
    // An empty data path has an outcome of its own, apart from a folder that could not be made.
    QCOMPARE(makeDemoDiscOnce(QString(), {}), DemoDiscOutcome::NoFolder);
}

QTEST_GUILESS_MAIN(TestDemoDisc)
#include "tst_demodisc.moc"
