#include "discmetadata.h"

#include <discid/discid.h>

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <memory>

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

namespace {

// The block is meant to be UTF-8; a drive's bytes in another encoding still give a text
// (Latin-1) rather than replacement characters.
QString decodeText(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

}  // namespace

DiscMetadata metadataFromCdText(const QByteArray& cdText, int trackCount) {
    DiscMetadata disc;
    trackCount = std::clamp(trackCount, 0, 99);
    disc.tracks.resize(std::size_t(trackCount));
    qsizetype start = 0;
    while (start < cdText.size()) {
        qsizetype end = cdText.indexOf('\0', start);
        if (end < 0)
            end = cdText.size();  // a block cut short: its last entry still counts
        const QByteArrayView entry(cdText.constData() + start, end - start);
        start = end + 1;
        if (entry.isEmpty())
            break;  // the closing entry
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArrayView key = entry.first(equals);
        qsizetype digits = key.size();
        while (digits > 0 && key[digits - 1] >= '0' && key[digits - 1] <= '9')
            --digits;
        const QByteArrayView name = key.first(digits);
        const QByteArrayView numberText = key.sliced(digits);
        if (numberText.isEmpty() || numberText.size() > 3)
            continue;
        const int number = QByteArray(numberText.data(), numberText.size()).toInt();
        if (number > trackCount)
            continue;
        const QString text = decodeText(entry.sliced(equals + 1)).trimmed();
        if (text.isEmpty())
            continue;
        const auto set = [](QString& field, const QString& value) {
            if (field.isEmpty())  // the first entry of a key wins over a repeated one
                field = value;
        };
        if (number == 0) {
            if (name == "TITLE")
                set(disc.album, text);
            else if (name == "PERFORMER")
                set(disc.albumArtist, text);
            else if (name == "GENRE")
                set(disc.genre, text);
        } else {
            TrackMetadata& track = disc.tracks[std::size_t(number - 1)];
            if (name == "TITLE")
                set(track.title, text);
            else if (name == "PERFORMER")
                set(track.artist, text);
        }
    }
    return disc;
}

namespace {

struct DiscIdToc {
    int first = 1;
    int last = 0;
    int offsets[100] = {};  // [0] the lead-out, [i] track i; all with the lead-in
};

// MusicBrainz counts the audio tracks of the first session. An enhanced CD keeps its data
// track last, in a second session, so that track is left out and the audio session ends
// 11400 sectors before it (the lead-out, lead-in and pre-gap between the two sessions).
// A data track first (mixed mode) belongs to the first session and stays.
bool discIdToc(const std::vector<TocEntry>& toc, DiscIdToc* out) {
    std::size_t count = toc.size();
    int leadOut = -1;
    while (count > 1 && !toc[count - 1].audio) {
        leadOut = toc[count - 1].firstSector - 11400;
        --count;
    }
    if (count == 0 || count > 99)
        return false;
    if (leadOut < 0) {
        const TocEntry& last = toc[count - 1];
        if (last.sectorCount < 0)
            return false;
        leadOut = last.firstSector + last.sectorCount;
    }
    out->last = int(count);
    out->offsets[0] = leadOut + 150;
    for (std::size_t i = 0; i < count; ++i) {
        if (toc[i].firstSector < 0)
            return false;
        out->offsets[i + 1] = toc[i].firstSector + 150;
    }
    return true;
}

}  // namespace

QString musicBrainzDiscId(const std::vector<TocEntry>& toc) {
    DiscIdToc t;
    if (!discIdToc(toc, &t))
        return {};
    std::unique_ptr<DiscId, void (*)(DiscId*)> d(discid_new(), discid_free);
    if (!d || !discid_put(d.get(), t.first, t.last, t.offsets))
        return {};
    return QString::fromLatin1(discid_get_id(d.get()));
}

QString musicBrainzToc(const std::vector<TocEntry>& toc) {
    DiscIdToc t;
    if (!discIdToc(toc, &t) || musicBrainzDiscId(toc).isEmpty())
        return {};
    QStringList parts{QString::number(t.first), QString::number(t.last),
                      QString::number(t.offsets[0])};
    for (int i = 1; i <= t.last; ++i)
        parts << QString::number(t.offsets[i]);
    return parts.join(QLatin1Char('+'));
}

}  // namespace velmora
