#pragma once

// ffprobe's view of a sound file, for tests that check what the program wrote.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace velmora {

// The format with the first stream's fields merged in (the stream's own duration and tags
// aside, so "duration" and "tags" are the file's); empty when ffprobe cannot read the file.
inline QJsonObject ffprobeInfo(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
         QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    const QJsonObject all = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    QJsonObject merged = all.value(QStringLiteral("format")).toObject();
    const QJsonObject stream = all.value(QStringLiteral("streams")).toArray().at(0).toObject();
    for (auto it = stream.begin(); it != stream.end(); ++it) {
        if (it.key() != QLatin1String("duration") && it.key() != QLatin1String("tags"))
            merged.insert(it.key(), it.value());
    }
    return merged;
}

}  // namespace velmora
