// The desktop notification at the end of a rip, against a stand-in notification service on
// the test's own session bus (scripts/with-test-services starts a private one): what the call
// carries, the "Open folder" action, and a bus without the service.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>

#include "desktopnotifier.h"

using namespace velmora;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// What a notification service is to its callers: Notify, and the two signals. It records
// every call, on a connection of its own, as a service in another process would.
class StandInService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Call> calls;
    uint nextId = 41;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        calls.push_back({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
        return ++nextId;
    }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);
};

}  // namespace

class TestDesktopNotifier : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noServiceNoHang();
    void theCall();
    void actions_data();
    void actions();

private:
    // Puts the stand-in on the bus; false (the test skipped) when there is no session bus.
    bool startService();

    std::unique_ptr<StandInService> m_service;
    std::unique_ptr<QDBusConnection> m_connection;
    QList<QUrl> m_opened;
};

void TestDesktopNotifier::init() {
    m_opened.clear();
}

void TestDesktopNotifier::cleanup() {
    if (m_connection) {
        m_connection->unregisterObject(kPath);
        m_connection->unregisterService(kService);
        QDBusConnection::disconnectFromBus(m_connection->name());
        m_connection.reset();
    }
    m_service.reset();
}

bool TestDesktopNotifier::startService() {
    m_connection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in")));
    if (!m_connection->isConnected())
        return false;
    m_service = std::make_unique<StandInService>();
    return m_connection->registerObject(
               kPath, m_service.get(),
               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           m_connection->registerService(kService);
}

// No service on the bus, or no bus at all: the call returns at once, the answer (an error)
// comes and goes, and nothing is opened or said.
void TestDesktopNotifier::noServiceNoHang() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()->isServiceRegistered(kService))
        QSKIP("a notification service is on this bus (run under scripts/with-test-services)");
    DBusDesktopNotifier notifier([this](const QUrl& url) { return m_opened << url, true; });
    notifier.notify(QStringLiteral("Ripping Completed"), QStringLiteral("2 tracks ripped to /x"),
                    QStringLiteral("/x"));
    QTRY_COMPARE(notifier.callsInFlight(), 0);
    QVERIFY(notifier.shown().empty());
    QVERIFY(m_opened.isEmpty());
}

void TestDesktopNotifier::theCall() {
    if (!startService())
        QSKIP("no session bus (run under scripts/with-test-services)");
    DBusDesktopNotifier notifier([this](const QUrl& url) { return m_opened << url, true; });
    // A folder's name is shown as it is, never taken for the service's markup.
    const QString folder = QStringLiteral("/music/Ripped <b>Rock & Roll</b>");
    notifier.notify(QStringLiteral("Ripping Completed"),
                    QStringLiteral("3 tracks ripped to ") + folder, folder);
    QTRY_COMPARE(notifier.callsInFlight(), 0);
    // Tests run side by side on one bus: another program's rip may notify the stand-in too.
    const auto ours = std::find_if(m_service->calls.begin(), m_service->calls.end(),
                                   [](const StandInService::Call& call) {
                                       return call.body.contains(QLatin1String("Rock &amp;"));
                                   });
    QVERIFY(ours != m_service->calls.end());
    const StandInService::Call& call = *ours;
    QCOMPARE(call.appName, QStringLiteral("Velmora"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QStringLiteral("velmora"));
    QCOMPARE(call.summary, QStringLiteral("Ripping Completed"));
    QCOMPARE(call.body,
             QStringLiteral("3 tracks ripped to /music/Ripped &lt;b&gt;Rock &amp; Roll&lt;/b&gt;"));
    QCOMPARE(call.actions, QStringList({QStringLiteral("default"), QStringLiteral("Open folder"),
                                        QStringLiteral("open"), QStringLiteral("Open folder")}));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.velmora.Velmora"));
    QCOMPARE(call.timeout, -1);
    QCOMPARE(notifier.shown().size(), 1u);
    QCOMPARE(notifier.shown().begin()->second, folder);
    QVERIFY(m_opened.isEmpty());  // nothing opens until the user asks
}

void TestDesktopNotifier::actions_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ours");    // the signal names our notification's id
    QTest::addColumn<bool>("closed");  // the service closed it before the action came
    QTest::addColumn<bool>("opens");
    QTest::newRow("the notification clicked") << QStringLiteral("default") << true << false << true;
    QTest::newRow("its Open folder") << QStringLiteral("open") << true << false << true;
    QTest::newRow("an action it does not have")
        << QStringLiteral("reply") << true << false << false;
    QTest::newRow("another program's notification")
        << QStringLiteral("default") << false << false << false;
    QTest::newRow("closed before") << QStringLiteral("default") << true << true << false;
}

void TestDesktopNotifier::actions() {
    QFETCH(QString, key);
    QFETCH(bool, ours);
    QFETCH(bool, closed);
    QFETCH(bool, opens);
    if (!startService())
        QSKIP("no session bus (run under scripts/with-test-services)");
    DBusDesktopNotifier notifier([this](const QUrl& url) { return m_opened << url, true; });
    const QString first = QStringLiteral("/music/First");
    const QString second = QStringLiteral("/music/Second");
    notifier.notify(QStringLiteral("Ripping Completed"), QStringLiteral("1 track ripped"), first);
    notifier.notify(QStringLiteral("Ripping Completed"), QStringLiteral("1 track ripped"), second);
    QTRY_COMPARE(notifier.shown().size(), 2u);
    const uint firstId = notifier.shown().begin()->first;
    const uint secondId = std::next(notifier.shown().begin())->first;

    if (closed)
        emit m_service->NotificationClosed(firstId, 2);
    emit m_service->ActionInvoked(ours ? firstId : secondId + 100, key);
    // Signals arrive in order: once the second notification's click has opened its folder,
    // the signal before it has been dealt with.
    emit m_service->ActionInvoked(secondId, QStringLiteral("default"));
    QTRY_VERIFY(m_opened.contains(QUrl::fromLocalFile(second)));
    QCOMPARE(m_opened.contains(QUrl::fromLocalFile(first)), opens);
    QCOMPARE(m_opened.size(), opens ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
