#pragma once

// The playlist a finished rip leaves beside its files when asked to: an extended M3U of each
// album folder's tracks, in the disc's order, so a player opens the album as one list.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace velmora {

struct PlaylistTrack {
    QString file;              // the track's file as the rip named it
    std::int64_t samples = 0;  // its length in sample frames (44100 a second)
    QString artist;            // "" when not known
    QString title;             // "" when not known: the file's name stands for it
};

// "#EXTM3U", then for each track "#EXTINF:<seconds>,<Artist> - <Title>" and its path relative
// to `folder`, in UTF-8 with "\n" line ends. A line break in a name becomes a space, so a title
// cannot start a line of its own.
QByteArray playlistText(const std::vector<PlaylistTrack>& tracks, const QString& folder);

// Writes "<stem>.m3u" beside the files of `tracks`, in the order given: one playlist in each
// folder that holds some of them, listing that folder's. Only a track whose file is among
// `placed` (the files the rip completed) and is there is listed; a folder left with none gets
// no playlist. Written as the log is (never through a link; a plain file of that name replaced
// only when `replace`, else "<stem> (2).m3u"). The playlists written; the first failure in
// *error, the others still tried.
QStringList writePlaylists(const std::vector<PlaylistTrack>& tracks, const QStringList& placed,
                           const QString& stem, bool replace, QString* error);

}  // namespace velmora
