#include "desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QVariantMap>

#include "messageboxes.h"

namespace velmora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Long enough for any service that is there to answer; the call never holds the window, so
// this only bounds how long an unanswered call is kept.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

bool OpenWithDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

FolderOpener OpenOrTell(MessageBoxes& boxes, FolderOpener open) {
    return [&boxes, open = std::move(open)](const QUrl& url) {
        return OpenFolderOrTell(boxes, url.toLocalFile(), [&open](const QString& folder) {
            return open && open(QUrl::fromLocalFile(folder));
        });
    };
}

bool OpenWithDesktopOrTell(const QUrl& url) {
    // The notification comes when the rip window is gone: a box of its own, on the screen.
    QtMessageBoxes boxes;
    return OpenOrTell(boxes)(url);
}

DBusDesktopNotifier::DBusDesktopNotifier(FolderOpener opener, QObject* parent)
    : QObject(parent), m_opener(std::move(opener)) {}

DBusDesktopNotifier::~DBusDesktopNotifier() = default;

void DBusDesktopNotifier::listen() {
    if (m_listening)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Any sender: the service's unique name changes when it restarts, and the ids we keep
    // tell our notifications from others'.
    const bool action = bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"),
                                    this, SLOT(onActionInvoked(quint32, QString)));
    const bool closed =
        bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(quint32, quint32)));
    m_listening = action && closed;
}

void DBusDesktopNotifier::notify(const QString& summary, const QString& body,
                                 const QString& folder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;  // no session bus: a desktop without notifications
    listen();
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QString openFolder = QStringLiteral("Open folder");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.velmora.Velmora"));
    // The body may be read as markup by the service: a folder named "<b>" is shown as it is.
    call << QStringLiteral("Velmora") << quint32(0) << QStringLiteral("velmora") << summary
         << body.toHtmlEscaped()
         << QStringList{QStringLiteral("default"), openFolder, QStringLiteral("open"), openFolder}
         << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    ++m_inFlight;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, folder](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                --m_inFlight;
                const QDBusPendingReply<quint32> reply = *finished;
                // No service, or one that refused: nothing to say to the user.
                if (reply.isError())
                    return;
                m_folders[reply.value()] = folder;
            });
}

void DBusDesktopNotifier::onActionInvoked(quint32 id, const QString& actionKey) {
    const auto shown = m_folders.find(id);
    if (shown == m_folders.end())
        return;  // another program's notification
    if (actionKey != QLatin1String("default") && actionKey != QLatin1String("open"))
        return;
    if (m_opener)
        m_opener(QUrl::fromLocalFile(shown->second));
}

void DBusDesktopNotifier::onNotificationClosed(quint32 id, quint32 /*reason*/) {
    m_folders.erase(id);
}

}  // namespace velmora
