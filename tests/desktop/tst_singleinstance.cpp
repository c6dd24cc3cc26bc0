/*
 * Checks how a second start hands its disc over a local socket to the program already running, at
 * three depths: the message bytes alone, server and client inside this process, and the real
 * program as child processes. Inside the process, a client that expects an answer runs on a second
 * thread while this one runs the event loop that serves the server. Sockets lie in temporary
 * folders, so no test meets another's or that of a copy the user has running. The last test needs
 * the session bus and a sound server and is skipped without them.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "discmaker.h"
#include "singleinstance.h"

using namespace Qt::Literals::StringLiterals;
using namespace velmora;

namespace {

DiscTrack titled(int sectors, const QString& title) {
    DiscTrack track;
    track.sectors = sectors;
    track.title = title;
    return track;
}

// The length is what the message claims, not what follows it, so a row can make the two disagree.
// header(10) ends in the bytes 00 00 00 0A; they are appended with a count because a zero byte
// would end a plain string.
QByteArray header(quint32 length, char version = 1) {
    QByteArray bytes("VLMR");
    bytes.append(version);
    char size[4];
    qToBigEndian(length, size);
    return bytes.append(size, 4);
}

// A socket file nobody listens at: what a program killed while listening leaves.
bool makeStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Zeroed first, so the name copied below without its terminator still ends in a zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    // bind() makes the file, and without listen() a connection to it is refused. Closing the
    // descriptor leaves the file in place.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFile::exists(path);
}

// Hands over from another thread, as another process would, while this one serves the
// server.
HandOverResult handOverFromAnotherThread(const QString& path, const QString& argument) {
    // A plain variable: the client writes it before setting done, and it is read here only after
    // the join.
    HandOverResult result = HandOverResult::NoAnswer;
    std::atomic<bool> done = false;
    std::thread client([&] {
        result = HandOverToRunningInstance(path, argument, 10000);
        done = true;
    });
    // The client gives up by itself after its own wait.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A thread still joinable when destroyed would end the whole test program.
    client.join();
    return result;
}

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void messages_data();
    void messages();
    void theFirstTakesAHandOver();
    void aStaleSocketIsTakenOver();
    void aLivingInstanceIsNotTakenOver();
    void aStrangerIsTurnedAway();
    void theProgramHandsOverAndEnds();
};

void TestSingleInstance::messages_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("parsed");
    QTest::addColumn<QString>("argument");

    // The letters beyond ASCII take more than one byte each in UTF-8, so a length counted in
    // characters would not match the bytes sent.
    const QByteArray path = "/discs/Ünïcode album.cue";
    QTest::newRow("path") << EncodeHandOver(QString::fromUtf8(path)) << int(HandOverParse::Complete)
                          << QString::fromUtf8(path);
    QTest::newRow("only raise") << EncodeHandOver(QString()) << int(HandOverParse::Complete)
                                << QString();
    // The count of 6 keeps the zero byte: four letters, the version and the first of four length
    // bytes.
    QTest::newRow("half a header")
        << QByteArray("VLMR\x01\x00", 6) << int(HandOverParse::Incomplete) << QString();
    // Ten bytes are claimed and five are there. The rest may still come, so this is not yet an
    // error.
    QTest::newRow("half a path") << header(10) + "/disc" << int(HandOverParse::Incomplete)
                                 << QString();
    QTest::newRow("another protocol")
        << QByteArray("GET / HTTP/1.0\r\n") << int(HandOverParse::Invalid) << QString();
    // One wrong first byte settles it; the parser must not wait for a whole header.
    QTest::newRow("wrong at once") << QByteArray("X") << int(HandOverParse::Invalid) << QString();
    QTest::newRow("later version") << header(0, 2) << int(HandOverParse::Invalid) << QString();
    // One byte over the limit, and no path follows: the header alone must be enough to refuse it.
    QTest::newRow("too long") << header(quint32(kMaxHandOverArgument) + 1)
                              << int(HandOverParse::Invalid) << QString();
    // Read as a signed 32-bit number this length would be -1 and pass under an upper limit.
    QTest::newRow("huge length") << header(0xFFFFFFFFu) << int(HandOverParse::Invalid) << QString();
    QTest::newRow("not utf-8") << header(3) + "/\xff\xfe" << int(HandOverParse::Invalid)
                               << QString();
    // Without the count the literal would stop at its zero, leaving two of three bytes and an
    // incomplete message instead.
    QTest::newRow("nul inside") << header(3) + QByteArray("/a\0", 3) << int(HandOverParse::Invalid)
                                << QString();
    QTest::newRow("more than said")
        << header(2) + "/ab" << int(HandOverParse::Invalid) << QString();
}

void TestSingleInstance::messages() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, parsed);
    QFETCH(QString, argument);
    // A marker value, to show that the parser writes its result only for a complete message.
    QString got = u"untouched"_s;
    QCOMPARE(int(ParseHandOver(bytes, &got)), parsed);
    if (parsed == int(HandOverParse::Complete))
        QCOMPARE(got, argument);
    else
        QCOMPARE(got, u"untouched"_s);
}

void TestSingleInstance::theFirstTakesAHandOver() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"velmora-test"_s);
    InstanceServer server;
    QVERIFY(server.listen(path));
    // Only this user may reach it.
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // 0077 picks the bits of group and others: mode 0700 passes, while 0755 would leave 0055.
    QCOMPARE(info.st_mode & 0077, 0u);

    QSignalSpy handed(&server, &InstanceServer::handedOver);
    QCOMPARE(handOverFromAnotherThread(path, u"/discs/album.cue"_s), HandOverResult::Delivered);
    // The client may have its answer before the signal is emitted, so the event loop is run until
    // the spy has it.
    QTRY_COMPARE(handed.size(), 1);
    QCOMPARE(handed.first().first().toString(), u"/discs/album.cue"_s);
    QCOMPARE(handOverFromAnotherThread(path, QString()), HandOverResult::Delivered);
    QTRY_COMPARE(handed.size(), 2);
    QCOMPARE(handed.last().first().toString(), QString());
}

void TestSingleInstance::aStaleSocketIsTakenOver() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"velmora-test"_s);
    QVERIFY(makeStaleSocket(path));
    // Called directly, as there is no server for this thread to serve. The file exists, but a
    // refused connection must count as no instance, not as one that fails to answer.
    QCOMPARE(HandOverToRunningInstance(path, u"/x.cue"_s, 2000), HandOverResult::NoInstance);
    InstanceServer server;
    // Binding to a path that exists fails, so listen() has to clear the dead file away first.
    QVERIFY(server.listen(path));
    QSignalSpy handed(&server, &InstanceServer::handedOver);
    QCOMPARE(handOverFromAnotherThread(path, u"/x.cue"_s), HandOverResult::Delivered);
    QTRY_COMPARE(handed.size(), 1);
    // No socket at all is no instance either.
    QCOMPARE(HandOverToRunningInstance(dir.filePath(u"none"_s), QString(), 2000),
             HandOverResult::NoInstance);
}

void TestSingleInstance::aLivingInstanceIsNotTakenOver() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"velmora-test"_s);
    InstanceServer first;
    QVERIFY(first.listen(path));
    InstanceServer second;
    QVERIFY(!second.listen(path));
    QSignalSpy handed(&first, &InstanceServer::handedOver);
    // The failed listen() must also have left the first server's socket file in place, or this
    // client would not reach it.
    QCOMPARE(handOverFromAnotherThread(path, u"/x.cue"_s), HandOverResult::Delivered);
    QTRY_COMPARE(handed.size(), 1);
}

// A peer speaking something else gets a refusal, and nothing reaches the window.
void TestSingleInstance::aStrangerIsTurnedAway() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"velmora-test"_s);
    InstanceServer server;
    QVERIFY(server.listen(path));
    QSignalSpy handed(&server, &InstanceServer::handedOver);
    QLocalSocket peer;
    peer.connectToServer(path);
    QVERIFY(peer.waitForConnected(5000));
    // 65535 bytes are claimed and only 100 sent, so the refusal has to come without the rest.
    peer.write(header(0xFFFFu) + QByteArray(100, 'a'));
    QTRY_VERIFY(peer.bytesAvailable() > 0 || peer.state() == QLocalSocket::UnconnectedState);
    // The refusal is a single zero byte, still readable from the peer's buffer if the server has
    // closed the connection by now.
    QCOMPARE(peer.read(1), QByteArray(1, '\0'));
    QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(handed.size(), 0);
}

// The real program: a second start with a CUE sheet ends at once with 0, and the first
// shows that disc (seen through its MPRIS metadata). A first killed leaves its socket; the
// next start takes its place.
void TestSingleInstance::theProgramHandsOverAndEnds() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
        qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("Needs the session bus and the sound server of scripts/with-test-services.");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(u"run"_s));
    QFile::setPermissions(dir.filePath(u"run"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DiscPlan plan;
    plan.name = u"handed"_s;
    plan.album = u"Handed Over"_s;
    plan.artist = u"Second Start"_s;
    plan.tracks = {titled(150, u"First Song"_s), titled(150, u"Second Song"_s)};
    DiscFiles files;
    QString error;
    QVERIFY2(DiscMaker::write(dir.filePath(u"elsewhere"_s), plan, &files, &error),
             qPrintable(error));

    // The children inherit the addresses of the bus and the sound server, but get their own
    // runtime, settings and data folders. Without that they could find the socket of the user's
    // own running copy and hand the disc to it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, dir.filePath(u"run"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
    env.insert(u"XDG_STATE_HOME"_s, dir.filePath(u"state"_s));
    const QString socketPath = dir.filePath(u"run/velmora-"_s) + QString::number(::getuid());

    const auto start = [&env, &dir](QProcess& program, const QStringList& arguments) {
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.filePath(u"elsewhere"_s));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(VELMORA_PROGRAM), arguments);
    };
    // Gives the program's bus name, or an empty string until it has one. The process id is
    // compared too, since another copy on the same bus has the same prefix.
    const auto playerOf = [&bus](const QProcess& program) {
        const QStringList names = bus.interface()->registeredServiceNames().value();
        for (const QString& name : names) {
            if (name.startsWith(u"org.mpris.MediaPlayer2.velmora"_s) &&
                bus.interface()->servicePid(name).value() == uint(program.processId()))
                return name;
        }
        return QString();
    };
    // Get answers with a variant that holds the metadata map, hence the layers taken off below. A
    // reply without arguments gives an empty album, which the polling callers take as "not yet".
    const auto album = [&bus](const QString& service) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, u"/org/mpris/MediaPlayer2"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        get << u"org.mpris.MediaPlayer2.Player"_s << u"Metadata"_s;
        const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
        if (reply.arguments().isEmpty())
            return QString();
        const QVariantMap map = qdbus_cast<QVariantMap>(
            reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>());
        return map.value(u"xesam:album"_s).toString();
    };

    QProcess first;
    start(first, {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!playerOf(first).isEmpty(), 30000);
    QVERIFY(QFile::exists(socketPath));
    const QString service = playerOf(first);
    // The first drive is another (the demo disc beside the program, or none).
    QVERIFY(album(service) != u"Handed Over"_s);

    // A relative name: the second start makes it absolute in its own folder.
    QProcess second;
    // This resolves only because start() runs each program in the folder the disc was written to.
    start(second, {u"handed.cue"_s});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // The second start may end before the first has loaded the disc, so the metadata is polled.
    QTRY_COMPARE_WITH_TIMEOUT(album(service), u"Handed Over"_s, 15000);
    QCOMPARE(first.state(), QProcess::Running);

    // Killed, the first leaves its socket behind; the next start is the first now.
    first.kill();
    // kill() gives the program no chance to clean up, unlike terminate() at the end.
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(QFile::exists(socketPath));
    QProcess next;
    start(next, {files.cue});
    // A player of its own shows that this start did not take the dead socket for a living
    // instance, hand over and end.
    QTRY_VERIFY_WITH_TIMEOUT(!playerOf(next).isEmpty(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(album(playerOf(next)), u"Handed Over"_s, 15000);
    QCOMPARE(next.state(), QProcess::Running);
    next.terminate();
    QVERIFY(next.waitForFinished(15000));
    QCOMPARE(next.exitCode(), 0);
}

// No display is needed here: the windows belong to the child processes, which use the offscreen
// platform.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
