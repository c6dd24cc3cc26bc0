#include "musicbrainz.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <deque>

#include "coverimage.h"
#include "discstore.h"

namespace velmora {

namespace {

// What a hostile or broken server may make the program hold in memory.
constexpr qint64 kMaxJsonBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxCoverBytes = 16 * 1024 * 1024;
constexpr int kMaxRedirects = 5;
const char* const kIncludes = "inc=recordings+artist-credits+labels+release-groups&fmt=json";

// Release and recording IDs come from the server: only a plain UUID goes into a URL, so no
// answer can change what the next request asks for.
bool isMbid(const QString& id) {
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(id).hasMatch();
}

QUrl withPath(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QString str(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

// "Simon & Garfunkel", "A feat. B": each credited name followed by its join phrase.
QString creditedName(const QJsonArray& credit) {
    QString name;
    for (const QJsonValue& v : credit) {
        const QJsonObject c = v.toObject();
        QString n = str(c, "name");
        if (n.isEmpty())
            n = str(c.value(QLatin1String("artist")).toObject(), "name");
        name += n + str(c, "joinphrase");
    }
    return name.trimmed();
}

QString firstArtistId(const QJsonArray& credit) {
    const QString id = str(credit.at(0).toObject().value(QLatin1String("artist")).toObject(), "id");
    return isMbid(id) ? id : QString();
}

QString mbidOrEmpty(const QString& id) {
    return isMbid(id) ? id : QString();
}

int toInt(const QJsonValue& v) {
    return v.isString() ? v.toString().toInt() : v.toInt();
}

// The medium that is the disc looked up: the one listing its disc ID, else (a fuzzy match)
// the one with as many tracks as the disc, else the first.
qsizetype chooseMedium(const QJsonArray& media, const QString& discId, int audioTracks) {
    for (qsizetype i = 0; i < media.size(); ++i) {
        const QJsonArray discs = media.at(i).toObject().value(QLatin1String("discs")).toArray();
        for (const QJsonValue& d : discs) {
            if (!discId.isEmpty() && str(d.toObject(), "id") == discId)
                return i;
        }
    }
    for (qsizetype i = 0; i < media.size(); ++i) {
        if (toInt(media.at(i).toObject().value(QLatin1String("track-count"))) == audioTracks)
            return i;
    }
    return media.isEmpty() ? -1 : 0;
}

ReleaseChoice releaseChoice(const QJsonObject& r, const QString& discId, int audioTracks) {
    ReleaseChoice choice;
    DiscMetadata& disc = choice.disc;
    disc.discId = discId;
    disc.album = str(r, "title");
    disc.year = str(r, "date");
    disc.releaseId = mbidOrEmpty(str(r, "id"));
    disc.releaseGroupId =
        mbidOrEmpty(str(r.value(QLatin1String("release-group")).toObject(), "id"));
    const QJsonArray credit = r.value(QLatin1String("artist-credit")).toArray();
    disc.albumArtist = creditedName(credit);
    disc.albumArtistId = firstArtistId(credit);
    choice.country = str(r, "country");
    choice.date = disc.year;
    const QJsonArray labels = r.value(QLatin1String("label-info")).toArray();
    choice.label = str(labels.at(0).toObject().value(QLatin1String("label")).toObject(), "name");

    const QJsonArray media = r.value(QLatin1String("media")).toArray();
    const qsizetype chosen = chooseMedium(media, discId, audioTracks);
    disc.discTotal = int(media.size());
    if (chosen < 0) {
        disc.tracks.resize(std::size_t(std::max(0, audioTracks)));
        return choice;
    }
    const QJsonObject medium = media.at(chosen).toObject();
    choice.format = str(medium, "format");
    const QJsonArray tracks = medium.value(QLatin1String("tracks")).toArray();
    choice.trackCount = toInt(medium.value(QLatin1String("track-count")));
    if (choice.trackCount <= 0)
        choice.trackCount = int(tracks.size());
    disc.discNumber = std::max(0, toInt(medium.value(QLatin1String("position"))));
    // One entry per track of the disc in the drive; a medium listing fewer leaves the rest
    // empty, one listing more gives only those the disc has.
    const int count = audioTracks > 0 ? audioTracks : std::min(choice.trackCount, 99);
    disc.tracks.resize(std::size_t(std::max(0, count)));
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const QJsonObject t = tracks.at(i).toObject();
        int position = toInt(t.value(QLatin1String("position")));
        if (!t.contains(QLatin1String("position")))
            position = int(i) + 1;
        if (position < 1 || position > count)
            continue;
        TrackMetadata& track = disc.tracks[std::size_t(position - 1)];
        const QJsonObject recording = t.value(QLatin1String("recording")).toObject();
        track.title = str(t, "title");
        if (track.title.isEmpty())
            track.title = str(recording, "title");
        QJsonArray trackCredit = t.value(QLatin1String("artist-credit")).toArray();
        if (trackCredit.isEmpty())
            trackCredit = recording.value(QLatin1String("artist-credit")).toArray();
        track.artist = creditedName(trackCredit);
        track.recordingId = mbidOrEmpty(str(recording, "id"));
        track.trackId = mbidOrEmpty(str(t, "id"));
    }
    return choice;
}

QString secondsText(int milliseconds) {
    const int seconds = std::max(1, (milliseconds + 999) / 1000);
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

bool isRedirect(int status) {
    return status >= 300 && status < 400 && status != 304;
}

// Where a redirect pointed, for the user: the scheme, host and port of the address (the path
// only for a local file, which has no host; never the query or credentials), and only
// characters an address is made of, so a hostile Location header cannot put markup or a long
// text into the message.
QString redirectTarget(QNetworkReply* reply) {
    QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty())
        target = QUrl::fromEncoded(reply->rawHeader("Location"));
    if (target.isEmpty())
        return {};
    target = reply->url().resolved(target);
    QUrl::FormattingOptions parts = QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment;
    if (!target.host().isEmpty())
        parts |= QUrl::RemovePath;
    QString text = target.toString(parts);
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9.:/\\[\\]+_-]"));
    text.remove(unsafe);
    return text.left(100);
}

QString coverProblem(CheckedCover::Problem problem, QSize size) {
    switch (problem) {
        case CheckedCover::Problem::None:
            return {};
        case CheckedCover::Problem::NotAPicture:
            break;
        case CheckedCover::Problem::Damaged:
            return QStringLiteral("The Cover Art Archive sent a damaged picture.");
        case CheckedCover::Problem::TooLarge:
            return QStringLiteral(
                       "The Cover Art Archive sent a picture too large to use (%1 x %2 pixels).")
                .arg(size.width())
                .arg(size.height());
    }
    return QStringLiteral(
        "The Cover Art Archive sent something that is not a JPEG or PNG picture.");
}

}  // namespace

std::optional<std::vector<ReleaseChoice>> parseReleases(const QByteArray& json,
                                                        const QString& discId, int audioTracks) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue releases = doc.object().value(QLatin1String("releases"));
    if (!releases.isUndefined() && !releases.isArray())
        return std::nullopt;
    // No releases: a disc ID with only a stub entry, or a TOC matching nothing.
    std::vector<ReleaseChoice> choices;
    const QJsonArray list = releases.toArray();
    for (const QJsonValue& r : list) {
        if (r.isObject())
            choices.push_back(releaseChoice(r.toObject(), discId, audioTracks));
    }
    if (choices.empty() && !list.isEmpty())
        return std::nullopt;
    return choices;
}

// Everything that touches the network, on the client's own thread.
class MusicBrainzWorker : public QObject {
    Q_OBJECT
public:
    QUrl server{QStringLiteral("https://musicbrainz.org")};
    QUrl coverServer{kDefaultCoverArtServer};
    QString refusedCover;  // not empty: the address set is refused, and covers end with this
    int timeout = 15000;
    int deadline = 60000;
    int interval = 1000;

    ~MusicBrainzWorker() override {
        cancelLookup();
        cancelCover();
    }

    void startLookup(quint64 generation, const QString& discId, const QString& toc,
                     int audioTracks) {
        cancelLookup();
        lookupGeneration_ = generation;
        discId_ = discId;
        toc_ = toc;
        audioTracks_ = audioTracks;
        if (DiscStore::isValidDiscId(discId))
            enqueue(Kind::DiscId, withPath(server, QStringLiteral("/ws/2/discid/") + discId),
                    QLatin1String(kIncludes));
        else if (!toc.isEmpty())
            enqueueFuzzy();
        else
            finishLookup(LookupResult::Status::Failed,
                         QStringLiteral("This disc has no disc ID to look up."));
    }

    void startCover(quint64 generation, const QString& releaseId) {
        cancelCover();
        coverGeneration_ = generation;
        if (!isMbid(releaseId)) {
            emit coverDone(generation, {}, QStringLiteral("This release has no valid ID."));
            return;
        }
        if (!refusedCover.isEmpty()) {
            emit coverDone(generation, {}, refusedCover);
            return;
        }
        enqueue(
            Kind::Cover,
            withPath(coverServer, QStringLiteral("/release/%1/front-500").arg(releaseId.toLower())),
            QString());
    }

    void cancelLookup() {
        dropJobs([](Kind k) { return k != Kind::Cover; });
        drop(lookupReply_);
    }

    void cancelCover() {
        dropJobs([](Kind k) { return k == Kind::Cover; });
        drop(coverReply_);
    }

signals:
    void lookupDone(quint64 generation, const velmora::LookupResult& result);
    void coverDone(quint64 generation, const QByteArray& image, const QString& error);

private:
    enum class Kind { DiscId, Fuzzy, Cover };
    struct Job {
        Kind kind;
        QUrl url;
    };

    std::deque<Job> queue_;
    QNetworkAccessManager* nam_ = nullptr;
    QTimer* wait_ = nullptr;
    QElapsedTimer lastStart_;
    QNetworkReply* lookupReply_ = nullptr;
    QNetworkReply* coverReply_ = nullptr;
    quint64 lookupGeneration_ = 0;
    quint64 coverGeneration_ = 0;
    QString discId_;
    QString toc_;
    int audioTracks_ = 0;

    template <typename Pred>
    void dropJobs(Pred pred) {
        std::erase_if(queue_, [&](const Job& j) { return pred(j.kind); });
    }

    void drop(QNetworkReply*& reply) {
        if (reply == nullptr)
            return;
        QNetworkReply* r = reply;
        reply = nullptr;
        disconnect(r, nullptr, this, nullptr);
        r->abort();
        r->deleteLater();
    }

    void enqueueFuzzy() {
        enqueue(Kind::Fuzzy, withPath(server, QStringLiteral("/ws/2/discid/-")),
                QStringLiteral("toc=") + toc_ + QLatin1Char('&') + QLatin1String(kIncludes));
    }

    void enqueue(Kind kind, QUrl url, const QString& query) {
        if (!query.isEmpty())
            url.setQuery(query, QUrl::StrictMode);
        queue_.push_back({kind, url});
        pump();
    }

    // Starts the next request when the last one started at least `interval` ago, else waits
    // for that moment: requests are spaced, never dropped.
    void pump() {
        if (wait_ == nullptr) {
            wait_ = new QTimer(this);
            wait_->setSingleShot(true);
            wait_->setTimerType(Qt::PreciseTimer);
            connect(wait_, &QTimer::timeout, this, &MusicBrainzWorker::pump);
        }
        if (queue_.empty() || wait_->isActive())
            return;
        if (lastStart_.isValid()) {
            const qint64 left = qint64(interval) - lastStart_.elapsed();
            if (left > 0) {
                wait_->start(int(left));
                return;
            }
        }
        const Job job = queue_.front();
        queue_.pop_front();
        lastStart_.start();
        send(job);
        if (!queue_.empty())
            pump();
    }

    void send(const Job& job) {
        if (nam_ == nullptr)
            nam_ = new QNetworkAccessManager(this);
        QNetworkRequest request(job.url);
        request.setTransferTimeout(timeout);
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QString::fromLatin1(MusicBrainzClient::userAgent()));
        request.setRawHeader(
            "Accept", job.kind == Kind::Cover ? "image/jpeg, image/png" : "application/json");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(kMaxRedirects);
        QNetworkReply* reply = nam_->get(request);
        (job.kind == Kind::Cover ? coverReply_ : lookupReply_) = reply;
        // The silence limit restarts with every byte; this one does not.
        auto* whole = new QTimer(reply);
        whole->setSingleShot(true);
        whole->callOnTimeout(reply, [reply] {
            reply->setProperty("velmoraTooSlow", true);
            reply->abort();
        });
        whole->start(deadline);
        const qint64 cap = job.kind == Kind::Cover ? kMaxCoverBytes : kMaxJsonBytes;
        connect(reply, &QNetworkReply::downloadProgress, this,
                [reply, cap](qint64 received, qint64 total) {
                    if (received > cap || total > cap) {
                        reply->setProperty("velmoraTooLarge", true);
                        reply->abort();
                    }
                });
        const Kind kind = job.kind;
        connect(reply, &QNetworkReply::finished, this, [this, reply, kind] {
            if (kind == Kind::Cover ? coverReply_ != reply : lookupReply_ != reply)
                return;
            (kind == Kind::Cover ? coverReply_ : lookupReply_) = nullptr;
            reply->deleteLater();
            finished(reply, kind);
        });
    }

    // What went wrong with a reply that has no usable answer, in the user's words; empty
    // when the server answered with a status (the caller reads it).
    QString transportError(QNetworkReply* reply, const QString& service) const {
        if (reply->property("velmoraTooLarge").toBool())
            return QStringLiteral("%1 sent an answer too large to read.").arg(service);
        if (reply->property("velmoraTooSlow").toBool())
            return QStringLiteral("%1 did not send its whole answer within %2.")
                .arg(service, secondsText(deadline));
        const QNetworkReply::NetworkError error = reply->error();
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            return QStringLiteral("%1 did not answer within %2.")
                .arg(service, secondsText(timeout));
        // A redirect that was not followed (to a less safe or an unknown kind of address, one
        // too many, or one without an address) reaches here as its 3xx status.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (isRedirect(status) || error == QNetworkReply::InsecureRedirectError ||
            error == QNetworkReply::TooManyRedirectsError) {
            const QString target = redirectTarget(reply);
            if (target.isEmpty())
                return QStringLiteral("%1 redirected the request, and Velmora did not follow it.")
                    .arg(service);
            return QStringLiteral("%1 redirected the request to %2, and Velmora did not follow it.")
                .arg(service, target);
        }
        if (status != 0)
            return {};
        const QString host = reply->request().url().host();
        return QStringLiteral("Velmora cannot reach %1 (%2). Check the network connection.")
            .arg(host, reply->errorString());
    }

    void finished(QNetworkReply* reply, Kind kind) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (kind == Kind::Cover) {
            finishCover(reply, status);
            return;
        }
        const QString problem = transportError(reply, QStringLiteral("MusicBrainz"));
        if (!problem.isEmpty()) {
            finishLookup(LookupResult::Status::Failed, problem);
            return;
        }
        if (status == 404) {
            notFound(kind);
            return;
        }
        if (status == 503 || status == 429) {
            finishLookup(LookupResult::Status::Failed,
                         QStringLiteral("MusicBrainz is busy right now. Try again later."));
            return;
        }
        if (status != 200) {
            finishLookup(
                LookupResult::Status::Failed,
                QStringLiteral("MusicBrainz answered with an error (HTTP %1).").arg(status));
            return;
        }
        std::optional<std::vector<ReleaseChoice>> releases =
            parseReleases(reply->readAll(), discId_, audioTracks_);
        if (!releases) {
            finishLookup(LookupResult::Status::Failed,
                         QStringLiteral("MusicBrainz sent an answer Velmora cannot read."));
            return;
        }
        if (releases->empty()) {
            notFound(kind);
            return;
        }
        LookupResult result;
        result.status = LookupResult::Status::Found;
        result.releases = std::move(*releases);
        emit lookupDone(lookupGeneration_, result);
    }

    void notFound(Kind kind) {
        if (kind == Kind::DiscId && !toc_.isEmpty()) {
            enqueueFuzzy();
            return;
        }
        finishLookup(LookupResult::Status::NotFound,
                     QStringLiteral("MusicBrainz does not know this disc."));
    }

    void finishLookup(LookupResult::Status status, const QString& message) {
        LookupResult result;
        result.status = status;
        result.message = message;
        emit lookupDone(lookupGeneration_, result);
    }

    void finishCover(QNetworkReply* reply, int status) {
        const QString service = QStringLiteral("The Cover Art Archive");
        QString problem = transportError(reply, service);
        if (problem.isEmpty()) {
            if (status == 404)
                problem =
                    QStringLiteral("The Cover Art Archive has no front cover for this release.");
            else if (status == 503 || status == 429)
                problem =
                    QStringLiteral("The Cover Art Archive is busy right now. Try again later.");
            else if (status != 200)
                problem = QStringLiteral("The Cover Art Archive answered with an error (HTTP %1).")
                              .arg(status);
        }
        if (!problem.isEmpty()) {
            emit coverDone(coverGeneration_, {}, problem);
            return;
        }
        // Decoded here, on the client's thread, once for every place the cover goes.
        const CheckedCover cover = checkCover(reply->readAll());
        if (cover.problem != CheckedCover::Problem::None) {
            emit coverDone(coverGeneration_, {}, coverProblem(cover.problem, cover.size));
            return;
        }
        emit coverDone(coverGeneration_, cover.bytes, QString());
    }
};

// Runs the worker's event loop and deletes the worker on its own thread when the loop ends,
// so its network objects never cross threads.
class MusicBrainzClient::Thread : public QThread {
public:
    MusicBrainzWorker* worker = nullptr;

protected:
    void run() override {
        exec();
        delete worker;
    }
};

MusicBrainzClient::MusicBrainzClient(QObject* parent)
    : QObject(parent), thread_(std::make_unique<Thread>()) {
    thread_->setObjectName(QStringLiteral("MusicBrainz"));
    worker_ = new MusicBrainzWorker;
    worker_->moveToThread(thread_.get());
    thread_->worker = worker_;
    connect(
        worker_, &MusicBrainzWorker::lookupDone, this,
        [this](quint64 generation, const LookupResult& result) {
            if (generation != lookupGeneration_ || !lookupRunning_)
                return;
            lookupRunning_ = false;
            emit lookupFinished(result);
        },
        Qt::QueuedConnection);
    connect(
        worker_, &MusicBrainzWorker::coverDone, this,
        [this](quint64 generation, const QByteArray& image, const QString& error) {
            if (generation != coverGeneration_ || !coverRunning_)
                return;
            coverRunning_ = false;
            emit coverFinished(image, error);
        },
        Qt::QueuedConnection);
    thread_->start();
}

MusicBrainzClient::~MusicBrainzClient() {
    disconnect(worker_, nullptr, this, nullptr);
    // Posted rather than only quit(): a loop that has not started yet still sees it.
    QMetaObject::invokeMethod(
        worker_, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
    thread_->quit();
    thread_->wait();
}

void MusicBrainzClient::setServer(const QUrl& base) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, base] { w->server = base; }, Qt::QueuedConnection);
}

void MusicBrainzClient::setCoverServer(const QUrl& base) {
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, base] {
            w->coverServer = base;
            w->refusedCover.clear();
        },
        Qt::QueuedConnection);
}

void MusicBrainzClient::setCoverAddress(const QString& typed) {
    const QString address = typed.trimmed();
    const QUrl base(address, QUrl::StrictMode);
    QString problem;
    // Only a web server is asked: a file: or ftp: address, or words, would be read as
    // something else entirely.
    if (!base.isValid() || base.host().isEmpty() ||
        (base.scheme() != QLatin1String("https") && base.scheme() != QLatin1String("http"))) {
        problem = QStringLiteral(
                      "The Cover Art Archive address \"%1\" is not a web address such "
                      "as %2. It is set under General.")
                      .arg(address, kDefaultCoverArtServer);
    }
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, base, problem] {
            w->refusedCover = problem;
            if (problem.isEmpty())
                w->coverServer = base;
        },
        Qt::QueuedConnection);
}

void MusicBrainzClient::setTimeout(int milliseconds) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, milliseconds] { w->timeout = std::max(1, milliseconds); },
        Qt::QueuedConnection);
}

void MusicBrainzClient::setAnswerDeadline(int milliseconds) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, milliseconds] { w->deadline = std::max(1, milliseconds); },
        Qt::QueuedConnection);
}

void MusicBrainzClient::setMinimumInterval(int milliseconds) {
    QMetaObject::invokeMethod(
        worker_, [w = worker_, milliseconds] { w->interval = std::max(0, milliseconds); },
        Qt::QueuedConnection);
}

void MusicBrainzClient::lookup(const QString& discId, const std::vector<TocEntry>& toc) {
    const QString tocText = musicBrainzToc(toc);
    // The tracks MusicBrainz counts: those of the TOC string, else every audio track.
    int audioTracks = 0;
    if (!tocText.isEmpty())
        audioTracks = int(tocText.count(QLatin1Char('+'))) - 2;
    else
        audioTracks =
            int(std::count_if(toc.begin(), toc.end(), [](const TocEntry& e) { return e.audio; }));
    const quint64 generation = ++lookupGeneration_;
    lookupRunning_ = true;
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, generation, discId, tocText, audioTracks] {
            w->startLookup(generation, discId, tocText, audioTracks);
        },
        Qt::QueuedConnection);
}

void MusicBrainzClient::fetchCover(const QString& releaseId) {
    const quint64 generation = ++coverGeneration_;
    coverRunning_ = true;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, generation, releaseId] { w->startCover(generation, releaseId); },
        Qt::QueuedConnection);
}

void MusicBrainzClient::cancel() {
    if (lookupRunning_) {
        lookupRunning_ = false;
        ++lookupGeneration_;
        QMetaObject::invokeMethod(
            worker_, [w = worker_] { w->cancelLookup(); }, Qt::QueuedConnection);
        LookupResult result;
        result.status = LookupResult::Status::Cancelled;
        result.message = QStringLiteral("Cancelled.");
        emit lookupFinished(result);
    }
    if (coverRunning_) {
        coverRunning_ = false;
        ++coverGeneration_;
        QMetaObject::invokeMethod(
            worker_, [w = worker_] { w->cancelCover(); }, Qt::QueuedConnection);
        emit coverFinished({}, QStringLiteral("Cancelled."));
    }
}

QByteArray MusicBrainzClient::userAgent() {
    return QByteArrayLiteral("Velmora/" VELMORA_VERSION " ( maintainers@velmora.invalid )");
}

}  // namespace velmora

#include "musicbrainz.moc"
