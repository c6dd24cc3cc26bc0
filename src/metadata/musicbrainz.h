#pragma once

// The MusicBrainz lookup: a disc ID (and its TOC for the fuzzy search) in, the releases that
// hold the disc out, and the front cover from the Cover Art Archive.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

#include "discmetadata.h"

namespace velmora {

struct ReleaseChoice {
    // Filled for the looked-up disc: its medium's tracks, disc number/total, IDs.
    DiscMetadata disc;
    QString country, date, label, format;  // as shown in the chooser ("" when unknown)
    int trackCount = 0;                    // the medium's track count
};

struct LookupResult {
    enum class Status { Found, NotFound, Failed, Cancelled };
    Status status = Status::Failed;
    // For the user: what went wrong ("MusicBrainz did not answer within 15 seconds."), or ""
    // when found.
    QString message;
    std::vector<ReleaseChoice> releases;  // Found: one or more
};

// Reads MusicBrainz's JSON answer to a disc ID or TOC lookup (ws/2, with recordings, artist
// credits, labels and release groups): one choice per release, each filled for the medium
// that is the disc `discId` of `audioTracks` tracks (0: as many as the medium lists, at most
// 99). An empty list when the answer names no release; nothing when it is no such answer.
std::optional<std::vector<ReleaseChoice>> parseReleases(const QByteArray& json,
                                                        const QString& discId, int audioTracks);

// Where covers come from unless the user names a mirror under General.
inline const QString kDefaultCoverArtServer = QStringLiteral("https://coverartarchive.org");

class MusicBrainzWorker;

// Lives on a worker thread of its own (the network never runs on the window's thread); its
// signals arrive on the thread that made the client. One lookup at a time: a new one replaces
// the one running, which then reports nothing; the same for covers. Every request waits its
// turn so that two never start closer than the minimum interval (MusicBrainz's rate limit).
class MusicBrainzClient : public QObject {
    Q_OBJECT
public:
    explicit MusicBrainzClient(QObject* parent = nullptr);
    ~MusicBrainzClient() override;  // stops its thread, never hangs

    void setServer(const QUrl& base);       // default https://musicbrainz.org
    void setCoverServer(const QUrl& base);  // default kDefaultCoverArtServer
    // The cover address as the user typed it: an http or https address with a host is taken
    // (spaces around it ignored); anything else makes each cover fetch end at once, asking
    // nothing, with words that name the address and where it is set.
    void setCoverAddress(const QString& typed);
    void setTimeout(int milliseconds);  // default 15000: the longest silence
    // The longest one answer may take as a whole, however steadily it trickles in (the
    // silence limit alone lets a server that sends a byte a second hold a lookup for ever).
    // Default 60000: four silences, far more than a lookup's answer or a 500-pixel cover
    // needs even on a slow line.
    void setAnswerDeadline(int milliseconds);
    void setMinimumInterval(int milliseconds);  // default 1000: at most one request a second

    // Looks up by disc ID, and by the TOC (fuzzy) when the ID is unknown.
    void lookup(const QString& discId, const std::vector<TocEntry>& toc);
    // Front, 500 px. The picture is decoded before it is handed on: one that does not decode
    // or claims to be huge is refused, one larger than kCoverLongSide comes scaled down.
    void fetchCover(const QString& releaseId);
    // The running lookup/cover ends with Status::Cancelled / an empty cover and "Cancelled.",
    // signalled from inside this call; nothing else comes for it afterwards.
    void cancel();

    static QByteArray userAgent();  // "Velmora/<version> ( maintainers@velmora.invalid )"

signals:
    void lookupFinished(const velmora::LookupResult& result);
    void coverFinished(const QByteArray& image, const QString& error);

private:
    class Thread;
    std::unique_ptr<Thread> thread_;
    MusicBrainzWorker* worker_ = nullptr;  // lives on thread_, deleted there
    // Each lookup and cover has a number; an answer for one that was replaced or cancelled
    // is dropped on arrival.
    quint64 lookupGeneration_ = 0;
    quint64 coverGeneration_ = 0;
    bool lookupRunning_ = false;
    bool coverRunning_ = false;
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::LookupResult)
