#pragma once

// One Velmora per user: the first start listens on a local socket in the user's runtime
// folder; a later start hands its drive argument over and ends, and the first raises its
// window and selects that drive.
//
// The message: "VLMR", a version byte (1), the argument's length as four bytes, most
// significant first, then the argument in UTF-8 (empty: only raise the window). The first
// instance answers one byte, 1 when it took the message, 0 when it did not.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace velmora {

// "<runtime folder>/velmora-<uid>".
QString InstanceSocketPath();

inline constexpr quint8 kHandOverVersion = 1;
// A message larger than this is refused unread: no path is that long.
inline constexpr qsizetype kMaxHandOverArgument = 8192;

QByteArray EncodeHandOver(const QString& argument);

enum class HandOverParse { Incomplete, Complete, Invalid };
// Reads a message from what has come so far; *argument is set once it is Complete.
HandOverParse ParseHandOver(const QByteArray& received, QString* argument);

enum class HandOverResult {
    Delivered,   // a running Velmora took the argument
    NoInstance,  // none listens (no socket, or one left by a program that has gone)
    NoAnswer,    // one listens but did not take it in time
};
// Hands `argument` to a Velmora listening at `socketPath`, waiting at most `timeoutMs` in
// all. Needs no event loop; made for the start of the process.
HandOverResult HandOverToRunningInstance(const QString& socketPath, const QString& argument,
                                         int timeoutMs = 5000);

// The first instance's side. Each peer gets `kPeerTimeoutMs` to send a whole message.
class InstanceServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kPeerTimeoutMs = 5000;

    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens at `socketPath`, only for this user. A socket left there by a Velmora that has
    // gone is taken over; one another Velmora listens at is not, and false is returned.
    bool listen(const QString& socketPath);

Q_SIGNALS:
    // A later start handed over `argument`, as it gave it (checked by the receiver).
    void handedOver(const QString& argument);

private:
    void accept();
    void readFrom(QLocalSocket* peer);

    QLocalServer* m_server;
    QHash<QLocalSocket*, QByteArray> m_received;
};

}  // namespace velmora
