#include "playlist.h"

#include <QDir>
#include <QFileInfo>

#include <map>
#include <set>

#include "riplog.h"

namespace velmora {

namespace {

QString oneLine(QString text) {
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text.trimmed();
}

QString cleanAbsolute(const QString& file) {
    return QDir::cleanPath(QFileInfo(file).absoluteFilePath());
}

}  // namespace

QByteArray playlistText(const std::vector<PlaylistTrack>& tracks, const QString& folder) {
    const QDir dir(folder);
    QString text = QStringLiteral("#EXTM3U\n");
    for (const PlaylistTrack& t : tracks) {
        const QString artist = oneLine(t.artist);
        QString title = oneLine(t.title);
        if (title.isEmpty())
            title = oneLine(QFileInfo(t.file).completeBaseName());
        const std::int64_t seconds = (t.samples + 22050) / 44100;
        text += QStringLiteral("#EXTINF:%1,%2\n")
                    .arg(seconds)
                    .arg(artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title);
        text += oneLine(dir.relativeFilePath(cleanAbsolute(t.file))) + u'\n';
    }
    return text.toUtf8();
}

QStringList writePlaylists(const std::vector<PlaylistTrack>& tracks, const QStringList& placed,
                           const QString& stem, bool replace, QString* error) {
    std::set<QString> made;
    for (const QString& file : placed)
        made.insert(cleanAbsolute(file));
    // Folders in the order their first track comes, each with its tracks in the order given.
    std::vector<QString> folders;
    std::map<QString, std::vector<PlaylistTrack>> byFolder;
    for (const PlaylistTrack& t : tracks) {
        const QString file = cleanAbsolute(t.file);
        if (made.count(file) == 0 || !QFileInfo::exists(file))
            continue;
        const QString folder = QFileInfo(file).absolutePath();
        auto [it, added] = byFolder.try_emplace(folder);
        if (added)
            folders.push_back(folder);
        it->second.push_back(t);
    }
    QStringList written;
    for (const QString& folder : folders) {
        QString problem;
        const QString path =
            writeBesideRip(folder, stem, QStringLiteral(".m3u"),
                           playlistText(byFolder[folder], folder), replace, &problem);
        if (!path.isEmpty())
            written << path;
        else if (error != nullptr && error->isEmpty())
            *error = problem;
    }
    return written;
}

}  // namespace velmora
