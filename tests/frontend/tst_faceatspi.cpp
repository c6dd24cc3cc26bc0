// What a screen reader on the desktop sees of the face: the AT-SPI tree, read from a real
// registry over D-Bus as a reader reads it. The test starts a session bus of its own and the
// accessibility bus launcher on it (which brings up the registry), then the face in a window
// of its own (this program run again with --face, on the X display, with Qt's bridge to
// AT-SPI switched on). Skipped where at-spi2-core, dbus-daemon or an X display is missing.

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <cstdio>

#include "facescene.h"
#include "movieplayer.h"
#include "sanitizedchild.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

const char kFaceArgument[] = "--face";
const auto kFaceName = u"velmora-face-under-test"_s;

// AT-SPI's numbers for the states the test reads (AtspiStateType).
constexpr uint kStateEnabled = 8;
constexpr uint kStateSensitive = 24;
constexpr uint kStateShowing = 25;

const auto kAccessible = u"org.a11y.atspi.Accessible"_s;
const auto kAction = u"org.a11y.atspi.Action"_s;

struct Node {
    QString bus;
    QString path;
};

struct Button {
    Node node;
    QString role;
    quint64 states = 0;
    bool has(uint state) const { return (states >> state) & 1U; }
};

// The face alone in a window, as the program shows it; each command it sends goes to
// standard output, where the test reads it.
int RunFace(int argc, char* argv[]) {
    // As the program starts: an application object for the command line comes and goes first.
    { QCoreApplication early(argc, argv); }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(kFaceName);
    QWidget window;
    window.resize(700, 603);
    auto* flash = new MoviePlayer(&window);
    flash->resize(700, 603);
    for (const char* name : {"PlayEnabled", "PreviousEnabled", "NextEnabled", "BeginEnabled",
                             "StopEnabled", "PauseEnabled"})
        flash->SetVariable(u"_root."_s + QLatin1String(name), u"1"_s);
    flash->SetVariable(u"_root.EndEnabled"_s, u"0"_s);
    flash->SetVariable(u"_root.ChangeStatus"_s, u"1"_s);
    QObject::connect(flash, &MoviePlayer::FSCommand, [flash](const QString& command) {
        std::printf("command: %s\n", qPrintable(command));
        std::fflush(stdout);
        // As the program answers a lock: the padlock shows it, and (here, to have one key
        // change its availability) Play is made unavailable.
        if (command == u"IDC_FS_lock"_s) {
            flash->SetVariable(u"_root.lock"_s, u"1"_s);
            flash->SetVariable(u"_root.lockFlag"_s, u"1"_s);
            flash->SetVariable(u"_root.PlayEnabled"_s, u"0"_s);
            flash->SetVariable(u"_root.ChangeStatus"_s, u"1"_s);
        }
    });
    flash->LoadMovie(0, QStringLiteral(VELMORA_DATA_DIR "/Main.qml"));
    if (flash->status() != QQuickWidget::Ready)
        return 2;
    window.show();
    return app.exec();
}

QString Launcher() {
    for (const QString& path :
         {u"/usr/libexec/at-spi-bus-launcher"_s, u"/usr/lib/at-spi2-core/at-spi-bus-launcher"_s,
          u"/usr/lib/at-spi2/at-spi-bus-launcher"_s}) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QStandardPaths::findExecutable(u"at-spi-bus-launcher"_s);
}

void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

}  // namespace

class TestFaceAtSpi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void eachKeyIsAPushButtonOfTheApplication_data();
    void eachKeyIsAPushButtonOfTheApplication();
    void aKeyPressedThroughItsActionSendsItsCommand();
    void theReaderHearsWhatChangesOnTheFace();

public slots:
    // An event the bridge sent on the accessibility bus.
    void heard(const QDBusMessage& event);

private:
    // Whether the object at `path` sent `member` (of org.a11y.atspi.Event.`kind`) with
    // `detail` and the first number `detail1`.
    bool wasHeard(const QString& path, const QString& kind, const QString& member,
                  const QString& detail, int detail1) const;
    int press(const Node& node, const QString& action) const;
    QDBusMessage call(const Node& node, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const;
    QList<Node> children(const Node& node) const;
    QString name(const Node& node) const;
    // Every push button, by name, under `node`.
    void collect(const Node& node, QHash<QString, Button>& buttons, int depth) const;
    // The face's application in the registry, once it is there.
    std::optional<Node> application() const;

    QTemporaryDir m_dir;
    QProcess m_session;
    QProcess m_launcher;
    QProcess m_face;
    QString m_a11yAddress;
    QHash<QString, Button> m_buttons;
    struct Event {
        QString path;
        QString interface;
        QString member;
        QString detail;
        int detail1 = 0;
    };
    QList<Event> m_heard;
};

void TestFaceAtSpi::heard(const QDBusMessage& event) {
    const QVariantList arguments = event.arguments();
    m_heard << Event{event.path(), event.interface(), event.member(), arguments.value(0).toString(),
                     arguments.value(1).toInt()};
}

bool TestFaceAtSpi::wasHeard(const QString& path, const QString& kind, const QString& member,
                             const QString& detail, int detail1) const {
    const QString interface = u"org.a11y.atspi.Event."_s + kind;
    return std::any_of(m_heard.begin(), m_heard.end(), [&](const Event& each) {
        return each.path == path && each.interface == interface && each.member == member &&
               each.detail == detail && each.detail1 == detail1;
    });
}

// The index of the action named `action` of the object, or -1.
int TestFaceAtSpi::press(const Node& node, const QString& action) const {
    const QDBusMessage actions = call(node, kAction, u"GetActions"_s);
    if (actions.type() != QDBusMessage::ReplyMessage || actions.arguments().isEmpty())
        return -1;
    int found = -1;
    const QDBusArgument list = actions.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    for (int index = 0; !list.atEnd(); ++index) {
        QString actionName;
        QString description;
        QString keys;
        list.beginStructure();
        list >> actionName >> description >> keys;
        list.endStructure();
        if (found < 0 && actionName == action)
            found = index;
    }
    list.endArray();
    return found;
}

QDBusMessage TestFaceAtSpi::call(const Node& node, const QString& interface, const QString& method,
                                 const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(node.bus, node.path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection(u"faceatspi-a11y"_s).call(message, QDBus::Block, 10000);
}

QList<Node> TestFaceAtSpi::children(const Node& node) const {
    const QDBusMessage reply = call(node, kAccessible, u"GetChildren"_s);
    QList<Node> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString bus;
        QDBusObjectPath path;
        list.beginStructure();
        list >> bus >> path;
        list.endStructure();
        found << Node{bus, path.path()};
    }
    list.endArray();
    return found;
}

QString TestFaceAtSpi::name(const Node& node) const {
    const QDBusMessage reply =
        call(node, u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {kAccessible, u"Name"_s});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

void TestFaceAtSpi::collect(const Node& node, QHash<QString, Button>& buttons, int depth) const {
    if (depth > 12)
        return;
    for (const Node& child : children(node)) {
        const QDBusMessage role = call(child, kAccessible, u"GetRoleName"_s);
        const QString roleName =
            role.arguments().isEmpty() ? QString() : role.arguments().at(0).toString();
        if (roleName == u"push button"_s) {
            Button button{child, roleName, 0};
            const QDBusMessage state = call(child, kAccessible, u"GetState"_s);
            if (!state.arguments().isEmpty()) {
                const QList<uint> words = qdbus_cast<QList<uint>>(state.arguments().at(0));
                for (qsizetype i = 0; i < words.size() && i < 2; ++i)
                    button.states |= quint64(words.at(i)) << (32 * i);
            }
            buttons.insert(name(child), button);
        }
        collect(child, buttons, depth + 1);
    }
}

std::optional<Node> TestFaceAtSpi::application() const {
    const Node desktop{u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s};
    for (const Node& app : children(desktop)) {
        if (name(app) == kFaceName)
            return app;
    }
    return std::nullopt;
}

void TestFaceAtSpi::initTestCase() {
    const QString launcher = Launcher();
    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (launcher.isEmpty() || daemon.isEmpty())
        QSKIP("no AT-SPI registry here: at-spi2-core and dbus-daemon are needed");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("Qt's AT-SPI bridge needs an X display");
    QVERIFY(m_dir.isValid());

    // A session bus of the test's own, so the accessibility bus and its registry serve this
    // test alone.
    const QString sessionAddress = u"unix:path="_s + m_dir.filePath(u"session.sock"_s);
    m_session.start(daemon, {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s,
                             u"--address="_s + sessionAddress, u"--print-address=1"_s});
    QVERIFY2(m_session.waitForStarted(10000), qPrintable(m_session.errorString()));
    QVERIFY(m_session.waitForReadyRead(10000));
    const QDBusConnection session = QDBusConnection::connectToBus(
        QString::fromUtf8(m_session.readLine().trimmed()), u"faceatspi-session"_s);
    QVERIFY(session.isConnected());

    // The launcher keeps its socket under XDG_RUNTIME_DIR, here the test's folder. Without a
    // display it cannot publish its bus on the X display, where programs of other tests on
    // the same display would find it.
    QDir(m_dir.path()).mkdir(u"runtime"_s);
    QFile::setPermissions(m_dir.filePath(u"runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment launcherEnvironment = QProcessEnvironment::systemEnvironment();
    launcherEnvironment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionAddress);
    launcherEnvironment.insert(u"XDG_RUNTIME_DIR"_s, m_dir.filePath(u"runtime"_s));
    launcherEnvironment.remove(u"DISPLAY"_s);
    launcherEnvironment.remove(u"WAYLAND_DISPLAY"_s);
    m_launcher.setProcessEnvironment(launcherEnvironment);
    m_launcher.setStandardOutputFile(QProcess::nullDevice());
    m_launcher.setStandardErrorFile(m_dir.filePath(u"launcher.log"_s));
    m_launcher.start(launcher, {u"--launch-immediately"_s});
    QVERIFY2(m_launcher.waitForStarted(10000), qPrintable(m_launcher.errorString()));

    QElapsedTimer waited;
    waited.start();
    while (m_a11yAddress.isEmpty() && !waited.hasExpired(20000)) {
        const QDBusMessage reply =
            QDBusConnection(u"faceatspi-session"_s)
                .call(QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                     u"org.a11y.Bus"_s, u"GetAddress"_s),
                      QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            m_a11yAddress = reply.arguments().at(0).toString();
        else
            QThread::msleep(100);
    }
    if (m_a11yAddress.isEmpty())
        QSKIP("the accessibility bus launcher did not answer");
    QDBusConnection a11y = QDBusConnection::connectToBus(m_a11yAddress, u"faceatspi-a11y"_s);
    QVERIFY(a11y.isConnected());
    // A reader's listening, told to the registry before the face starts: Qt's bridge sends
    // only the events someone listens for.
    for (const char* kind : {"Focus", "Object"})
        QVERIFY(a11y.connect(QString(), QString(), u"org.a11y.atspi.Event."_s + QLatin1String(kind),
                             QString(), this, SLOT(heard(QDBusMessage))));
    for (const char* event : {"focus:", "object:state-changed:", "object:property-change:"}) {
        const QDBusMessage registered =
            call({u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/registry"_s},
                 u"org.a11y.atspi.Registry"_s, u"RegisterEvent"_s, {QLatin1String(event)});
        QVERIFY2(registered.type() == QDBusMessage::ReplyMessage,
                 qPrintable(registered.errorMessage()));
    }

    QProcessEnvironment faceEnvironment = QProcessEnvironment::systemEnvironment();
    faceEnvironment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionAddress);
    faceEnvironment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    faceEnvironment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // The window is ended by a signal, so no leak check would read whole stacks.
    RelaxSanitizersForX(faceEnvironment, ChildStacks::Quick);
    QDir(m_dir.path()).mkdir(u"face-runtime"_s);
    QFile::setPermissions(m_dir.filePath(u"face-runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    faceEnvironment.insert(u"XDG_RUNTIME_DIR"_s, m_dir.filePath(u"face-runtime"_s));
    m_face.setProcessEnvironment(faceEnvironment);
    m_face.setProcessChannelMode(QProcess::SeparateChannels);
    m_face.setStandardErrorFile(m_dir.filePath(u"face.log"_s));
    m_face.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kFaceArgument)});
    QVERIFY2(m_face.waitForStarted(10000), qPrintable(m_face.errorString()));

    // The face registers once its window is up; its keys are there once the scene is.
    waited.restart();
    while (m_buttons.size() < 21 && !waited.hasExpired(30000) &&
           m_face.state() == QProcess::Running) {
        m_buttons.clear();
        if (const std::optional<Node> app = application())
            collect(*app, m_buttons, 0);
        if (m_buttons.size() < 21)
            QThread::msleep(200);
    }
    if (m_buttons.size() < 21) {
        QFile log(m_dir.filePath(u"face.log"_s));
        if (log.open(QIODevice::ReadOnly))
            qWarning("the face window said: %s", log.readAll().left(4000).constData());
    }
    QVERIFY2(m_face.state() == QProcess::Running, "the face window ended");
}

void TestFaceAtSpi::cleanupTestCase() {
    Stop(m_face);
    Stop(m_launcher);
    Stop(m_session);
}

void TestFaceAtSpi::eachKeyIsAPushButtonOfTheApplication_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    // The face was told there is no last track to go to.
    for (const char* key : kFaceKeyNames) {
        const bool last = QLatin1String(key) == QLatin1String("Last track");
        QTest::newRow(last ? "Last track, unavailable" : key) << QString::fromLatin1(key) << !last;
    }
}

void TestFaceAtSpi::eachKeyIsAPushButtonOfTheApplication() {
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    QVERIFY2(m_buttons.contains(name), qPrintable(QStringList(m_buttons.keys()).join(u", ")));
    const Button& button = m_buttons.value(name);
    QCOMPARE(button.role, u"push button"_s);
    QCOMPARE(button.has(kStateEnabled), enabled);
    QCOMPARE(button.has(kStateSensitive), enabled);
    QVERIFY(button.has(kStateShowing));
}

void TestFaceAtSpi::aKeyPressedThroughItsActionSendsItsCommand() {
    QVERIFY(m_buttons.contains(u"Help"_s));
    const Node help = m_buttons.value(u"Help"_s).node;
    const int index = press(help, u"Press"_s);
    QVERIFY(index >= 0);
    QCOMPARE(call(help, kAction, u"DoAction"_s, {index}).type(), QDBusMessage::ReplyMessage);
    QString output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains(u"command: IDC_FS_Help"_s) && !waited.hasExpired(10000)) {
        if (m_face.waitForReadyRead(200))
            output += QString::fromUtf8(m_face.readAllStandardOutput());
    }
    QCOMPARE(output.trimmed(), u"command: IDC_FS_Help"_s);
}

// What a reader speaks from: the key that takes the focus, the padlock's checked state and
// new name once the drive is locked, a key that becomes unavailable.
void TestFaceAtSpi::theReaderHearsWhatChangesOnTheFace() {
    for (const char* name : {"Play", "Lock the drive"})
        QVERIFY(m_buttons.contains(QLatin1String(name)));
    const Node play = m_buttons.value(u"Play"_s).node;
    const Node padlock = m_buttons.value(u"Lock the drive"_s).node;

    QCOMPARE(call(play, u"org.a11y.atspi.Component"_s, u"GrabFocus"_s).type(),
             QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(wasHeard(play.path, u"Focus"_s, u"Focus"_s, QString(), 0), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(wasHeard(play.path, u"Object"_s, u"StateChanged"_s, u"focused"_s, 1),
                             10000);

    const int index = press(padlock, u"Press"_s);
    QVERIFY(index >= 0);
    QCOMPARE(call(padlock, kAction, u"DoAction"_s, {index}).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(
        wasHeard(padlock.path, u"Object"_s, u"StateChanged"_s, u"checked"_s, 1), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        wasHeard(padlock.path, u"Object"_s, u"PropertyChange"_s, u"accessible-name"_s, 0), 10000);
    QCOMPARE(name(padlock), u"Unlock the drive"_s);
    QTRY_VERIFY_WITH_TIMEOUT(wasHeard(play.path, u"Object"_s, u"StateChanged"_s, u"enabled"_s, 0),
                             10000);
}

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], kFaceArgument) == 0)
            return RunFace(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestFaceAtSpi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faceatspi.moc"
