#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

#include "coverimage.h"
#include "coverpictures.h"
#include "musicbrainz.h"

using namespace velmora;

namespace {

// The ID the tests look up. A medium built with kOtherDiscId stands for a different disc of the
// set, one the client must not pick by its ID.
const QString kDiscId = QStringLiteral("49HHV7Eb8UKF3aQiNmu1GR8vKTY-");
const QString kOtherDiscId = QStringLiteral("xp4Oa7ZNh.MhtYn2hXBvA7TsoGI-");
// Compared as literal text at the end of a request's target, so the order of the parameters counts
// too.
const QString kIncludes =
    QStringLiteral("inc=recordings+artist-credits+labels+release-groups&fmt=json");

// Gives a string in UUID form whose last group is n in decimal, padded to 12 digits: mbid(7) ends
// in 000000000007. The builders below use separate number ranges, so an expected ID tells which
// object it came from.
QString mbid(int n) {
    return QStringLiteral("a1b2c3d4-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A TOC of `count` audio tracks of 10000 sectors each.
std::vector<TocEntry> tocOf(int count) {
    // The tracks follow each other without gaps: for count 3 they start at sectors 0, 10000 and
    // 20000.
    std::vector<TocEntry> toc;
    for (int i = 0; i < count; ++i)
        toc.push_back({i * 10000, 10000, true});
    return toc;
}

// JSON shaped as MusicBrainz's ws/2 answer for a disc ID lookup with
// inc=recordings+artist-credits+labels+release-groups.
QJsonArray credit(const QString& name, int artistId, const QString& joinphrase = {}) {
    // One artist as a list of one entry. The join phrase is the text that follows this name when
    // several artists are written out, so it belongs on every entry but the last.
    return {
        QJsonObject{{QStringLiteral("name"), name},
                    {QStringLiteral("joinphrase"), joinphrase},
                    {QStringLiteral("artist"), QJsonObject{{QStringLiteral("id"), mbid(artistId)},
                                                           {QStringLiteral("name"), name},
                                                           {QStringLiteral("sort-name"), name}}}}};
}

// A negative listedTracks means that as many tracks are listed as trackCount announces.
QJsonObject medium(int position, const QString& format, int trackCount, const QString& discId,
                   int listedTracks = -1) {
    QJsonArray tracks;
    if (listedTracks < 0)
        listedTracks = trackCount;
    for (int i = 1; i <= listedTracks; ++i) {
        const QString title = QStringLiteral("Song %1.%2").arg(position).arg(i);
        // Titles and IDs carry both medium and track, so a test can tell which medium was read.
        // Track 6 of medium 2 is "Song 2.6" with track ID 1000 + 200 + 6 = 1206 and recording ID
        // 2206. Track 2 is credited to a different artist than the rest, to show that artists are
        // read for each track.
        tracks.append(QJsonObject{
            {QStringLiteral("id"), mbid(1000 + position * 100 + i)},
            {QStringLiteral("number"), QString::number(i)},
            {QStringLiteral("position"), i},
            {QStringLiteral("title"), title},
            {QStringLiteral("length"), 133000},
            {QStringLiteral("artist-credit"),
             i == 2 ? credit(QStringLiteral("Guest"), 9) : credit(QStringLiteral("Band"), 1)},
            {QStringLiteral("recording"),
             QJsonObject{{QStringLiteral("id"), mbid(2000 + position * 100 + i)},
                         {QStringLiteral("title"), title},
                         {QStringLiteral("length"), 133000}}}});
    }
    QJsonArray discs;
    // An empty disc ID leaves the list of discs empty, so the medium claims no disc at all.
    if (!discId.isEmpty())
        discs.append(QJsonObject{{QStringLiteral("id"), discId},
                                 {QStringLiteral("sectors"), 95462},
                                 {QStringLiteral("offset-count"), trackCount}});
    return {{QStringLiteral("position"), position}, {QStringLiteral("format"), format},
            {QStringLiteral("title"), QString()},   {QStringLiteral("track-count"), trackCount},
            {QStringLiteral("track-offset"), 0},    {QStringLiteral("discs"), discs},
            {QStringLiteral("tracks"), tracks}};
}

QJsonObject release(int id, const QString& country, const QString& date, const QString& label,
                    const QJsonArray& media) {
    // Two credits in one list: read with their join phrases they give "Simon & Garfunkel", while
    // the first entry alone supplies artist ID 1.
    QJsonArray artist = credit(QStringLiteral("Simon"), 1, QStringLiteral(" & "));
    artist.append(credit(QStringLiteral("Garfunkel"), 2).at(0));
    // The release group's number is the release's plus 500, so release 1 belongs to group 501 and
    // the two IDs cannot be mistaken for each other.
    QJsonObject r{{QStringLiteral("id"), mbid(id)},
                  {QStringLiteral("title"), QStringLiteral("Album %1").arg(id)},
                  {QStringLiteral("status"), QStringLiteral("Official")},
                  {QStringLiteral("date"), date},
                  {QStringLiteral("country"), country},
                  {QStringLiteral("barcode"), QStringLiteral("5099")},
                  {QStringLiteral("artist-credit"), artist},
                  {QStringLiteral("release-group"),
                   QJsonObject{{QStringLiteral("id"), mbid(500 + id)},
                               {QStringLiteral("primary-type"), QStringLiteral("Album")}}},
                  {QStringLiteral("media"), media}};
    // Without a label the whole "label-info" key is left out, so the client has to cope with a
    // missing key and not just an empty name.
    if (!label.isEmpty())
        r.insert(QStringLiteral("label-info"),
                 QJsonArray{QJsonObject{
                     {QStringLiteral("catalog-number"), QStringLiteral("CAT 1")},
                     {QStringLiteral("label"), QJsonObject{{QStringLiteral("id"), mbid(700)},
                                                           {QStringLiteral("name"), label}}}}});
    return r;
}

// Wraps the releases in the outer object of a disc answer. An empty list is allowed and stands for
// a lookup that matched nothing.
QByteArray answer(const QJsonArray& releases) {
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), kDiscId},
                                     {QStringLiteral("sectors"), 95462},
                                     {QStringLiteral("releases"), releases}})
        .toJson();
}

const QByteArray kPng = picture({40, 30}, "PNG");

// What the server noted about one request, stored before the answer is chosen, so requests left
// unanswered are counted too.
struct Request {
    qint64 atMs = 0;    // since the server started
    QByteArray target;  // path and query as sent
    QByteArray userAgent;
};

struct Answer {
    Answer(int status = 200, QByteArray body = {}, QByteArray location = {}, bool silent = false,
           qint64 contentLength = -1, int trickleMs = 0)
        : status(status),
          body(std::move(body)),
          location(std::move(location)),
          silent(silent),
          contentLength(contentLength),
          trickleMs(trickleMs) {}
    int status;
    QByteArray body;
    QByteArray location;   // a redirect's target
    bool silent;           // never answers
    qint64 contentLength;  // a different length announced (the body is not sent whole)
    int trickleMs;         // > 0: the body is sent one byte every trickleMs, never silent long
};

// A body that would take minutes to trickle in.
Answer trickling(int everyMs) {
    return {200, QByteArray(2000, ' '), {}, false, -1, everyMs};
}

// A local HTTP server answering each request with the next answer of its list (the last one
// again when the list runs out), recording what it was asked.
class HttpServer : public QObject {
public:
    // Must hold at least one answer before the first request arrives, because the index of the
    // last one is taken as size() - 1.
    std::vector<Answer> answers;
    std::vector<Request> requests;
    // QPointer turns null when a socket is deleted, so a test may look at a connection that is
    // already gone.
    QList<QPointer<QTcpSocket>> sockets;

    HttpServer() {
        clock_.start();
        // With no port named, the system picks a free one. url() reads it back, so tests do not
        // collide with other servers on the machine.
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Takes every connection that is waiting, until nextPendingConnection() returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
    }

private:
    QTcpServer server_;
    QElapsedTimer clock_;
    // Bytes received on each socket that do not yet make up a whole request head.
    QHash<QTcpSocket*, QByteArray> buffers_;

    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        request.atMs = clock_.elapsed();
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        request.target = lines.value(0).split(' ').value(1);
        for (const QByteArray& line : lines) {
            if (line.toLower().startsWith("user-agent:"))
                request.userAgent = line.mid(11).trimmed();
        }
        const std::size_t index = std::min(requests.size(), answers.size() - 1);
        requests.push_back(request);
        const Answer a = answers.at(index);
        if (a.silent)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " Status\r\n";
        head += "Content-Length: " +
                QByteArray::number(a.contentLength >= 0 ? a.contentLength : a.body.size()) +
                "\r\nConnection: close\r\n";
        if (!a.location.isEmpty())
            head += "Location: " + a.location + "\r\n";
        if (a.trickleMs > 0) {
            socket->write(head + "\r\n");
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket,
                    [socket, drip, body = a.body, sent = qsizetype(0)]() mutable {
                        if (sent == body.size()) {
                            drip->stop();
                            socket->disconnectFromHost();
                            return;
                        }
                        socket->write(body.mid(sent++, 1));
                    });
            drip->start(a.trickleMs);
            return;
        }
        socket->write(head + "\r\n" + a.body);
        // A body announced longer than sent stays open, as a large answer still coming would.
        if (a.contentLength < 0)
            socket->disconnectFromHost();
    }
};

}  // namespace

// Lets the test tables carry a list of answers through addColumn() and QFETCH. It has to stand
// outside any namespace, since it specialises a global Qt template.
Q_DECLARE_METATYPE(std::vector<Answer>)

class TestMusicBrainz : public QObject {
    Q_OBJECT
private slots:
    void oneRelease();
    void twoReleases();
    void lookup_data();
    void lookup();
    void redirectsWithoutEnd();
    void unreachable();
    void cancelAndDestroy();
    void requestsAreSpaced();
    void cover_data();
    void cover();
    void coverAddress_data();
    void coverAddress();

private:
    // The client over the server, quick to give up (after 0.8 s of silence, or 2 s for a
    // whole answer); the result of one lookup.
    static std::unique_ptr<MusicBrainzClient> client(const HttpServer& server) {
        auto c = std::make_unique<MusicBrainzClient>();
        c->setServer(server.url());
        c->setCoverServer(server.url());
        c->setMinimumInterval(0);
        c->setTimeout(800);
        c->setAnswerDeadline(2000);
        return c;
    }
    // An expected message naming the test server's address where it says "%server".
    static QString naming(QString message, const HttpServer& server) {
        return message.replace(QStringLiteral("%server"), server.url().toString());
    }
    static LookupResult lookupOnce(MusicBrainzClient& c, const QString& discId, int tracks) {
        QSignalSpy spy(&c, &MusicBrainzClient::lookupFinished);
        c.lookup(discId, tocOf(tracks));
        if (!spy.wait(20000))
            return {};
        return spy.at(0).at(0).value<LookupResult>();
    }
};

void TestMusicBrainz::oneRelease() {
    HttpServer server;
    // Both media have 6 tracks, so the track count cannot decide between them; only the disc ID
    // points to the second.
    QJsonArray media{medium(1, QStringLiteral("CD"), 6, kOtherDiscId),
                     medium(2, QStringLiteral("CD"), 6, kDiscId)};
    server.answers = {{200, answer({release(1, QStringLiteral("GB"), QStringLiteral("1997-05-21"),
                                            QStringLiteral("Parlophone"), media)})}};
    auto c = client(server);
    const LookupResult result = lookupOnce(*c, kDiscId, 6);

    QCOMPARE(server.requests.size(), std::size_t(1));
    QCOMPARE(server.requests[0].target,
             (QStringLiteral("/ws/2/discid/") + kDiscId + QLatin1Char('?') + kIncludes).toUtf8());
    QCOMPARE(server.requests[0].userAgent, MusicBrainzClient::userAgent());
    // Anchored at both ends: the name, a version of three dotted numbers and a contact in brackets
    // must make up the whole user agent.
    QVERIFY(QRegularExpression(
                QStringLiteral(R"(^Velmora/\d+\.\d+\.\d+ \( maintainers@velmora\.invalid \)$)"))
                .match(QString::fromLatin1(MusicBrainzClient::userAgent()))
                .hasMatch());

    QCOMPARE(result.status, LookupResult::Status::Found);
    QCOMPARE(result.message, QString());
    QCOMPARE(result.releases.size(), std::size_t(1));
    const DiscMetadata& disc = result.releases[0].disc;
    QCOMPARE(disc.discId, kDiscId);
    QCOMPARE(disc.album, QStringLiteral("Album 1"));
    QCOMPARE(disc.albumArtist, QStringLiteral("Simon & Garfunkel"));
    QCOMPARE(disc.albumArtistId, mbid(1));
    QCOMPARE(disc.year, QStringLiteral("1997-05-21"));
    QCOMPARE(disc.releaseId, mbid(1));
    QCOMPARE(disc.releaseGroupId, mbid(501));
    // The medium holding the disc ID, not the first.
    QCOMPARE(disc.discNumber, 2);
    QCOMPARE(disc.discTotal, 2);
    QCOMPARE(disc.tracks.size(), std::size_t(6));
    QCOMPARE(disc.tracks[0].title, QStringLiteral("Song 2.1"));
    QCOMPARE(disc.tracks[0].artist, QStringLiteral("Band"));
    QCOMPARE(disc.tracks[1].artist, QStringLiteral("Guest"));
    QCOMPARE(disc.tracks[5].title, QStringLiteral("Song 2.6"));
    // 2000 + 2 * 100 + 6: the recording has its own ID, apart from the track's 1206 checked next.
    QCOMPARE(disc.tracks[5].recordingId, mbid(2206));
    QCOMPARE(disc.tracks[5].trackId, mbid(1206));
}

void TestMusicBrainz::twoReleases() {
    HttpServer server;
    server.answers = {
        {200, answer({release(1, QStringLiteral("GB"), QStringLiteral("1997-05-21"),
                              QStringLiteral("Parlophone"),
                              {medium(1, QStringLiteral("CD"), 6, kDiscId)}),
                      release(2, QStringLiteral("US"), QStringLiteral("1998"), QString(),
                              {medium(1, QStringLiteral("Enhanced CD"), 7, kDiscId)})})}};
    auto c = client(server);
    const LookupResult result = lookupOnce(*c, kDiscId, 6);
    // Two releases holding the same disc still count as found. Both are handed over in the order
    // of the answer, for someone to choose from.
    QCOMPARE(result.status, LookupResult::Status::Found);
    QCOMPARE(result.releases.size(), std::size_t(2));
    const ReleaseChoice& a = result.releases[0];
    const ReleaseChoice& b = result.releases[1];
    QCOMPARE(a.country, QStringLiteral("GB"));
    QCOMPARE(a.date, QStringLiteral("1997-05-21"));
    QCOMPARE(a.label, QStringLiteral("Parlophone"));
    QCOMPARE(a.format, QStringLiteral("CD"));
    QCOMPARE(a.trackCount, 6);
    QCOMPARE(b.country, QStringLiteral("US"));
    // A date of just a year is passed on as it came, not filled up with a month and day.
    QCOMPARE(b.date, QStringLiteral("1998"));
    QCOMPARE(b.label, QString());
    QCOMPARE(b.format, QStringLiteral("Enhanced CD"));
    // This is the count of the medium as released, 7, and it differs from the number of tracks
    // kept for the disc.
    QCOMPARE(b.trackCount, 7);
    // The disc has 6 tracks: the seventh of that medium is not the disc's.
    QCOMPARE(b.disc.tracks.size(), std::size_t(6));
    QCOMPARE(b.disc.album, QStringLiteral("Album 2"));
}

void TestMusicBrainz::lookup_data() {
    QTest::addColumn<std::vector<Answer>>("answers");
    QTest::addColumn<int>("discTracks");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<LookupResult::Status>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("titles");  // Found: the first release's track titles

    const QByteArray notFound = R"({"error":"Not Found","help":"For usage, please see: x"})";
    // Fuzzy: no medium lists this disc ID; the one with as many tracks as the disc is chosen.
    const QByteArray fuzzy =
        answer({release(3, QStringLiteral("DE"), QStringLiteral("2001"), QString(),
                        {medium(1, QStringLiteral("CD"), 4, kOtherDiscId),
                         medium(2, QStringLiteral("CD"), 3, kOtherDiscId)})});
    const QByteArray shortMedium =
        answer({release(4, QStringLiteral("DE"), QStringLiteral("2001"), QString(),
                        {medium(1, QStringLiteral("CD"), 2, kDiscId)})});
    const QByteArray noReleases = answer({});
    const auto found = LookupResult::Status::Found;
    const auto none = LookupResult::Status::NotFound;
    const auto failed = LookupResult::Status::Failed;
    const QString unknown = QStringLiteral("MusicBrainz does not know this disc.");
    const QString busy = QStringLiteral("MusicBrainz is busy right now. Try again later.");
    const QString unreadable = QStringLiteral("MusicBrainz sent an answer Velmora cannot read.");

    QTest::newRow("not found, then found by its TOC")
        << std::vector<Answer>{{404, notFound}, {200, fuzzy}} << 3 << 2 << found << QString()
        << QStringList{QStringLiteral("Song 2.1"), QStringLiteral("Song 2.2"),
                       QStringLiteral("Song 2.3")};
    QTest::newRow("not found either way") << std::vector<Answer>{{404, notFound}, {404, notFound}}
                                          << 3 << 2 << none << unknown << QStringList{};
    QTest::newRow("the TOC matches no release")
        << std::vector<Answer>{{404, notFound}, {200, noReleases}} << 3 << 2 << none << unknown
        << QStringList{};
    QTest::newRow("fewer tracks than the disc")
        << std::vector<Answer>{{200, shortMedium}} << 4 << 1 << found << QString()
        << QStringList{QStringLiteral("Song 1.1"), QStringLiteral("Song 1.2"), QString(),
                       QString()};
    QTest::newRow("busy") << std::vector<Answer>{{503, "busy"}} << 3 << 1 << failed << busy
                          << QStringList{};
    QTest::newRow("rate limited") << std::vector<Answer>{{429, "slow down"}} << 3 << 1 << failed
                                  << busy << QStringList{};
    QTest::newRow("server error") << std::vector<Answer>{{500, "oops"}} << 3 << 1 << failed
                                  << QStringLiteral(
                                         "MusicBrainz answered with an error (HTTP 500).")
                                  << QStringList{};
    QTest::newRow("garbage") << std::vector<Answer>{{200, "{\"releases\": [tru"}} << 3 << 1
                             << failed << unreadable << QStringList{};
    QTest::newRow("releases not a list") << std::vector<Answer>{{200, R"({"releases": "x"})"}} << 3
                                         << 1 << failed << unreadable << QStringList{};
    QTest::newRow("slow") << std::vector<Answer>{{200, {}, {}, true}} << 3 << 1 << failed
                          << QStringLiteral("MusicBrainz did not answer within 1 second.")
                          << QStringList{};
    QTest::newRow("answer too large")
        << std::vector<Answer>{{200, "{", {}, false, qint64(5) * 1024 * 1024}} << 3 << 1 << failed
        << QStringLiteral("MusicBrainz sent an answer too large to read.") << QStringList{};
    // Never silent for the 0.8 s the client waits, but never done either.
    QTest::newRow("trickling") << std::vector<Answer>{trickling(200)} << 3 << 1 << failed
                               << QStringLiteral(
                                      "MusicBrainz did not send its whole answer within 2 seconds.")
                               << QStringList{};
    const QString redirected =
        QStringLiteral("MusicBrainz redirected the request to %1, and Velmora did not follow it.");
    QTest::newRow("redirect to a file")
        << std::vector<Answer>{{302, {}, "file:///etc/passwd?x=1"}} << 3 << 1 << failed
        << redirected.arg(QStringLiteral("file:///etc/passwd")) << QStringList{};
    QTest::newRow("redirect to another kind of server")
        << std::vector<Answer>{{302, {}, "ftp://user:secret@mirror.example:2121/x"}} << 3 << 1
        << failed << redirected.arg(QStringLiteral("ftp://mirror.example:2121")) << QStringList{};
    QTest::newRow("redirect without an address")
        << std::vector<Answer>{{302}} << 3 << 1 << failed
        << QStringLiteral("MusicBrainz redirected the request, and Velmora did not follow it.")
        << QStringList{};
}

void TestMusicBrainz::lookup() {
    QFETCH(std::vector<Answer>, answers);
    QFETCH(int, discTracks);
    QFETCH(int, expectedRequests);
    QFETCH(QStringList, titles);
    QFETCH(QString, message);
    HttpServer server;
    server.answers = answers;
    auto c = client(server);
    QElapsedTimer clock;
    clock.start();
    const LookupResult result = lookupOnce(*c, kDiscId, discTracks);
    // Every answer, however slow, ends the lookup within a few seconds (generous: the
    // client's limits here are 0.8 s of silence and 2 s in all).
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QTEST(result.status, "status");
    QCOMPARE(result.message, naming(message, server));
    QCOMPARE(int(server.requests.size()), expectedRequests);
    if (expectedRequests == 2) {
        const std::vector<TocEntry> toc = tocOf(discTracks);
        QCOMPARE(server.requests[1].target, (QStringLiteral("/ws/2/discid/-?toc=") +
                                             musicBrainzToc(toc) + QLatin1Char('&') + kIncludes)
                                                .toUtf8());
    }
    if (result.status != LookupResult::Status::Found) {
        QVERIFY(result.releases.empty());
        return;
    }
    const DiscMetadata& disc = result.releases.at(0).disc;
    QStringList got;
    for (const TrackMetadata& t : disc.tracks)
        got << t.title;
    QCOMPARE(got, titles);
}

// A server that redirects to itself for ever: the client follows the few redirects it allows
// and stops, naming where it was sent.
void TestMusicBrainz::redirectsWithoutEnd() {
    HttpServer server;
    server.answers = {{302, {}, "/ws/2/discid/again"}};
    auto c = client(server);
    const LookupResult result = lookupOnce(*c, kDiscId, 3);
    QCOMPARE(result.status, LookupResult::Status::Failed);
    QCOMPARE(result.message,
             naming(QStringLiteral("MusicBrainz redirected the request to %server, and Velmora "
                                   "did not follow it."),
                    server));
    // The first request and five redirects; Qt sends a request again, on a new connection,
    // when the server's close overtook its answer, so now and then one comes twice.
    QVERIFY2(server.requests.size() >= 6 && server.requests.size() <= 12,
             qPrintable(QString::number(server.requests.size())));
    for (std::size_t i = 1; i < server.requests.size(); ++i)
        QCOMPARE(server.requests[i].target, QByteArray("/ws/2/discid/again"));
}

void TestMusicBrainz::unreachable() {
    quint16 port = 0;
    {
        // Listening for a moment yields a port that was free. The server is gone at the end of
        // this block, so a connection to that port is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    MusicBrainzClient c;
    c.setServer(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    const LookupResult result = lookupOnce(c, kDiscId, 3);
    QCOMPARE(result.status, LookupResult::Status::Failed);
    QVERIFY2(result.message.startsWith(QStringLiteral("Velmora cannot reach 127.0.0.1")),
             qPrintable(result.message));
}

// A cancelled lookup ends at once with Cancelled and nothing after; its connection is
// dropped. A client destroyed while it waits for the server returns without waiting.
void TestMusicBrainz::cancelAndDestroy() {
    HttpServer server;
    server.answers = {{200, {}, {}, true}};
    auto c = client(server);
    c->setTimeout(60000);
    c->setAnswerDeadline(60000);
    QSignalSpy spy(c.get(), &MusicBrainzClient::lookupFinished);
    c->lookup(kDiscId, tocOf(3));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), std::size_t(1), 20000);
    c->cancel();
    QCOMPARE(spy.size(), 1);
    const auto result = spy.at(0).at(0).value<LookupResult>();
    QCOMPARE(result.status, LookupResult::Status::Cancelled);
    QCOMPARE(result.message, QStringLiteral("Cancelled."));
    QTRY_VERIFY_WITH_TIMEOUT(server.sockets.at(0).isNull() ||
                                 server.sockets.at(0)->state() != QAbstractSocket::ConnectedState,
                             20000);
    QCOMPARE(spy.size(), 1);

    c->lookup(kDiscId, tocOf(3));
    c->fetchCover(mbid(1));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), std::size_t(3), 20000);
    c.reset();
}

// Every request the client makes, disc ID, TOC and cover alike, starts at least the minimum
// interval after the one before.
void TestMusicBrainz::requestsAreSpaced() {
    HttpServer server;
    // The 404 comes first to force the second lookup by TOC. The results are counted further down
    // but not read.
    server.answers = {{404, "{}"}, {200, answer({})}, {200, kPng}};
    auto c = client(server);
    constexpr int interval = 400;
    c->setMinimumInterval(interval);
    QSignalSpy lookups(c.get(), &MusicBrainzClient::lookupFinished);
    QSignalSpy covers(c.get(), &MusicBrainzClient::coverFinished);
    // Both calls are made before the event loop runs, so the cover is already queued when the 404
    // arrives.
    c->lookup(kDiscId, tocOf(3));
    c->fetchCover(mbid(1));
    QTRY_COMPARE_WITH_TIMEOUT(lookups.size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(covers.size(), 1, 20000);
    QCOMPARE(server.requests.size(), std::size_t(3));
    // In the order asked: the fuzzy lookup waits behind the cover asked before it was needed.
    QVERIFY(server.requests[0].target.startsWith("/ws/2/discid/" + kDiscId.toUtf8()));
    QVERIFY(server.requests[1].target.startsWith("/release/"));
    QVERIFY(server.requests[2].target.startsWith("/ws/2/discid/-?toc="));
    // The server sees them a little after the client sends them; the first one's connection
    // setup may take a few milliseconds more than the next one's.
    constexpr int transportSlack = 50;
    // Compares each request with the one before it: three requests give two gaps, and each must be
    // at least 400 - 50 = 350 ms.
    for (std::size_t i = 1; i < server.requests.size(); ++i)
        QVERIFY2(server.requests[i].atMs - server.requests[i - 1].atMs >= interval - transportSlack,
                 qPrintable(QStringLiteral("%1 ms apart")
                                .arg(server.requests[i].atMs - server.requests[i - 1].atMs)));
}

void TestMusicBrainz::cover_data() {
    QTest::addColumn<QString>("releaseId");
    QTest::addColumn<std::vector<Answer>>("answers");
    // The picture handed on: these bytes exactly when given, else any JPEG or PNG of `size`;
    // none when `size` is invalid.
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("expectedRequests");
    const QByteArray jpeg = picture({300, 300}, "JPEG");
    QVERIFY(jpeg.startsWith("\xFF\xD8\xFF"));
    const QByteArray largest = picture({kCoverLongSide, 800}, "PNG");
    const QByteArray garbage =
        QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(300, '\x5A') + kPng.mid(100);
    // A transparent 1 x 1 GIF, the kind of picture a web page spaces with.
    const QByteArray gif(
        "GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0!\xf9\x04\x01\0\0\0\0,"
        "\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;",
        43);
    const QString damaged = QStringLiteral("The Cover Art Archive sent a damaged picture.");
    QTest::newRow("png") << mbid(5) << std::vector<Answer>{{200, kPng}} << kPng << QSize(40, 30)
                         << QString() << 1;
    QTest::newRow("jpeg after a redirect")
        << mbid(5).toUpper() << std::vector<Answer>{{307, {}, "/images/big.jpg"}, {200, jpeg}}
        << jpeg << QSize(300, 300) << QString() << 2;
    QTest::newRow("as large as kept, as it is")
        << mbid(5) << std::vector<Answer>{{200, largest}} << largest << QSize(kCoverLongSide, 800)
        << QString() << 1;
    QTest::newRow("4000 x 3000, scaled down")
        << mbid(5) << std::vector<Answer>{{200, picture({4000, 3000}, "PNG")}} << QByteArray()
        << QSize(1200, 900) << QString() << 1;
    QTest::newRow("a gif, converted") << mbid(5) << std::vector<Answer>{{200, gif}} << QByteArray()
                                      << QSize(1, 1) << QString() << 1;
    QTest::newRow("png header, garbage after") << mbid(5) << std::vector<Answer>{{200, garbage}}
                                               << QByteArray() << QSize() << damaged << 1;
    QTest::newRow("cut short") << mbid(5) << std::vector<Answer>{{200, kPng.left(8)}}
                               << QByteArray() << QSize() << damaged << 1;
    QTest::newRow("decompression bomb")
        << mbid(5) << std::vector<Answer>{{200, pngClaiming(60000, 60000)}} << QByteArray()
        << QSize()
        << QStringLiteral(
               "The Cover Art Archive sent a picture too large to use (60000 x 60000 pixels).")
        << 1;
    QTest::newRow("not a picture")
        << mbid(5) << std::vector<Answer>{{200, "<html>hello</html>"}} << QByteArray() << QSize()
        << QStringLiteral("The Cover Art Archive sent something that is not a JPEG or PNG picture.")
        << 1;
    QTest::newRow("no cover") << mbid(5) << std::vector<Answer>{{404, "Not found"}} << QByteArray()
                              << QSize()
                              << QStringLiteral(
                                     "The Cover Art Archive has no front cover for this release.")
                              << 1;
    QTest::newRow("an ID that is no UUID")
        << QStringLiteral("../../ws/2/discid/x?") << std::vector<Answer>{{200, kPng}}
        << QByteArray() << QSize() << QStringLiteral("This release has no valid ID.") << 0;
    QTest::newRow("trickling")
        << mbid(5) << std::vector<Answer>{trickling(200)} << QByteArray() << QSize()
        << QStringLiteral("The Cover Art Archive did not send its whole answer within 2 seconds.")
        << 1;
    QTest::newRow("redirect to another kind of server")
        << mbid(5) << std::vector<Answer>{{302, {}, "ftp://mirror.example/front.jpg"}}
        << QByteArray() << QSize()
        << QStringLiteral(
               "The Cover Art Archive redirected the request to ftp://mirror.example, "
               "and Velmora did not follow it.")
        << 1;
}

void TestMusicBrainz::cover() {
    QFETCH(QString, releaseId);
    QFETCH(std::vector<Answer>, answers);
    QFETCH(QByteArray, image);
    QFETCH(QSize, size);
    QFETCH(int, expectedRequests);
    HttpServer server;
    server.answers = answers;
    auto c = client(server);
    QSignalSpy spy(c.get(), &MusicBrainzClient::coverFinished);
    QElapsedTimer clock;
    clock.start();
    c->fetchCover(releaseId);
    QVERIFY(spy.wait(20000));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    const QByteArray got = spy.at(0).at(0).toByteArray();
    QTEST(spy.at(0).at(1).toString(), "error");
    if (!size.isValid()) {
        QCOMPARE(got, QByteArray());
    } else if (!image.isEmpty()) {
        QCOMPARE(got, image);
    } else {
        QVERIFY(!coverMimeType(got).isEmpty());
        QCOMPARE(sizeOf(got), size);
    }
    QCOMPARE(int(server.requests.size()), expectedRequests);
    if (expectedRequests > 0)
        QCOMPARE(server.requests[0].target,
                 (QStringLiteral("/release/") + releaseId.toLower() + QStringLiteral("/front-500"))
                     .toUtf8());
    if (expectedRequests > 1)
        QCOMPARE(server.requests[1].target, QByteArray("/images/big.jpg"));
}

void TestMusicBrainz::coverAddress_data() {
    // As typed under General; "%server" stands for the test server's address.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");  // "%typed": the refusal naming what was typed
    const QString refused = QStringLiteral(
        "The Cover Art Archive address \"%typed\" is not a web address such as "
        "https://coverartarchive.org. It is set under General.");
    QTest::newRow("a mirror over http") << QStringLiteral("%server") << QString();
    QTest::newRow("spaces around") << QStringLiteral("  %server/ ") << QString();
    QTest::newRow("a mirror under a path") << QStringLiteral("%server/caa") << QString();
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/") << refused;
    QTest::newRow("a file") << QStringLiteral("file:///tmp/covers") << refused;
    QTest::newRow("words") << QStringLiteral("cover art dot org") << refused;
    QTest::newRow("no host") << QStringLiteral("https://") << refused;
    QTest::newRow("empty") << QString() << refused;
}

void TestMusicBrainz::coverAddress() {
    QFETCH(QString, typed);
    QFETCH(QString, error);
    HttpServer server;
    server.answers = {{200, kPng}};
    auto c = client(server);
    // Set through the public archive first: the typed address, not the test's, is what counts.
    c->setCoverServer(QUrl(kDefaultCoverArtServer));
    typed.replace(QStringLiteral("%server"), server.url().toString());
    c->setCoverAddress(typed);
    QSignalSpy spy(c.get(), &MusicBrainzClient::coverFinished);
    c->fetchCover(mbid(5));
    QVERIFY(spy.wait(20000));
    QCOMPARE(spy.at(0).at(1).toString(),
             QString(error).replace(QStringLiteral("%typed"), typed.trimmed()));
    if (error.isEmpty()) {
        QCOMPARE(spy.at(0).at(0).toByteArray(), kPng);
        QCOMPARE(server.requests.size(), std::size_t(1));
        const QByteArray under = typed.contains(QStringLiteral("/caa")) ? "/caa" : "";
        QCOMPARE(server.requests[0].target, under + "/release/" + mbid(5).toUtf8() + "/front-500");
    } else {
        QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray());
        QCOMPARE(server.requests.size(), std::size_t(0));
    }
    // The archive asked when nothing else is said is the public one, as before this setting.
    QCOMPARE(kDefaultCoverArtServer, QStringLiteral("https://coverartarchive.org"));
}

// Supplies main() with a QCoreApplication, which gives the event loop that sockets and spies need
// but opens no display. The moc file is included because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestMusicBrainz)
#include "tst_musicbrainz.moc"
