#include "discmetadata.h"

namespace velmora {

QString DiscMetadata::trackTitle(int number) const {
    if (number < 1 || number > int(tracks.size()))
        return {};
    return tracks[std::size_t(number - 1)].title;
}

QString DiscMetadata::trackArtist(int number) const {
    if (number >= 1 && number <= int(tracks.size()) &&
        !tracks[std::size_t(number - 1)].artist.isEmpty())
        return tracks[std::size_t(number - 1)].artist;
    return albumArtist;
}

DiscMetadata metadataFromCdText(const QByteArray&, int trackCount) {
    DiscMetadata disc;
    disc.tracks.resize(std::size_t(std::max(0, trackCount)));
    return disc;  // to be written
}

QString musicBrainzDiscId(const std::vector<TocEntry>&) {
    return {};  // to be written
}

QString musicBrainzToc(const std::vector<TocEntry>&) {
    return {};  // to be written
}

}  // namespace velmora
