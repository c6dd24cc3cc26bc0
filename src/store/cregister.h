#pragma once

// The settings store: single text values under a hive, a key path and a value name, kept in
// one file per hive in the user's configuration folder.

#include <QByteArray>
#include <QString>

#include <QJsonObject>

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora {

// The predefined root keys (hives) the store knows, by their registry handle numbers.
inline constexpr std::uint32_t kHkeyCurrentUser = 0x80000001;
inline constexpr std::uint32_t kHkeyLocalMachine = 0x80000002;

// Reads and writes single text values. Key paths are key names separated by "\", relative to
// the hive; key paths and value names compare without regard to case. The value name "*"
// stands for the key's unnamed default value.
//
// Every call opens what it needs and closes it again before returning; nothing is cached
// between calls, so several instances (and several running programs) may use the same store.
class CRegister {
public:
    // storeFolder holds the hive files; empty means the user's configuration folder
    // (~/.config/velmora, or $XDG_CONFIG_HOME/velmora).
    explicit CRegister(QString storeFolder = QString());

    // The stored text, or sDefault when it cannot be read: a missing file, key or value, an
    // unknown hive, a hive file that cannot be read or parsed, or a value that is not text.
    QString REGGetSetting(std::uint32_t regHKEY, QString sSection, QString sKey,
                          QString sDefault) const;

    // Stores sValue, creating missing keys along the path. False when nothing was written:
    // an unknown hive, a read-only hive file or folder, a hive file that exists but cannot be
    // read, or another program holding the store for too long. A failed write leaves the hive
    // file as it was. A hive file that holds no settings (garbage, or cut short) is replaced,
    // after a copy of it is kept as "<hive file>.damaged" (numbered when one is there already).
    bool REGSaveSetting(std::uint32_t regHKEY, QString sSection, QString sKey,
                        QString sValue) const;

    // One value name and the text to store under it.
    using NamedValue = std::pair<QString, QString>;

    // Stores every value of `values` under one key path in one read-modify-write of the hive
    // file, taking the store's lock once: all are written or none. False as REGSaveSetting.
    bool REGSaveSettings(std::uint32_t regHKEY, QString sSection,
                         const std::vector<NamedValue>& values) const;

    // When the hive file holds no settings (garbage, or cut short), keeps a copy of it as
    // "<hive file>.damaged" (numbered when one is there already) and puts an empty store in
    // its place, so the next start reads a sound one. The copy's path; empty when the store
    // was not damaged or could not be set right (it is then left as it was).
    QString ResetDamagedHive(std::uint32_t regHKEY) const;

    // The hive as its file held it when Snapshot() read it: any number of values read from one
    // reading of the file, which REGGetSetting reads afresh for every value.
    class Snapshot {
    public:
        // What REGGetSetting would have given at the time of the reading.
        QString REGGetSetting(QString sSection, QString sKey, QString sDefault) const;

    private:
        friend class CRegister;
        QJsonObject m_keys;
    };
    Snapshot ReadHive(std::uint32_t regHKEY) const;

    // How many times, since the program started, a hive file has been read and the store's
    // lock tried: lets a test show that a load reads the file once and a save locks once.
    static std::uint64_t HiveFileReads();
    static std::uint64_t LockAttempts();

    // The same two calls over the text of a hive file rather than the file itself: the value
    // REGGetSetting would give from a hive file holding hiveText, and the text REGSaveSetting
    // would write over it.
    static QString ValueFromHiveText(const QByteArray& hiveText, QString sSection, QString sKey,
                                     QString sDefault);
    static QByteArray HiveTextWithValue(const QByteArray& hiveText, QString sSection, QString sKey,
                                        QString sValue);

    // The path with one leading and one trailing "\" removed; inner backslashes are kept.
    static QString TrimKeyPath(QString sPath);

    // The file that holds a hive, and the lock file that serializes writers to it; empty for
    // a hive the store does not know.
    QString HiveFilePath(std::uint32_t regHKEY) const;
    QString HiveLockPath(std::uint32_t regHKEY) const;

private:
    // REGSaveSettings, telling where a damaged hive file was kept when one was.
    bool SaveValues(std::uint32_t regHKEY, QString sSection, const std::vector<NamedValue>& values,
                    QString* keptCopy) const;

    QString m_storeFolder;
};

}  // namespace velmora
