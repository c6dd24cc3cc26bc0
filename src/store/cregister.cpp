#include "cregister.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmora {

namespace {

Q_LOGGING_CATEGORY(lcSettings, "velmora.settings")

// How often a hive file was read and the store's lock tried, for the tests to count.
std::atomic<std::uint64_t> g_hiveFileReads{0};
std::atomic<std::uint64_t> g_lockAttempts{0};

// How long a write waits for another writer (another instance of the program) to finish.
// Writers hold the lock only for one read-modify-write of a small file, so this is generous.
constexpr int kLockWaitMs = 5000;

// After this age a lock file whose owner cannot be identified (it died after creating the file
// but before writing its process id into it) is taken over. Shorter than the wait, so such a
// leftover costs one slow save rather than failed saves for half a minute. A live owner keeps
// an advisory lock on the file, which stops its removal however old it is.
constexpr int kStaleLockMs = 2000;

// The value name callers use for the key's unnamed default value, which the hive file keeps
// under the empty name, as the registry does.
QString StoredValueName(const QString& sKey) {
    return sKey == QLatin1String("*") ? QString() : sKey;
}

QString HiveName(std::uint32_t regHKEY) {
    switch (regHKEY) {
        case kHkeyCurrentUser:
            return QStringLiteral("HKEY_CURRENT_USER");
        case kHkeyLocalMachine:
            return QStringLiteral("HKEY_LOCAL_MACHINE");
        default:
            return QString();
    }
}

// The member of object that name refers to. Names compare without regard to case, as in the
// registry; a spelling that matches exactly wins, so a hand-edited file holding two
// spellings still reads and writes the same member every time.
std::optional<QString> FindMember(const QJsonObject& object, const QString& name) {
    if (object.contains(name))
        return name;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (QString::compare(it.key(), name, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return std::nullopt;
}

enum class HiveState { Missing, Unreadable, Damaged, Loaded };

struct Hive {
    HiveState state = HiveState::Missing;
    // Key paths to objects of value names to texts. Empty when the file holds no JSON object
    // (garbage, or a file cut short by a crash or a full disk: Damaged), so a write starts over.
    QJsonObject keys;
};

// The same members under names held as QStrings.
//
// Qt (6.4) keeps the names of a parsed JSON object as UTF-8 and compares them with a name looked
// up as UTF-16 by a fast path that first compares the UTF-8 bytes as if they were Latin-1. "Ã"
// (U+00C3) is the one character whose first UTF-8 byte equals its code, so that path takes its
// first byte for the whole character and reads on one byte out of step whenever 16 or more
// characters follow it: contains() and value() miss a name that is there, and insert() adds a
// second member of that name. A value saved under such a name could never be read back. Names
// inserted as QStrings are compared UTF-16 with UTF-16, which is sound, so every object the
// store looks names up in (the key paths, and the value names under each) is rebuilt that way
// right after a reading. The parser hands the members over sorted, so the inserts append.
QJsonObject WithStringNames(const QJsonObject& parsed, int levels) {
    QJsonObject rebuilt;
    for (auto it = parsed.constBegin(); it != parsed.constEnd(); ++it) {
        const QJsonValue value = it.value();
        rebuilt.insert(it.key(), levels > 1 && value.isObject()
                                     ? QJsonValue(WithStringNames(value.toObject(), levels - 1))
                                     : value);
    }
    return rebuilt;
}

// The key paths and, under each, the value names of a parsed hive file.
QJsonObject KeysOf(const QJsonDocument& document) {
    return WithStringNames(document.object(), 2);
}

// The keys of a hive file's text: empty when it holds no JSON object.
QJsonObject HiveKeys(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    return document.isObject() ? KeysOf(document) : QJsonObject();
}

// Opens the hive file for reading only when it is a regular file (or a link to one). A FIFO
// in its place would block open() until a writer came, and a device such as /dev/zero would
// never end: either would hang start-up. The type is checked before opening, so a device is
// not even opened, and again on the open descriptor, because something else may be swapped
// in between; O_NONBLOCK keeps a FIFO swapped in that way from blocking the open itself.
// Anything else reads as a store that cannot be read.
HiveState OpenRegularFile(const QString& path, QFile& file) {
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    if (::stat(name.constData(), &before) != 0)
        return errno == ENOENT || errno == ENOTDIR ? HiveState::Missing : HiveState::Unreadable;
    if (!S_ISREG(before.st_mode))
        return HiveState::Unreadable;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? HiveState::Missing : HiveState::Unreadable;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return HiveState::Unreadable;
    }
    return HiveState::Loaded;
}

Hive LoadHive(const QString& path) {
    QFile file;
    const HiveState opened = OpenRegularFile(path, file);
    if (opened != HiveState::Loaded)
        return {opened, {}};
    ++g_hiveFileReads;
    const QByteArray bytes = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed)
        return {HiveState::Unreadable, {}};
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return {bytes.isEmpty() ? HiveState::Loaded : HiveState::Damaged, {}};
    return {HiveState::Loaded, KeysOf(document)};
}

// Before a damaged hive file is replaced, a copy of it is kept beside it: what the file held
// may still be read by a person, and a save must never silently throw the user's settings
// away. The copy is "<hive file>.damaged", or "-2", "-3"... after it when an older copy is
// there, which is kept too. The copy's path; empty when no copy could be made.
QString KeepDamagedCopy(const QString& hiveFile) {
    QString copy = hiveFile + QStringLiteral(".damaged");
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = hiveFile + QStringLiteral(".damaged-") + QString::number(n);
    if (!QFile::copy(hiveFile, copy))
        return QString();
    qCWarning(lcSettings).noquote()
        << "the settings store" << hiveFile << "could not be read; it is kept as" << copy
        << "and saved afresh";
    return copy;
}

QString LookUpValue(const QJsonObject& keys, QString sSection, const QString& sKey,
                    QString sDefault) {
    const std::optional<QString> keyName = FindMember(keys, CRegister::TrimKeyPath(sSection));
    if (!keyName)
        return sDefault;
    const QJsonValue key = keys.value(*keyName);
    if (!key.isObject())
        return sDefault;
    const QJsonObject values = key.toObject();
    const std::optional<QString> valueName = FindMember(values, StoredValueName(sKey));
    if (!valueName)
        return sDefault;
    const QJsonValue value = values.value(*valueName);
    return value.isString() ? value.toString() : sDefault;
}

void StoreValue(QJsonObject& keys, QString sSection, const QString& sKey, const QString& sValue) {
    const QString path = CRegister::TrimKeyPath(std::move(sSection));
    const QString keyName = FindMember(keys, path).value_or(path);
    const QJsonValue existingKey = keys.value(keyName);
    QJsonObject values = existingKey.isObject() ? existingKey.toObject() : QJsonObject();
    const QString name = StoredValueName(sKey);
    values.insert(FindMember(values, name).value_or(name), sValue);
    keys.insert(keyName, values);
}

QByteArray HiveText(const QJsonObject& keys) {
    return QJsonDocument(keys).toJson(QJsonDocument::Indented);
}

// A hive file the user (or an administrator) made read-only is the store's "access denied":
// it may be read but not replaced. The owner's write bit is checked as well as the effective
// access, because the superuser may write anything.
bool IsReadOnlyFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    return !info.isWritable() || !info.permissions().testFlag(QFileDevice::WriteOwner);
}

}  // namespace

CRegister::CRegister(QString storeFolder) : m_storeFolder(std::move(storeFolder)) {
    if (m_storeFolder.isEmpty()) {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // Without a configuration folder the store stays unusable (reads give the defaults,
        // writes fail) rather than writing into the root of the file system.
        if (!config.isEmpty())
            m_storeFolder = config + QStringLiteral("/velmora");
    }
}

QString CRegister::TrimKeyPath(QString sPath) {
    if (sPath.startsWith(u'\\'))
        sPath.remove(0, 1);
    if (sPath.endsWith(u'\\'))
        sPath.chop(1);
    return sPath;
}

QString CRegister::HiveFilePath(std::uint32_t regHKEY) const {
    const QString name = HiveName(regHKEY);
    if (name.isEmpty() || m_storeFolder.isEmpty())
        return QString();
    return m_storeFolder + u'/' + name + QStringLiteral(".json");
}

QString CRegister::HiveLockPath(std::uint32_t regHKEY) const {
    const QString hiveFile = HiveFilePath(regHKEY);
    return hiveFile.isEmpty() ? QString() : hiveFile + QStringLiteral(".lock");
}

QString CRegister::REGGetSetting(std::uint32_t regHKEY, QString sSection, QString sKey,
                                 QString sDefault) const {
    return ReadHive(regHKEY).REGGetSetting(std::move(sSection), std::move(sKey),
                                           std::move(sDefault));
}

QString CRegister::ValueFromHiveText(const QByteArray& hiveText, QString sSection, QString sKey,
                                     QString sDefault) {
    return LookUpValue(HiveKeys(hiveText), std::move(sSection), sKey, std::move(sDefault));
}

QByteArray CRegister::HiveTextWithValue(const QByteArray& hiveText, QString sSection, QString sKey,
                                        QString sValue) {
    QJsonObject keys = HiveKeys(hiveText);
    StoreValue(keys, std::move(sSection), sKey, sValue);
    return HiveText(keys);
}

bool CRegister::REGSaveSetting(std::uint32_t regHKEY, QString sSection, QString sKey,
                               QString sValue) const {
    return REGSaveSettings(regHKEY, std::move(sSection),
                           {NamedValue(std::move(sKey), std::move(sValue))});
}

bool CRegister::REGSaveSettings(std::uint32_t regHKEY, QString sSection,
                                const std::vector<NamedValue>& values) const {
    return SaveValues(regHKEY, std::move(sSection), values, nullptr);
}

QString CRegister::ResetDamagedHive(std::uint32_t regHKEY) const {
    const QString hiveFile = HiveFilePath(regHKEY);
    // A look first, without the lock: a sound store is the usual case.
    if (hiveFile.isEmpty() || LoadHive(hiveFile).state != HiveState::Damaged)
        return QString();
    // Saving nothing writes an empty store over a damaged one, after keeping its copy.
    QString copy;
    if (!SaveValues(regHKEY, QString(), {}, &copy))
        return QString();
    return copy;
}

bool CRegister::SaveValues(std::uint32_t regHKEY, QString sSection,
                           const std::vector<NamedValue>& values, QString* keptCopy) const {
    const QString hiveFile = HiveFilePath(regHKEY);
    if (hiveFile.isEmpty() || IsReadOnlyFile(hiveFile))
        return false;
    if (!QDir().mkpath(m_storeFolder))
        return false;

    // Another running instance may be saving at the same moment; without the lock one of the
    // two read-modify-writes would drop the other's values. A lock left by a program that
    // died is recognised as stale and taken over. Something that is not a file at the lock's
    // path (a folder) can never be taken: waiting for it would only freeze the caller.
    const QString lockPath = HiveLockPath(regHKEY);
    ++g_lockAttempts;
    const QFileInfo lockInfo(lockPath);
    if (lockInfo.exists() && (lockInfo.isSymLink() || !lockInfo.isFile()))
        return false;
    QLockFile lock(lockPath);
    lock.setStaleLockTime(kStaleLockMs);
    if (!lock.tryLock(kLockWaitMs))
        return false;

    Hive hive = LoadHive(hiveFile);
    // A file that is there but cannot be read may still hold the user's settings; replacing
    // it with these values would lose them.
    if (hive.state == HiveState::Unreadable)
        return false;
    // One that can be read but holds no settings we understand is replaced, but not lost.
    if (hive.state == HiveState::Damaged) {
        const QString copy = KeepDamagedCopy(hiveFile);
        if (copy.isEmpty())
            return false;
        if (keptCopy)
            *keptCopy = copy;
    }

    for (const NamedValue& value : values)
        StoreValue(hive.keys, sSection, value.first, value.second);

    // Written beside the hive file and renamed over it, so a crash or a full disk leaves the
    // old file whole; the copy keeps the old file's permissions.
    QSaveFile file(hiveFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(HiveText(hive.keys));
    return file.commit();
}

CRegister::Snapshot CRegister::ReadHive(std::uint32_t regHKEY) const {
    Snapshot snapshot;
    const QString hiveFile = HiveFilePath(regHKEY);
    if (hiveFile.isEmpty())
        return snapshot;
    // No lock: writers replace the file in one rename, so a reader sees either the old or the
    // new file, never a mix; and a read-only folder must not stop reads.
    Hive hive = LoadHive(hiveFile);
    if (hive.state == HiveState::Loaded)
        snapshot.m_keys = std::move(hive.keys);
    return snapshot;
}

QString CRegister::Snapshot::REGGetSetting(QString sSection, QString sKey, QString sDefault) const {
    return LookUpValue(m_keys, std::move(sSection), sKey, std::move(sDefault));
}

std::uint64_t CRegister::HiveFileReads() {
    return g_hiveFileReads;
}

std::uint64_t CRegister::LockAttempts() {
    return g_lockAttempts;
}

}  // namespace velmora
