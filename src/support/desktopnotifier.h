#pragma once

// Tells the desktop that something the user waited for has ended, with a notification
// (org.freedesktop.Notifications on the session bus) that offers to open a folder. The rip
// job talks to the `DesktopNotifier` seam; tests put a recorder there.

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>

class QDBusPendingCallWatcher;

namespace velmora {

class MessageBoxes;

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows `summary` and `body`, with an "Open folder" action that opens `folder`. Returns
    // at once; a desktop that cannot show it shows nothing, and nothing is said of it.
    virtual void notify(const QString& summary, const QString& body, const QString& folder) = 0;
};

// Opens a folder or file with the desktop's own program; false when nothing took it.
using FolderOpener = std::function<bool(const QUrl&)>;
bool OpenWithDesktop(const QUrl& url);
// An opener that opens with `open` and, when nothing took the folder, says so in one of
// `boxes` naming the folder's path (the reason is otherwise only on standard error).
FolderOpener OpenOrTell(MessageBoxes& boxes, FolderOpener open = OpenWithDesktop);
// The desktop's program, and the program's own box when nothing took the folder: what a
// notification's "Open folder" does by default.
bool OpenWithDesktopOrTell(const QUrl& url);

// The desktop's notification service over D-Bus. The call is asynchronous: a bus with no
// service (or none at all) costs the window nothing. The service's ActionInvoked for one of
// this notifier's notifications opens its folder through the opener.
class DBusDesktopNotifier final : public QObject, public DesktopNotifier {
    Q_OBJECT

public:
    explicit DBusDesktopNotifier(FolderOpener opener = OpenWithDesktopOrTell,
                                 QObject* parent = nullptr);
    ~DBusDesktopNotifier() override;

    void notify(const QString& summary, const QString& body, const QString& folder) override;

    // The folders of the notifications the service has shown and not yet closed, by id.
    const std::map<quint32, QString>& shown() const { return m_folders; }
    // Calls sent that the bus has not yet answered.
    int callsInFlight() const { return m_inFlight; }

private slots:
    void onActionInvoked(quint32 id, const QString& actionKey);
    void onNotificationClosed(quint32 id, quint32 reason);

private:
    void listen();

    FolderOpener m_opener;
    std::map<quint32, QString> m_folders;
    bool m_listening = false;
    int m_inFlight = 0;
};

}  // namespace velmora
