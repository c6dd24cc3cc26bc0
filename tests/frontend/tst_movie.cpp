// The real face (Main.qml from the source tree), loaded offscreen: every control sends its
// command text, and the variables the program sets enable and disable them.

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "facescene.h"
#include "movieplayer.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

// Works the face from both ends: SetVariable() feeds it "_root." variables, and real mouse clicks
// bring back FSCommand signals, which click() gathers as strings. init() builds a new window,
// player and scene before each test and cleanup() destroys them, so a variable written by one test
// never reaches the next. The transport and lock tests write variables and then click to see what
// the face made of them. The last test uses no mouse and counts the variableSet signals of the
// player's bridge instead.
class TestMovie : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void eachControlSendsItsCommand_data();
    void eachControlSendsItsCommand();
    void lockToggleFollowsTheLockVariable();
    void anEmptyListDisablesTheTransport();
    void rewritingTheSameValuesTellsTheSceneNothing();

private:
    // Clicks the middle of the control named `name` through the window, as a user would
    // (the drag area, which lies behind the title band's buttons, near its corner); returns
    // the commands that came of it.
    QStringList click(const QString& name);

    std::unique_ptr<QWidget> m_window;
    // Not deleted by hand: the player is given the window as its parent and goes with it in
    // cleanup(). The pointer is stale from then until the next init().
    MoviePlayer* m_flash = nullptr;
};

namespace {

// Names without the "_root." prefix, which each use adds. The count matters: these seven and
// ChangeStatus make the eight signals that the last test expects.
const char* const kTransport[] = {"PlayEnabled", "PreviousEnabled", "NextEnabled", "BeginEnabled",
                                  "EndEnabled",  "StopEnabled",     "PauseEnabled"};

}  // namespace

void TestMovie::init() {
    m_window = std::make_unique<QWidget>();
    m_window->resize(700, 603);
    m_flash = new MoviePlayer(m_window.get());
    m_flash->resize(700, 603);
    // Written before LoadFaceScene(), so the face must also take up values set before it was
    // loaded. With the transport left disabled, the clicks on its keys would send nothing.
    for (const char* name : kTransport)
        m_flash->SetVariable(QStringLiteral("_root.") + QLatin1String(name), QStringLiteral("1"));
    m_flash->SetVariable(QStringLiteral("_root.ChangeStatus"), QStringLiteral("1"));
    const QString problem = LoadFaceScene(*m_flash, QStringLiteral(VELMORA_DATA_DIR));
    // An empty string means the scene loaded; otherwise the text goes into the failure message. A
    // failure in init() makes QtTest skip the test function itself.
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMovie::cleanup() {
    m_window.reset();
}

QStringList TestMovie::click(const QString& name) {
    QQuickItem* item = m_flash->rootObject()->findChild<QQuickItem*>(name);
    // The message is returned in place of commands, so a misspelt or missing control fails the
    // comparison by name. It also fails where no command is expected, since the list is not empty.
    if (item == nullptr)
        return {QStringLiteral("no control named ") + name};
    const QPointF inside = name == QLatin1String("IDC_FS_Drag")
                               ? QPointF(6, 6)
                               : QPointF(item->width() / 2, item->height() / 2);
    const QPointF middle = item->mapToScene(inside);
    // Made just before the click, so it holds the commands of this click alone. It is read
    // straight afterwards without waiting, so a command has to be sent while the click is being
    // handled.
    QSignalSpy spy(m_flash, &MoviePlayer::FSCommand);
    // The click goes to the native window, so the point is taken from the item to the scene, and
    // from the player to the window that holds it.
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                      m_flash->mapTo(m_window.get(), middle.toPoint()));
    QStringList commands;
    for (const QList<QVariant>& sent : spy)
        commands << sent.at(0).toString();
    return commands;
}

void TestMovie::eachControlSendsItsCommand_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("command");
    // Each of these controls has its command text as its object name, so one string serves for
    // both columns. The lock toggle has a test of its own because its command changes with its
    // state.
    for (const char* command :
         {"IDC_FS_Drag", "IDC_FS_Close", "IDC_FS_Minimize", "IDC_FS_Help", "IDC_FS_ShowExtract",
          "IDC_FS_General", "IDC_FS_CD Drive", "IDC_FS_output format", "IDC_FS_Hide",
          "IDC_FS_Begin", "IDC_FS_Previous", "IDC_FS_Play", "IDC_FS_Pause", "IDC_FS_Stop",
          "IDC_FS_Next", "IDC_FS_End", "IDC_FS_OpenFiles", "IDC_FS_ExtractBtn", "IDC_FS_Apply"})
        QTest::newRow(command) << command << command;
}

void TestMovie::eachControlSendsItsCommand() {
    QFETCH(QString, name);
    QFETCH(QString, command);
    // Comparing the whole list also catches a control that sends its command twice or sends
    // another along with it.
    QCOMPARE(click(name), QStringList{command});
}

void TestMovie::lockToggleFollowsTheLockVariable() {
    QCOMPARE(click(QStringLiteral("lockToggle")), QStringList{u"IDC_FS_lock"_s});
    m_flash->SetVariable(QStringLiteral("_root.lock"), QStringLiteral("1"));
    // "lock" carries the state, and "lockFlag" is written as 1 after it for locking and unlocking
    // alike. Keep that order, as with ChangeStatus after the transport's variables.
    m_flash->SetVariable(QStringLiteral("_root.lockFlag"), QStringLiteral("1"));
    QCOMPARE(click(QStringLiteral("lockToggle")), QStringList{u"IDC_FS_unlock"_s});
    m_flash->SetVariable(QStringLiteral("_root.lock"), QStringLiteral("0"));
    m_flash->SetVariable(QStringLiteral("_root.lockFlag"), QStringLiteral("1"));
    QCOMPARE(click(QStringLiteral("lockToggle")), QStringList{u"IDC_FS_lock"_s});
}

void TestMovie::anEmptyListDisablesTheTransport() {
    for (const char* name : kTransport)
        m_flash->SetVariable(QStringLiteral("_root.") + QLatin1String(name), QStringLiteral("0"));
    m_flash->SetVariable(QStringLiteral("_root.ChangeStatus"), QStringLiteral("1"));
    for (const char* command : {"IDC_FS_Begin", "IDC_FS_Previous", "IDC_FS_Play", "IDC_FS_Pause",
                                "IDC_FS_Stop", "IDC_FS_Next", "IDC_FS_End"})
        QCOMPARE(click(QLatin1String(command)), QStringList());
    // The rest of the face still works.
    QCOMPARE(click(QStringLiteral("IDC_FS_Hide")), QStringList{u"IDC_FS_Hide"_s});

    // One key is enabled again on its own, which shows that disabling can be undone in a scene
    // already running.
    m_flash->SetVariable(QStringLiteral("_root.PlayEnabled"), QStringLiteral("1"));
    m_flash->SetVariable(QStringLiteral("_root.ChangeStatus"), QStringLiteral("1"));
    QCOMPARE(click(QStringLiteral("IDC_FS_Play")), QStringList{u"IDC_FS_Play"_s});
}

// The tick rewrites the same eight values every 50 ms while the list is empty; the scene must
// hear of changes only.
void TestMovie::rewritingTheSameValuesTellsTheSceneNothing() {
    QSignalSpy told(m_flash->bridge(), &MovieBridge::variableSet);
    auto load = [this](const char* value) {
        for (const char* name : kTransport)
            m_flash->SetVariable(QStringLiteral("_root.") + QLatin1String(name),
                                 QLatin1String(value));
        m_flash->SetVariable(QStringLiteral("_root.ChangeStatus"), QStringLiteral("1"));
    };
    load("1");  // as init() left them
    load("1");
    // Even ChangeStatus stays silent here: an announcement with no change behind it is not passed
    // on.
    QCOMPARE(told.count(), 0);
    load("0");
    QCOMPARE(told.count(), 8);  // seven changes and their announcement
    // The announcement has to come last, so that the scene already holds all seven new values when
    // it hears of them. ChangeStatus was "1" before too, and is told only because the others
    // changed.
    QCOMPARE(told.last().at(0).toString(), QStringLiteral("ChangeStatus"));
    load("0");
    QCOMPARE(told.count(), 8);
    QCOMPARE(m_flash->variable(QStringLiteral("PlayEnabled")), QStringLiteral("0"));
}

QTEST_MAIN(TestMovie)
#include "tst_movie.moc"
