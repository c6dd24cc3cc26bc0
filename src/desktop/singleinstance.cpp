#include "singleinstance.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

#include <algorithm>

namespace velmora {

namespace {

constexpr char kMagic[] = "VLMR";
constexpr qsizetype kMagicSize = 4;
constexpr qsizetype kHeaderSize = kMagicSize + 1 + 4;
constexpr char kTaken = 1;
constexpr char kRefused = 0;

}  // namespace

QString InstanceSocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/velmora-") + QString::number(::getuid());
}

QByteArray EncodeHandOver(const QString& argument) {
    const QByteArray utf8 = argument.toUtf8();
    QByteArray message(kMagic, kMagicSize);
    message.append(char(kHandOverVersion));
    char length[4];
    qToBigEndian(quint32(utf8.size()), length);
    message.append(length, 4);
    message.append(utf8);
    return message;
}

HandOverParse ParseHandOver(const QByteArray& received, QString* argument) {
    // Each part is checked as soon as it has come, so a peer sending something else is
    // turned away without waiting for more.
    const qsizetype magic = std::min(received.size(), kMagicSize);
    if (received.left(magic) != QByteArray(kMagic, magic))
        return HandOverParse::Invalid;
    if (received.size() > kMagicSize && quint8(received.at(kMagicSize)) != kHandOverVersion)
        return HandOverParse::Invalid;
    if (received.size() < kHeaderSize)
        return HandOverParse::Incomplete;
    const quint32 length = qFromBigEndian<quint32>(received.constData() + kMagicSize + 1);
    if (length > quint32(kMaxHandOverArgument))
        return HandOverParse::Invalid;
    if (received.size() < kHeaderSize + qsizetype(length))
        return HandOverParse::Incomplete;
    if (received.size() > kHeaderSize + qsizetype(length))
        return HandOverParse::Invalid;
    const QByteArray utf8 = received.mid(kHeaderSize);
    QString text = QString::fromUtf8(utf8);
    // Bytes that are not UTF-8 turn into replacement characters; such a name names nothing.
    if (text.toUtf8() != utf8 || utf8.contains('\0'))
        return HandOverParse::Invalid;
    *argument = text;
    return HandOverParse::Complete;
}

HandOverResult HandOverToRunningInstance(const QString& socketPath, const QString& argument,
                                         int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return socket.error() == QLocalSocket::SocketTimeoutError ? HandOverResult::NoAnswer
                                                                  : HandOverResult::NoInstance;
    socket.write(EncodeHandOver(argument));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return HandOverResult::NoAnswer;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return HandOverResult::NoAnswer;
    }
    char answer = kRefused;
    socket.getChar(&answer);
    return answer == kTaken ? HandOverResult::Delivered : HandOverResult::NoAnswer;
}

InstanceServer::InstanceServer(QObject* parent)
    : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() {
    m_server->close();
}

bool InstanceServer::listen(const QString& socketPath) {
    // A socket somebody answers at belongs to a living Velmora, and listening would take its
    // name over (a listen with access options moves its socket into place over whatever is
    // there). One nobody answers at is what a Velmora that crashed left behind: it goes.
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return false;
    }
    QLocalServer::removeServer(socketPath);
    return m_server->listen(socketPath);
}

void InstanceServer::accept() {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        m_received.insert(peer, {});
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readFrom(peer); });
        connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
            m_received.remove(peer);
            peer->deleteLater();
        });
        // A peer that says nothing is not waited for.
        QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
        readFrom(peer);
    }
}

void InstanceServer::readFrom(QLocalSocket* peer) {
    auto found = m_received.find(peer);
    if (found == m_received.end())
        return;
    // Never more than a whole message is taken in.
    found->append(peer->read(kHeaderSize + kMaxHandOverArgument + 1 - found->size()));
    QString argument;
    const HandOverParse parsed = ParseHandOver(*found, &argument);
    if (parsed == HandOverParse::Incomplete)
        return;
    m_received.erase(found);
    peer->putChar(parsed == HandOverParse::Complete ? kTaken : kRefused);
    peer->flush();
    peer->disconnectFromServer();
    if (parsed == HandOverParse::Complete)
        Q_EMIT handedOver(argument);
}

}  // namespace velmora
