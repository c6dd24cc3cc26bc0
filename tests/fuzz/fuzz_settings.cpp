// The settings store over any hive file: CRegister reads a value from it and writes one into
// it. A write must give back the value it stored, must leave every other text value of the
// file readable as before, and its file must read again.
//
// Input: the key path, a line feed, the value name, a line feed, then the hive file's bytes.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>

#include "cregister.h"
#include "fuzzcheck.h"

using velmora::CRegister;

namespace {

const QString kDefault = QStringLiteral("<no value>");

bool sameName(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype first = input.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : input.indexOf('\n', first + 1);
    if (second < 0) {
        // No names: the whole input is a hive file, read under fixed names.
        CRegister::ValueFromHiveText(input, QStringLiteral("Software\\Velmora"),
                                     QStringLiteral("Format"), kDefault);
        return 0;
    }
    const QString section = QString::fromUtf8(input.left(first));
    const QString key = QString::fromUtf8(input.mid(first + 1, second - first - 1));
    const QByteArray hive = input.mid(second + 1);
    const QString value = QStringLiteral("v") + section + key;

    CRegister::ValueFromHiveText(hive, section, key, kDefault);
    const QByteArray written = CRegister::HiveTextWithValue(hive, section, key, value);
    FUZZ_CHECK(QJsonDocument::fromJson(written).isObject());
    FUZZ_CHECK(CRegister::ValueFromHiveText(written, section, key, kDefault) == value);
    // Writing it again changes nothing.
    FUZZ_CHECK(CRegister::HiveTextWithValue(written, section, key, value) == written);

    // Every other text value reads as it did.
    const QString trimmed = CRegister::TrimKeyPath(section);
    const QString storedName = key == QLatin1String("*") ? QString() : key;
    const QJsonDocument before = QJsonDocument::fromJson(hive);
    if (!before.isObject())
        return 0;
    const QJsonObject keys = before.object();
    for (auto k = keys.constBegin(); k != keys.constEnd(); ++k) {
        if (!k.value().isObject())
            continue;
        // Key paths as a caller would write them: one that starts or ends in "\" is reached
        // through its trimmed form only, so it is not a name a caller can give.
        if (k.key().startsWith(u'\\') || k.key().endsWith(u'\\'))
            continue;
        const QJsonObject values = k.value().toObject();
        for (auto v = values.constBegin(); v != values.constEnd(); ++v) {
            if (v.key() == QLatin1String("*"))
                continue;  // the default value's name, never a stored one
            if (sameName(k.key(), trimmed) && sameName(v.key(), storedName))
                continue;
            FUZZ_CHECK(CRegister::ValueFromHiveText(written, k.key(), v.key(), kDefault) ==
                       CRegister::ValueFromHiveText(hive, k.key(), v.key(), kDefault));
        }
    }
    return 0;
}
