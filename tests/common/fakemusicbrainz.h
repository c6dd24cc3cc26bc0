/*
 * Builds release descriptions as JSON and serves them through a small HTTP server that runs on the
 * test's own event loop, so replies go out only while that loop is running. Constructing the
 * server starts it; the test then hands url() to the client and chooses the replies through answer
 * or answerReleases. Bytes gather per connection until the request header is complete, after which
 * the address is recorded, answer is called and the connection is closed behind the reply.
 */
#pragma once

// A MusicBrainz web service of the test's own, on a local port: it answers disc ID lookups
// (ws/2 JSON, in the shape the real service gives) with the releases the test sets, and
// records every request. Nothing reaches the internet.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>

namespace velmora {

// One release as the service describes it, holding one medium: the looked-up disc.
struct FakeRelease {
    // Also the stem of the other ids: "r1" gives track "r1-t1", recording "r1-r1", "r1-artist" and
    // "r1-group". Releases with different ids therefore share none of these.
    QString id;
    QString title;
    QString artist;
    QString country;
    QString date;
    QString label;
    QString format = QStringLiteral("CD");
    // Their number sets the medium's track-count, and their order sets the positions, starting at
    // 1.
    QStringList trackTitles;
};

inline QJsonObject fakeReleaseJson(const FakeRelease& release, const QString& discId) {
    QJsonArray tracks;
    for (int i = 0; i < release.trackTitles.size(); ++i) {
        const QString n = QString::number(i + 1);
        // Each track claims the same length, 6000 milliseconds, whatever the disc in the test
        // holds.
        tracks.append(QJsonObject{
            {QStringLiteral("id"), release.id + QStringLiteral("-t") + n},
            {QStringLiteral("position"), i + 1},
            {QStringLiteral("number"), n},
            {QStringLiteral("title"), release.trackTitles[i]},
            {QStringLiteral("length"), 6000},
            {QStringLiteral("recording"),
             QJsonObject{{QStringLiteral("id"), release.id + QStringLiteral("-r") + n},
                         {QStringLiteral("title"), release.trackTitles[i]}}},
        });
    }
    const QJsonArray credit{QJsonObject{
        {QStringLiteral("name"), release.artist},
        {QStringLiteral("joinphrase"), QString()},
        {QStringLiteral("artist"),
         QJsonObject{{QStringLiteral("id"), release.id + QStringLiteral("-artist")},
                     {QStringLiteral("name"), release.artist},
                     {QStringLiteral("sort-name"), release.artist}}},
    }};
    QJsonArray labels;
    // A release without a label keeps the label-info key, but with an empty array.
    if (!release.label.isEmpty()) {
        labels.append(QJsonObject{
            {QStringLiteral("catalog-number"), QStringLiteral("CAT 1")},
            {QStringLiteral("label"), QJsonObject{{QStringLiteral("id"), QStringLiteral("lbl")},
                                                  {QStringLiteral("name"), release.label}}},
        });
    }
    // The medium lists discId among its discs, which lets a client find the medium that matches
    // the disc it looked up.
    return QJsonObject{
        {QStringLiteral("id"), release.id},
        {QStringLiteral("title"), release.title},
        {QStringLiteral("status"), QStringLiteral("Official")},
        {QStringLiteral("date"), release.date},
        {QStringLiteral("country"), release.country},
        {QStringLiteral("artist-credit"), credit},
        {QStringLiteral("label-info"), labels},
        {QStringLiteral("release-group"),
         QJsonObject{{QStringLiteral("id"), release.id + QStringLiteral("-group")},
                     {QStringLiteral("primary-type"), QStringLiteral("Album")}}},
        {QStringLiteral("media"),
         QJsonArray{QJsonObject{
             {QStringLiteral("position"), 1},
             {QStringLiteral("format"), release.format},
             {QStringLiteral("track-count"), int(release.trackTitles.size())},
             {QStringLiteral("track-offset"), 0},
             {QStringLiteral("discs"), QJsonArray{QJsonObject{{QStringLiteral("id"), discId}}}},
             {QStringLiteral("tracks"), tracks},
         }}},
    };
}

// A QObject so that it can own the sockets and be the context of the connections; it needs no
// Q_OBJECT, having no signals or slots of its own.
class FakeMusicBrainz : public QObject {
public:
    // An aggregate: Reply{404, body} leaves hold false and the type JSON.
    struct Reply {
        int status = 200;
        QByteArray body;
        bool hold = false;  // never answer (a lookup to cancel)
        QByteArray type = "application/json";
    };
    // Answers every request; the default says the disc is not known.
    std::function<Reply(const QUrl& url)> answer = [](const QUrl&) {
        return Reply{404, QByteArrayLiteral("{\"error\":\"Not Found\",\"help\":\"\"}")};
    };
    // In the order the requests were completed, including those answered with an error or held.
    QList<QUrl> requests;

    FakeMusicBrainz() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // More than one connection may be waiting when the signal is handled, so the loop
            // takes them until none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Sockets live as long as this object, so a pointer used as a key in m_received is
                // not reused by a later connection.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        // With no port given, the system picks a free one; url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }

    // The disc ID lookup's answer: these releases hold the disc `discId`.
    void answerReleases(const QString& discId, const std::vector<FakeRelease>& releases) {
        // Captured by value, because the lambda runs long after the caller's arguments may be
        // gone.
        answer = [discId, releases](const QUrl& url) {
            // Only the path's start is compared; the query and the id after the prefix do not
            // affect the reply.
            if (!url.path().startsWith(QStringLiteral("/ws/2/discid/")))
                return Reply{404, QByteArrayLiteral("{\"error\":\"Not Found\"}")};
            QJsonArray list;
            for (const FakeRelease& release : releases)
                list.append(fakeReleaseJson(release, discId));
            const QJsonObject body{{QStringLiteral("id"), discId},
                                   {QStringLiteral("releases"), list}};
            return Reply{200, QJsonDocument(body).toJson(QJsonDocument::Compact)};
        };
    }

private:
    void serve(QTcpSocket* socket) {
        QByteArray& got = m_received[socket];
        got += socket->readAll();
        // The header may arrive in pieces; until its closing blank line is there, the bytes wait
        // for the next readyRead.
        if (!got.contains("\r\n\r\n"))
            return;
        // For "GET /ws/2/discid/abc HTTP/1.1" the second word is the path; value(1) gives an empty
        // one if it is missing.
        const QList<QByteArray> words = got.left(got.indexOf("\r\n")).split(' ');
        got.clear();
        const QUrl asked = url().resolved(QUrl(QString::fromLatin1(words.value(1))));
        requests.append(asked);
        const Reply reply = answer(asked);
        // The request is already recorded, so a test can wait for it and then cancel; the socket
        // stays open and silent.
        if (reply.hold)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) +
                              (reply.status == 200 ? " OK" : " Error") +
                              "\r\nContent-Type: " + reply.type +
                              "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                              "\r\nConnection: close\r\n\r\n" + reply.body;
        socket->write(response);
        // Closes only after the bytes still waiting have been written, so the reply is not cut
        // short.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Unfinished request bytes, kept apart per connection so that overlapping requests do not mix.
    QHash<QTcpSocket*, QByteArray> m_received;
};

}  // namespace velmora
