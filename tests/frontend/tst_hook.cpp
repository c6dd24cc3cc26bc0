/*
 * Checks that WindowHook, started on a form, finds the MoviePlayer among its direct children and
 * holds back right button and menu key presses, while their releases and other input pass. The
 * tests send events straight to the player and compare what a Probe recorded with the expected
 * list. One case stops the hook first and expects all eight events; another puts the player a
 * level deeper and expects no hook.
 */
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include "hook.h"
#include "movieplayer.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestHook : public QObject {
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void withoutAPlayerNothingIsHooked();
};

namespace {

// Sees what reaches the player past the hook: installed before the hook, it runs after it.
struct Probe : QObject {
    QStringList seen;
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                // Any button but the right one is written as "left", and below any key but Menu as
                // "key"; that is enough for the input these tests send.
                seen << QStringLiteral("%1 %2")
                            .arg(mouse->button() == Qt::RightButton ? u"right"_s : u"left"_s)
                            .arg(event->type() == QEvent::MouseButtonPress ? u"press"_s
                                                                           : u"release"_s);
                break;
            }
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(event);
                seen << QStringLiteral("%1 %2")
                            .arg(key->key() == Qt::Key_Menu ? u"menu"_s : u"key"_s)
                            .arg(event->type() == QEvent::KeyPress ? u"press"_s : u"release"_s);
                break;
            }
            // Other kinds of event can reach the player too; they stay out of the list so that it
            // compares exactly.
            default:
                break;
        }
        // False passes the event on, so the probe records without changing what the player gets.
        return false;
    }
};

void sendMouse(QWidget* to, QEvent::Type type, Qt::MouseButton button) {
    // The second button argument is the state after the event: a press holds its button, a release
    // leaves none held.
    QMouseEvent event(type, QPointF(5, 5), to->mapToGlobal(QPointF(5, 5)), button,
                      type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the event can live on the stack and the probe's
    // list is complete when compared.
    QCoreApplication::sendEvent(to, &event);
}

void sendKey(QWidget* to, QEvent::Type type, int key) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
}

}  // namespace

void TestHook::events_data() {
    QTest::addColumn<bool>("hooked");
    QTest::addColumn<QStringList>("reached");
    QTest::newRow("hooked") << true
                            << QStringList{u"right release"_s, u"left press"_s, u"left release"_s,
                                           u"menu release"_s,  u"key press"_s,  u"key release"_s};
    QTest::newRow("after StopHook")
        << false
        << QStringList{u"right press"_s, u"right release"_s, u"left press"_s, u"left release"_s,
                       u"menu press"_s,  u"menu release"_s,  u"key press"_s,  u"key release"_s};
}

void TestHook::events() {
    QFETCH(bool, hooked);
    QFETCH(QStringList, reached);
    QWidget frmMain;
    new QWidget(&frmMain);  // the player is not the first child
    auto* player = new MoviePlayer(&frmMain);
    // Declared after the form, so it is destroyed before the player the form owns; Qt drops a
    // destroyed filter by itself.
    Probe probe;
    player->installEventFilter(&probe);

    WindowHook hook(&frmMain);
    hook.StartHook();
    QCOMPARE(hook.PlayerWindow(), player);
    // Serves as the sign that a hook is in place: set after StartHook(), cleared again by
    // StopHook().
    QVERIFY(hook.PreviousWindowProc());
    if (!hooked) {
        hook.StopHook();
        QVERIFY(!hook.PreviousWindowProc());
    }

    sendMouse(player, QEvent::MouseButtonPress, Qt::RightButton);
    sendMouse(player, QEvent::MouseButtonRelease, Qt::RightButton);
    sendMouse(player, QEvent::MouseButtonPress, Qt::LeftButton);
    sendMouse(player, QEvent::MouseButtonRelease, Qt::LeftButton);
    sendKey(player, QEvent::KeyPress, Qt::Key_Menu);
    sendKey(player, QEvent::KeyRelease, Qt::Key_Menu);
    sendKey(player, QEvent::KeyPress, Qt::Key_A);
    sendKey(player, QEvent::KeyRelease, Qt::Key_A);
    QCOMPARE(probe.seen, reached);
}

void TestHook::withoutAPlayerNothingIsHooked() {
    QWidget frmMain;
    auto* other = new QWidget(&frmMain);
    auto* grandchild = new MoviePlayer(other);  // not a direct child: not looked at
    Probe probe;
    grandchild->installEventFilter(&probe);
    WindowHook hook(&frmMain);
    hook.StartHook();
    QCOMPARE(hook.PlayerWindow(), nullptr);
    QVERIFY(!hook.PreviousWindowProc());
    sendMouse(grandchild, QEvent::MouseButtonPress, Qt::RightButton);
    QCOMPARE(probe.seen, QStringList({u"right press"_s}));
    hook.StopHook();  // nothing to undo
}

QTEST_MAIN(TestHook)
#include "tst_hook.moc"
