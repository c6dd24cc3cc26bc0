#include "discstore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

constexpr auto kFormat = "velmora-disc";
constexpr int kVersion = 1;
// A disc's file holds its texts and one cover; anything much larger is not ours and is not
// read into memory.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
constexpr int kMaxTracks = 99;

QString str(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

}  // namespace

DiscStore::DiscStore(QString folder) : folder_(std::move(folder)) {}

bool DiscStore::isValidDiscId(const QString& discId) {
    if (discId.isEmpty() || discId.size() > 200 || discId.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : discId) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<DiscMetadata> DiscStore::load(const QString& discId) const {
    if (!isValidDiscId(discId))
        return std::nullopt;
    QFile file(folder_ + QLatin1Char('/') + discId + QLatin1String(".json"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A file of a later version may mean its fields differently: left alone, not misread.
    if (str(o, "format") != QLatin1String(kFormat) ||
        o.value(QLatin1String("version")).toInt(-1) != kVersion || str(o, "discId") != discId)
        return std::nullopt;
    DiscMetadata disc;
    disc.discId = discId;
    disc.albumArtist = str(o, "albumArtist");
    disc.album = str(o, "album");
    disc.year = str(o, "year");
    disc.genre = str(o, "genre");
    disc.discNumber = std::max(0, o.value(QLatin1String("discNumber")).toInt());
    disc.discTotal = std::max(0, o.value(QLatin1String("discTotal")).toInt());
    disc.releaseId = str(o, "releaseId");
    disc.releaseGroupId = str(o, "releaseGroupId");
    disc.albumArtistId = str(o, "albumArtistId");
    const auto cover = QByteArray::fromBase64Encoding(str(o, "cover").toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (cover)
        disc.cover = *cover;
    const QJsonArray tracks = o.value(QLatin1String("tracks")).toArray();
    for (qsizetype i = 0; i < tracks.size() && i < kMaxTracks; ++i) {
        const QJsonObject t = tracks.at(i).toObject();
        disc.tracks.push_back(TrackMetadata{str(t, "title"), str(t, "artist"),
                                            str(t, "recordingId"), str(t, "trackId")});
    }
    return disc;
}

bool DiscStore::save(const DiscMetadata& disc, QString* error) const {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!isValidDiscId(disc.discId))
        return fail(QStringLiteral("The disc ID \"%1\" cannot name a file.").arg(disc.discId));
    if (!QDir().mkpath(folder_))
        return fail(QStringLiteral("Cannot make the folder \"%1\".").arg(folder_));
    QJsonArray tracks;
    for (const TrackMetadata& t : disc.tracks) {
        tracks.append(QJsonObject{{QStringLiteral("title"), t.title},
                                  {QStringLiteral("artist"), t.artist},
                                  {QStringLiteral("recordingId"), t.recordingId},
                                  {QStringLiteral("trackId"), t.trackId}});
    }
    const QJsonObject o{
        {QStringLiteral("format"), QLatin1String(kFormat)},
        {QStringLiteral("version"), kVersion},
        {QStringLiteral("discId"), disc.discId},
        {QStringLiteral("albumArtist"), disc.albumArtist},
        {QStringLiteral("album"), disc.album},
        {QStringLiteral("year"), disc.year},
        {QStringLiteral("genre"), disc.genre},
        {QStringLiteral("discNumber"), disc.discNumber},
        {QStringLiteral("discTotal"), disc.discTotal},
        {QStringLiteral("releaseId"), disc.releaseId},
        {QStringLiteral("releaseGroupId"), disc.releaseGroupId},
        {QStringLiteral("albumArtistId"), disc.albumArtistId},
        {QStringLiteral("cover"), QString::fromLatin1(disc.cover.toBase64())},
        {QStringLiteral("tracks"), tracks},
    };
    const QString path = folder_ + QLatin1Char('/') + disc.discId + QLatin1String(".json");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = QJsonDocument(o).toJson();
    if (file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    return true;
}

}  // namespace velmora
