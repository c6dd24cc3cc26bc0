#pragma once

// What a disc and its tracks are called, where that comes from (CD-TEXT, the user's edits, a
// MusicBrainz lookup) and where it goes (tags in the ripped files, the files' names).

#include <QByteArray>
#include <QString>

#include <vector>

#include "enginetypes.h"

namespace velmora {

struct TrackMetadata {
    QString title;
    QString artist;
    QString recordingId;  // MusicBrainz recording MBID; empty when not looked up
    QString trackId;      // MusicBrainz track MBID
};

struct DiscMetadata {
    QString discId;  // MusicBrainz disc ID; empty when it could not be computed
    QString albumArtist;
    QString album;
    QString year;   // as given ("1997", "1997-05-21"); empty when unknown
    QString genre;
    int discNumber = 0;  // 0: not known
    int discTotal = 0;
    QString releaseId;       // MusicBrainz release MBID
    QString releaseGroupId;  // MusicBrainz release group MBID
    QString albumArtistId;   // MusicBrainz artist MBID
    QByteArray cover;        // the front cover's image bytes (JPEG or PNG); empty when none
    // One entry a track of the disc, in order: tracks[0] is track 1.
    std::vector<TrackMetadata> tracks;

    // The track's title/artist, or empty when there is none (any number, even past the end).
    QString trackTitle(int number) const;
    QString trackArtist(int number) const;  // the track's own artist, else the album artist
};

// Starts a disc's details from its CD-TEXT block as the engine hands it out (zero-terminated
// "TITLE0=...", "PERFORMER1=..." entries, an empty entry last): entry 0 for the disc, 1..n for
// the tracks. `trackCount` entries in tracks whatever the block holds.
DiscMetadata metadataFromCdText(const QByteArray& cdText, int trackCount);

// The MusicBrainz disc ID of a table of contents (first track 1, the lead-out at the end of
// the last entry, sectors counted with the 150-sector lead-in as MusicBrainz does); empty
// when libdiscid refuses the TOC.
QString musicBrainzDiscId(const std::vector<TocEntry>& toc);

// The same TOC as MusicBrainz's fuzzy lookup takes it: "1+6+95462+150+15363+...", the first
// track, the last track, the lead-out and each track's offset, all with the 150-sector
// lead-in. Empty when the TOC cannot give a disc ID.
QString musicBrainzToc(const std::vector<TocEntry>& toc);

}  // namespace velmora
