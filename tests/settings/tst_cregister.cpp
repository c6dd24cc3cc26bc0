/*
 * Tests a settings store that keeps text values under key paths in a JSON file for each hive,
 * reached through CRegister. Most tests save into a temporary folder and read back, some through a
 * second instance so that the value must have passed through the file. The binary also plays other
 * programs: main checks its arguments before running the tests, and StartChild launches the same
 * executable in a helper role. Parent and child share only the store folder, the child's printed
 * lines and its exit code, so both sides build value names and texts with the same helpers.
 */
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cregister.h"
#include "filebytes.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

// In the file the whole path, backslashes included, is one member name of the root object; the
// parts are not nested objects.
const QString kSettingsKey = QStringLiteral("Software\\Harlenta Velmora\\Settings");
// A default no test stores, so a read that fell back to it is told apart from any value.
const QString kUnset = QStringLiteral("<unset>");

// The test binary doubles as the other programs that share a store with the one under test.
constexpr char kHammerOption[] = "--hammer";       // saves without end until killed
constexpr char kHoldLockOption[] = "--hold-lock";  // takes the writers' lock and keeps it
constexpr char kWriterOption[] = "--writer";       // saves a batch of distinct values

// Shared by the hammer, which saves v0 to v7 in each round, and by the test that reads them back.
constexpr int kHammerValues = 8;
// Large values, so that writing the file takes a good share of each save and a read or the
// kill is likely to land in the middle of one.
QString HammerText(qint64 round) {
    return QStringLiteral("round %1 ").arg(round) + QString(8192, u'x');
}
// Accepts any round number, since a reader can't know how far the hammer has got. The anchors and
// the exact count reject a shortened value as well as kUnset.
bool IsHammerText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^round \\d+ x{8192}$"));
    return pattern.match(text).hasMatch();
}

// The prefix keeps writers apart: "a" gives a0, a1 and so on, which can't collide with the names
// made from "b".
QString WriterName(const QString& prefix, int i) {
    return prefix + QString::number(i);
}
// Derived from the name alone, so the checking side can work out what a writer in another process
// must have stored, such as "value of a17".
QString WriterText(const QString& prefix, int i) {
    return QStringLiteral("value of ") + WriterName(prefix, i);
}

// A hive file holding a well-formed key "Other" and, under the settings key, `settings`.
QByteArray WithSettingsKey(const QJsonValue& settings) {
    // `settings` need not be an object: passing 5 gives a file that parses as JSON but has a
    // number where a key's values belong.
    const QJsonObject root{{u"Other"_s, QJsonObject{{u"v"_s, u"keep"_s}}},
                           {kSettingsKey, settings}};
    return QJsonDocument(root).toJson();
}

// Hidden and system entries are included so that a stray temporary or lock file can't escape the
// comparison, and sorting by name makes two listings comparable.
QStringList FolderEntries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Listing the folder opens a descriptor of its own, which is counted too. The number is therefore
// only good for comparing with another taken the same way.
int OpenDescriptors() {
    return FolderEntries(QStringLiteral("/proc/self/fd")).size();
}

// Reads the child's output until it has printed `line` `count` times; false when the child
// stops talking first.
bool WaitForLines(QProcess& child, const QByteArray& line, int count) {
    int seen = 0;
    for (;;) {
        // Lines already buffered are used up before waiting; otherwise the wait could run out on
        // output that has long since arrived.
        while (child.canReadLine()) {
            if (child.readLine().trimmed() == line)
                ++seen;
        }
        if (seen >= count)
            return true;
        // The limit of 30 seconds applies to each wait, not to the whole call, so a child that
        // keeps printing can take longer. A timeout and an ended child both give false.
        if (!child.waitForReadyRead(30000))
            return false;
    }
}

void StartChild(QProcess& child, const QStringList& arguments) {
    // The child's errors go straight to the test's own error output, which leaves its standard
    // output free for the lines WaitForLines counts.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
}

// Returns only when a save fails. The parent notices that as a child that is no longer running.
int RunHammer(const QString& folder) {
    const CRegister reg(folder);
    for (qint64 round = 0;; ++round) {
        for (int i = 0; i < kHammerValues; ++i) {
            if (!reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, QStringLiteral("v%1").arg(i),
                                    HammerText(round)))
                return 1;
        }
        // Printed after all the values of a round are saved, so once the parent has seen one line,
        // v0 to v7 exist in the store.
        std::puts("round");
        // Output to a pipe is held back in a buffer, and without the flush the parent would wait
        // for lines already "printed".
        std::fflush(stdout);
    }
}

int RunHoldLock(const QString& folder) {
    // The lock file can't be created in a folder that doesn't exist.
    QDir().mkpath(folder);
    QLockFile lock(CRegister(folder).HiveLockPath(kHkeyLocalMachine));
    if (!lock.lock())
        return 1;
    std::puts("locked");
    std::fflush(stdout);
    // Keeps `lock` in scope until the process is killed. A kill runs no destructors, so the lock
    // file stays behind, as leftoversOfAKilledSave needs.
    for (;;)
        QThread::sleep(1);
}

// Makes its own CRegister, so two threads running this share the folder but no object. A failed
// save doesn't end the batch; it only turns the result false.
bool WriteBatch(const QString& folder, const QString& prefix, int count) {
    const CRegister reg(folder);
    bool allSaved = true;
    for (int i = 0; i < count; ++i)
        allSaved &= reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, WriterName(prefix, i),
                                       WriterText(prefix, i));
    return allSaved;
}

}  // namespace

// QTest runs a slot once for each row its _data partner adds. The tests make their own temporary
// folders, so none relies on values stored by another.
class TestCRegister : public QObject {
    Q_OBJECT

private slots:
    void trimKeyPath_data();
    void trimKeyPath();
    void roundTrip_data();
    void roundTrip();
    void keyPathEnds_data();
    void keyPathEnds();
    void defaultValueName();
    void namesIgnoreCase_data();
    void namesIgnoreCase();
    void rewriteInOtherCaseUpdatesSameValue();
    void missingGivesDefault_data();
    void missingGivesDefault();
    void unknownHiveIsRefused();
    void saveCreatesMissingKeysAndFolder();
    void defaultFolderIsUnderUserConfig();
    void readOnlyStoreFile();
    void damagedFile_data();
    void damagedFile();
    void leftoversOfAKilledSave_data();
    void leftoversOfAKilledSave();
    void writerKilledMidSave();
    void concurrentWriters_data();
    void concurrentWriters();
    void noDescriptorLeftOpen();
};

void TestCRegister::trimKeyPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("empty") << QStringLiteral("") << u""_s;
    QTest::newRow("a lone backslash") << QStringLiteral("\\") << u""_s;
    // One comes off each end and nothing is left. In the row above, the single backslash is both
    // first and last and must be removed only once.
    QTest::newRow("two backslashes") << QStringLiteral("\\\\") << u""_s;
    QTest::newRow("one at each end") << QStringLiteral("\\a\\b\\") << u"a\\b"_s;
    // At most one backslash goes from each end; a second one stays and becomes part of the key's
    // name.
    QTest::newRow("only one leading is dropped") << QStringLiteral("\\\\a") << u"\\a"_s;
    QTest::newRow("only one trailing is dropped") << QStringLiteral("a\\\\") << u"a\\"_s;
    QTest::newRow("inner backslashes untouched") << QStringLiteral("a\\\\b\\c") << u"a\\\\b\\c"_s;
    QTest::newRow("nothing to trim") << kSettingsKey << kSettingsKey;
}

void TestCRegister::trimKeyPath() {
    QFETCH(QString, path);
    QFETCH(QString, trimmed);
    QCOMPARE(CRegister::TrimKeyPath(path), trimmed);
}

void TestCRegister::roundTrip_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << kSettingsKey << QStringLiteral("Extract Path")
                           << u"/home/user/Ripped Audio"_s;
    // A stored empty text has to come back as empty; a store that took it for "nothing there"
    // would return kUnset.
    QTest::newRow("empty text is not the default")
        << kSettingsKey << QStringLiteral("Extract Path") << u""_s;
    QTest::newRow("unicode") << kSettingsKey << QStringLiteral("Title")
                             << u"Mötley Crüe — 東京 🎵"_s;
    QTest::newRow("newlines, quotes, backslashes")
        << kSettingsKey << QStringLiteral("Notes")
        << u"line 1\nline 2\r\n\t\"quoted\" \\ C:\\Ripped Audio\\ {\"a\": [1]}"_s;
    QTest::newRow("surrounding spaces kept")
        << kSettingsKey << QStringLiteral("Extract Path") << u"  padded  "_s;
    QTest::newRow("unicode value name") << kSettingsKey << QStringLiteral("Größe") << u"1"_s;
    QTest::newRow("default value") << kSettingsKey << QStringLiteral("*") << u"unnamed"_s;
    // "Ã" is the character whose first UTF-8 byte equals its code; with 16 or more characters
    // after it, a name read back from the file was not found. The first row is what the
    // settings fuzzer found: a value name of invalid UTF-8 bytes around "Ã", each read as U+FFFD.
    const QString fuzzed =
        QString::fromUtf8(QByteArray(9, '\x83') + "\xc3\x83" + QByteArray(50, '\x83') + "B");
    // The name has 9 + 1 + 50 + 1 = 61 characters, so 51 follow the "Ã".
    QTest::newRow("value name of invalid bytes around \"Ã\"")
        << u"A"_s << fuzzed << u"vA"_s + fuzzed;
    QTest::newRow("value name with \"Ã\" and 16 characters after it")
        << kSettingsKey << u"Ã and sixteen more"_s << u"1"_s;
    // A backslash is written escaped, and Qt keeps a name read with an escape as UTF-16,
    // which compares soundly: this path has none.
    QTest::newRow("key path with \"Ã\" and 16 characters after it")
        << u"Ã and sixteen more"_s << u"Extract Path"_s << u"1"_s;
    // Exactly 15 characters follow the "Ã" in both the path and the name, one below the length at
    // which the lookup went wrong.
    QTest::newRow("\"Ã\" with fewer characters after it")
        << u"Software\\Ãfifteen letters"_s << u"Ãfifteen letters"_s << u"1"_s;
}

void TestCRegister::roundTrip() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QTemporaryDir dir;
    // Saved first with another text, so that the second save has an existing value to find and
    // replace. If the name read back from the file weren't recognised, a second entry would
    // appear.
    QVERIFY(CRegister(dir.path()).REGSaveSetting(kHkeyLocalMachine, path, name, u"first"_s));
    QVERIFY(CRegister(dir.path()).REGSaveSetting(kHkeyLocalMachine, path, name, value));
    // A second instance reads it: nothing may come from the writer's memory.
    QCOMPARE(CRegister(dir.path()).REGGetSetting(kHkeyLocalMachine, path, name, kUnset), value);
    // The second save replaced the first value rather than adding another under the same name.
    QFile file(CRegister(dir.path()).HiveFilePath(kHkeyLocalMachine));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject keys = QJsonDocument::fromJson(file.readAll()).object();
    // One key with one value in it. A path or name not recognised on the second save would make
    // one of these counts 2.
    QCOMPARE(keys.size(), qsizetype(1));
    QCOMPARE(keys.begin().value().toObject().size(), qsizetype(1));
    // Neither the lock nor a temporary file outlives the call.
    QCOMPARE(
        FolderEntries(dir.path()),
        QStringList{QFileInfo(CRegister(dir.path()).HiveFilePath(kHkeyLocalMachine)).fileName()});
    // The same over a hive file's text, as the fuzzer drives the store.
    const QByteArray written = CRegister::HiveTextWithValue("{}", path, name, value);
    QCOMPARE(CRegister::ValueFromHiveText(written, path, name, kUnset), value);
    // Storing the value that is already there must give back the same bytes, so the output can't
    // depend on how often it was saved.
    QCOMPARE(CRegister::HiveTextWithValue(written, path, name, value), written);
}

void TestCRegister::keyPathEnds_data() {
    QTest::addColumn<QString>("writePath");
    QTest::addColumn<QString>("readPath");
    QTest::addColumn<bool>("sameKey");
    QTest::newRow("leading on write")
        << QStringLiteral("\\Software\\V") << u"Software\\V"_s << true;
    QTest::newRow("trailing on write")
        << QStringLiteral("Software\\V\\") << u"Software\\V"_s << true;
    QTest::newRow("leading on read") << QStringLiteral("Software\\V") << u"\\Software\\V"_s << true;
    QTest::newRow("both ends on read")
        << QStringLiteral("Software\\V") << u"\\Software\\V\\"_s << true;
    // One backslash is trimmed and one remains, so this is stored under a key whose name begins
    // with a backslash, and the plain path finds nothing.
    QTest::newRow("two leading name another key")
        << QStringLiteral("\\\\Software\\V") << u"Software\\V"_s << false;
    QTest::newRow("two trailing name another key")
        << QStringLiteral("Software\\V") << u"Software\\V\\\\"_s << false;
}

void TestCRegister::keyPathEnds() {
    QFETCH(QString, writePath);
    QFETCH(QString, readPath);
    QFETCH(bool, sameKey);
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, writePath, u"File Format"_s, u"3"_s));
    // When the keys differ the read must fall back to the default, not find a near match.
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, readPath, u"File Format"_s, kUnset),
             sameKey ? QStringLiteral("3") : kUnset);
}

void TestCRegister::defaultValueName() {
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"x"_s, u"named"_s));
    // The key exists and holds a value by now, but not the unnamed one, so "*" must give the
    // default and not whatever value is there.
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"*"_s, kUnset), kUnset);
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"*"_s, u"unnamed"_s));
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"*"_s, kUnset), u"unnamed"_s);
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"x"_s, kUnset), u"named"_s);
    // The unnamed value is the one with the empty name.
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u""_s, kUnset), u"unnamed"_s);
}

void TestCRegister::namesIgnoreCase_data() {
    QTest::addColumn<QString>("readPath");
    QTest::addColumn<QString>("readName");
    QTest::newRow("path in capitals")
        << QStringLiteral("SOFTWARE\\HARLENTA VELMORA\\SETTINGS") << u"Extract Path"_s;
    QTest::newRow("name in small letters") << kSettingsKey << u"extract path"_s;
    QTest::newRow("both mixed") << QStringLiteral("software\\Harlenta VELMORA\\settings")
                                << u"EXTRACT path"_s;
}

void TestCRegister::namesIgnoreCase() {
    QFETCH(QString, readPath);
    QFETCH(QString, readName);
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/music"_s));
    // Only the lookup ignores case; the value itself comes back as it was stored.
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, readPath, readName, kUnset), u"/music"_s);
}

void TestCRegister::rewriteInOtherCaseUpdatesSameValue() {
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    // Saves under two spellings must meet in one entry, whichever spelling was stored first.
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"one"_s));
    QVERIFY(
        reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey.toUpper(), u"EXTRACT PATH"_s, u"two"_s));
    // Read with the first spelling: a second entry under the other spelling would hide here.
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset),
             u"two"_s);
}

void TestCRegister::missingGivesDefault_data() {
    QTest::addColumn<std::uint32_t>("writeHive");
    QTest::addColumn<QString>("writePath");
    QTest::addColumn<QString>("writeName");
    // Hive 0 tells the test to save nothing, so the read meets a folder without a hive file.
    QTest::newRow("no hive file") << std::uint32_t{0} << QString() << QString();
    // Stored one level above the key that is read, which shows that a parent's value is not handed
    // down.
    QTest::newRow("key missing") << kHkeyLocalMachine
                                 << QStringLiteral("Software\\Harlenta Velmora")
                                 << u"Extract Path"_s;
    QTest::newRow("value missing") << kHkeyLocalMachine << kSettingsKey << u"File Format"_s;
    // Same path and name under another hive: the hives must not see each other's values.
    QTest::newRow("only in the other hive")
        << kHkeyCurrentUser << kSettingsKey << u"Extract Path"_s;
}

void TestCRegister::missingGivesDefault() {
    QFETCH(std::uint32_t, writeHive);
    QFETCH(QString, writePath);
    QFETCH(QString, writeName);
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    if (writeHive != 0)
        QVERIFY(reg.REGSaveSetting(writeHive, writePath, writeName, u"stored"_s));
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset), kUnset);
}

void TestCRegister::unknownHiveIsRefused() {
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    // A hive the store doesn't keep, though its number is a real one on Windows.
    constexpr std::uint32_t kHkeyUsers = 0x80000003;
    QVERIFY(!reg.REGSaveSetting(kHkeyUsers, kSettingsKey, u"Extract Path"_s, u"/music"_s));
    QCOMPARE(reg.REGGetSetting(kHkeyUsers, kSettingsKey, u"Extract Path"_s, kUnset), kUnset);
    // The refusal must come before anything is created, the lock file included.
    QCOMPARE(FolderEntries(dir.path()), QStringList());
}

void TestCRegister::saveCreatesMissingKeysAndFolder() {
    QTemporaryDir dir;
    // Three levels are missing, so creating just the last folder would not be enough.
    const QString folder = dir.path() + QStringLiteral("/not/yet/there");
    const CRegister reg(folder);
    // No key was saved for the levels above; the deep one must not need them.
    const QString deepPath = kSettingsKey + QStringLiteral("\\Deeper\\Deepest");
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, deepPath, u"Extract Path"_s, u"/music"_s));
    QCOMPARE(
        CRegister(folder).REGGetSetting(kHkeyLocalMachine, deepPath, u"Extract Path"_s, kUnset),
        u"/music"_s);
}

void TestCRegister::defaultFolderIsUnderUserConfig() {
    QTemporaryDir config;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so the
    // difference has to be remembered separately.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // A failing QVERIFY returns from the function at once. The guard restores the environment on
    // that way out too, or later tests would use a deleted folder.
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("XDG_CONFIG_HOME", saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });
    // Built only after the variable has been changed, so that it can't settle on the user's real
    // configuration folder.
    const CRegister reg;
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/music"_s));
    // The file's name is taken from the store, so the test pins down the folder without fixing
    // what the file is called.
    QVERIFY(QFileInfo::exists(config.path() + QStringLiteral("/velmora/") +
                              QFileInfo(reg.HiveFilePath(kHkeyLocalMachine)).fileName()));
    QCOMPARE(CRegister(config.path() + QStringLiteral("/velmora"))
                 .REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset),
             u"/music"_s);
}

void TestCRegister::readOnlyStoreFile() {
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/music"_s));
    const QString hiveFile = reg.HiveFilePath(kHkeyLocalMachine);
    // Only the file is made read-only; its folder stays writable. Replacing a file by renaming
    // another over it needs only a writable folder, so the file's own permissions would not stop
    // such a save by themselves.
    const QFileDevice::Permissions readOnly =
        QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(hiveFile, readOnly));
    // The content and the listing are taken before the refused saves, so that a partial write or a
    // leftover temporary file shows up as a difference.
    const QByteArray before = readAll(hiveFile);
    const QStringList entries = FolderEntries(dir.path());

    QVERIFY(
        !reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/elsewhere"_s));
    // A new key must be refused just like a change to an existing value.
    QVERIFY(!reg.REGSaveSetting(kHkeyLocalMachine, u"Software\\New"_s, u"File Format"_s, u"2"_s));

    QCOMPARE(readAll(hiveFile), before);
    // The store must not get its way by giving the file write permission.
    QVERIFY(!QFile::permissions(hiveFile).testFlag(QFileDevice::WriteOwner));
    QCOMPARE(FolderEntries(dir.path()), entries);
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset),
             u"/music"_s);
}

void TestCRegister::damagedFile_data() {
    QTest::addColumn<QByteArray>("content");
    // Whether the file also holds a well-formed key that a save must keep.
    QTest::addColumn<bool>("hasSibling");

    QByteArray random(512, '\0');
    // A fixed seed, so each run tests the same bytes and a failure can be repeated.
    QRandomGenerator generator(7);
    for (char& byte : random)
        byte = static_cast<char>(generator.bounded(256));
    QTest::newRow("random bytes") << random << false;

    // A file cut short, as a plain overwrite interrupted half-way would leave it.
    QTemporaryDir scratch;
    const CRegister scratchReg(scratch.path());
    scratchReg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/music"_s);
    scratchReg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"File Format"_s, u"2"_s);
    const QByteArray whole = readAll(scratchReg.HiveFilePath(kHkeyLocalMachine));
    // Half of the text lacks the closing brace of the root object, so it can't parse. Nothing in
    // it is expected to survive a save.
    QTest::newRow("truncated") << whole.left(whole.size() / 2) << false;

    QTest::newRow("empty file") << QByteArray() << false;
    // Parses as JSON, but the root is an array and has no keys to look in.
    QTest::newRow("array") << QJsonDocument(QJsonArray{u"Extract Path"_s, u"/music"_s}).toJson()
                           << false;
    // From here on the root is sound and only the settings key or its value has the wrong type, so
    // the damage must not cost the key "Other" its content.
    QTest::newRow("key is a number") << WithSettingsKey(5) << true;
    QTest::newRow("value is a number")
        << WithSettingsKey(QJsonObject{{u"Extract Path"_s, 5}}) << true;
    QTest::newRow("value is an object")
        << WithSettingsKey(QJsonObject{{u"Extract Path"_s, QJsonObject{{u"a"_s, u"b"_s}}}}) << true;
    QTest::newRow("value is null")
        << WithSettingsKey(QJsonObject{{u"Extract Path"_s, QJsonValue::Null}}) << true;
}

void TestCRegister::damagedFile() {
    QFETCH(QByteArray, content);
    QFETCH(bool, hasSibling);
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    QVERIFY(writeAll(reg.HiveFilePath(kHkeyLocalMachine), content));

    // Damage reads as "not set", with no half-understood value returned.
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset), kUnset);
    // A save has to succeed over the damage and leave a file that can be read again.
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/music"_s));
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset),
             u"/music"_s);
    if (hasSibling)
        QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, u"Other"_s, u"v"_s, kUnset), u"keep"_s);
}

void TestCRegister::leftoversOfAKilledSave_data() {
    // Whether the lock's owner died before writing its process id into the lock file, which
    // leaves no way to see that the owner is gone.
    QTest::addColumn<bool>("anonymousLock");
    QTest::newRow("lock of a killed program") << false;
    QTest::newRow("empty lock file") << true;
}

void TestCRegister::leftoversOfAKilledSave() {
    QFETCH(bool, anonymousLock);
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/music"_s));
    const QString hiveFile = reg.HiveFilePath(kHkeyLocalMachine);
    // Names such as an interrupted save or an editor might leave beside the hive file. The store
    // must neither read these broken files in place of the real one nor be stopped by them.
    for (const char* suffix : {".tmp", ".new", ".aB3xYz", "~"})
        QVERIFY(writeAll(hiveFile + QString::fromUtf8(suffix), "{\"Software"));

    if (anonymousLock) {
        QVERIFY(writeAll(reg.HiveLockPath(kHkeyLocalMachine), QByteArray()));
    } else {
        QProcess holder;
        StartChild(holder, {QLatin1String(kHoldLockOption), dir.path()});
        QVERIFY(WaitForLines(holder, "locked", 1));
        // Shows that the child's lock is where the store will look for it; otherwise the rest
        // would pass without testing anything.
        QVERIFY(QFileInfo::exists(reg.HiveLockPath(kHkeyLocalMachine)));
        holder.kill();
        // Waiting also collects the dead child. Until then its process id would still exist and
        // the lock could look as if its owner were alive.
        QVERIFY(holder.waitForFinished());
    }

    // The read comes while the dead owner's lock file is still there, so it must not depend on the
    // lock.
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset),
             u"/music"_s);
    // A save does need the lock, so it has to recognise the abandoned one and take it over.
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"File Format"_s, u"2"_s));
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"File Format"_s, kUnset), u"2"_s);
    // The earlier value is still there, so the save built on the real file and not on a leftover
    // or an empty store.
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset),
             u"/music"_s);
}

void TestCRegister::writerKilledMidSave() {
    QTemporaryDir dir;
    QProcess hammer;
    StartChild(hammer, {QLatin1String(kHammerOption), dir.path()});
    // After one full round every value exists, so from here on a read that returns kUnset is a
    // real loss and not an early look.
    QVERIFY(WaitForLines(hammer, "round", 1));

    // Readers take no lock, so while the hammer saves, every read must still find a whole
    // file: a save that rewrote the file in place would show up here as a lost value.
    const CRegister reg(dir.path());
    // The counter advances only on lines from the hammer, so the reads are spread over 20 further
    // rounds of saving however fast either side runs.
    for (int rounds = 0; rounds < 20;) {
        for (int i = 0; i < kHammerValues; ++i) {
            const QString name = QStringLiteral("v%1").arg(i);
            const QString text = reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, name, kUnset);
            QVERIFY2(IsHammerText(text), qPrintable(name + QStringLiteral(": ") + text.left(40)));
        }
        // A hammer that stopped after a failed save would print no more rounds, and without this
        // check the loop would not end.
        QCOMPARE(hammer.state(), QProcess::Running);
        // A wait of zero only collects output that has already arrived. No event loop runs here to
        // do it, and a real wait would leave gaps between the reads.
        hammer.waitForReadyRead(0);
        while (hammer.canReadLine())
            rounds += hammer.readLine().trimmed() == "round" ? 1 : 0;
    }
    hammer.kill();
    QVERIFY(hammer.waitForFinished());

    // Parsed directly, since REGGetSetting answers damage with the default and would not say what
    // is wrong with the file.
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(readAll(reg.HiveFilePath(kHkeyLocalMachine)), &parseError);
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QVERIFY(document.isObject());
    // The round numbers may differ between values, because the kill can fall between two saves of
    // the same round.
    for (int i = 0; i < kHammerValues; ++i) {
        const QString name = QStringLiteral("v%1").arg(i);
        const QString text = reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, name, kUnset);
        QVERIFY2(IsHammerText(text), qPrintable(name + QStringLiteral(": ") + text.left(40)));
    }
    // The store takes writes again, whatever the hammer left behind.
    QVERIFY(reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"after"_s, u"kill"_s));
    QCOMPARE(reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"after"_s, kUnset), u"kill"_s);
}

void TestCRegister::concurrentWriters_data() {
    QTest::addColumn<bool>("separatePrograms");
    QTest::newRow("two programs") << true;
    QTest::newRow("two threads") << false;
}

void TestCRegister::concurrentWriters() {
    QFETCH(bool, separatePrograms);
    // Each writer makes 200 separate saves to the same hive file, which gives the two plenty of
    // chances to overlap.
    constexpr int kCount = 200;
    const QStringList prefixes{u"a"_s, u"b"_s};
    QTemporaryDir dir;

    if (separatePrograms) {
        std::vector<std::unique_ptr<QProcess>> writers;
        for (const QString& prefix : prefixes) {
            writers.push_back(std::make_unique<QProcess>());
            // Both children are started before either is waited for; waiting inside this loop
            // would run them one after the other.
            StartChild(*writers.back(),
                       {QLatin1String(kWriterOption), dir.path(), prefix, QString::number(kCount)});
        }
        for (const auto& writer : writers) {
            QVERIFY(writer->waitForFinished(120000));
            QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
            // The exit code carries WriteBatch's result: 0 only when each of the child's saves
            // reported success.
            QCOMPARE(writer->exitCode(), 0);
        }
    } else {
        // Atomic because both threads may add to it. They only count, as a failing QVERIFY inside
        // the lambda would leave just the lambda.
        std::atomic<int> failures{0};
        std::vector<std::unique_ptr<QThread>> writers;
        for (const QString& prefix : prefixes) {
            // `prefix` is copied since the loop variable may be gone when the thread runs.
            // `failures` and `dir` are taken by reference and stay valid because the threads are
            // waited for below.
            writers.emplace_back(QThread::create([&failures, &dir, prefix] {
                if (!WriteBatch(dir.path(), prefix, kCount))
                    ++failures;
            }));
            writers.back()->start();
        }
        for (const auto& writer : writers)
            writer->wait();
        QCOMPARE(failures.load(), 0);
    }

    const CRegister reg(dir.path());
    for (const QString& prefix : prefixes) {
        // A save has to carry over what the other writer stored meanwhile. If two saves started
        // from the same file content, the later would drop the earlier one's value and it would
        // read as kUnset here.
        for (int i = 0; i < kCount; ++i) {
            QCOMPARE(
                reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, WriterName(prefix, i), kUnset),
                WriterText(prefix, i));
        }
    }
}

void TestCRegister::noDescriptorLeftOpen() {
    QTemporaryDir dir;
    const CRegister reg(dir.path());
    QTemporaryDir readOnlyDir;
    const CRegister readOnlyReg(readOnlyDir.path());
    // Saved once while the file is still writable, so that later saves to this store meet an
    // existing read-only file.
    QVERIFY(readOnlyReg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s,
                                       u"/music"_s));
    QVERIFY(
        QFile::setPermissions(readOnlyReg.HiveFilePath(kHkeyLocalMachine), QFileDevice::ReadOwner));
    QTemporaryDir garbageDir;
    const CRegister garbageReg(garbageDir.path());
    // Put in the current user's hive, the one everyPath reads from this store, so the read opens a
    // file and then fails to parse it.
    QVERIFY(writeAll(garbageReg.HiveFilePath(kHkeyCurrentUser), "{ not json"));

    // Goes through a save, a found value, a missing value, a missing file, a refused save and a
    // file that doesn't parse. The results are ignored, since only the descriptors left behind
    // matter and the early returns are where one could be forgotten.
    const auto everyPath = [&] {
        reg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/music"_s);
        reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset);
        reg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Missing"_s, kUnset);
        reg.REGGetSetting(kHkeyCurrentUser, kSettingsKey, u"Extract Path"_s, kUnset);
        readOnlyReg.REGSaveSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, u"/x"_s);
        readOnlyReg.REGGetSetting(kHkeyLocalMachine, kSettingsKey, u"Extract Path"_s, kUnset);
        garbageReg.REGGetSetting(kHkeyCurrentUser, kSettingsKey, u"Extract Path"_s, kUnset);
    };
    everyPath();  // anything Qt opens once, on first use, is open from here on
    const int before = OpenDescriptors();
    // Repeated so that a leak adds up: one descriptor lost in each pass would raise the count by
    // 20.
    for (int i = 0; i < 20; ++i)
        everyPath();
    QCOMPARE(OpenDescriptors(), before);
}

// Written out instead of using a QTEST macro, because the helper roles must be told apart before
// QTest sees the arguments.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The argument count must match exactly. Other command lines fall through to QTest, so its
    // usual options keep working.
    if (argc == 3 && std::strcmp(argv[1], kHammerOption) == 0)
        return RunHammer(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], kHoldLockOption) == 0)
        return RunHoldLock(QString::fromLocal8Bit(argv[2]));
    // Turns the batch's result into the exit code that concurrentWriters checks: 0 when all was
    // saved, otherwise 1.
    if (argc == 5 && std::strcmp(argv[1], kWriterOption) == 0)
        return WriteBatch(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                          std::atoi(argv[4]))
                   ? 0
                   : 1;
    TestCRegister test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cregister.moc"
