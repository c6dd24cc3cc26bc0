// What a screen reader is told of the face's keys, through Qt's accessibility interface (the
// one the AT-SPI bridge reads): the real face (Main.qml from the source tree), in a window
// that is not at the screen's corner, started the way the program starts (an application
// object for the command line, gone before the window's).

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "faceaccessible.h"
#include "facescene.h"
#include "movieplayer.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

// What the clients were told, as they would have read it then.
struct Told {
    QAccessible::Event type;
    QString name;
    QAccessible::State changed;  // for a state change
};

QList<Told>& told() {
    static QList<Told> events;
    return events;
}

void record(QAccessibleEvent* event) {
    QAccessibleInterface* face = event->accessibleInterface();
    Told entry{event->type(), face != nullptr ? face->text(QAccessible::Name) : QString(), {}};
    if (event->type() == QAccessible::StateChanged)
        entry.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    told() << entry;
}

const char* const kEnables[] = {"PlayEnabled", "PreviousEnabled", "NextEnabled", "BeginEnabled",
                                "EndEnabled",  "StopEnabled",     "PauseEnabled"};

struct Key {
    const char* objectName;
    const char* name;
    const char* command;
};

// Every key of the face, in the order of Tab.
const Key kKeys[] = {
    {"IDC_FS_Begin", "First track", "IDC_FS_Begin"},
    {"IDC_FS_Previous", "Previous track", "IDC_FS_Previous"},
    {"IDC_FS_Play", "Play", "IDC_FS_Play"},
    {"IDC_FS_Pause", "Pause or resume", "IDC_FS_Pause"},
    {"IDC_FS_Stop", "Stop", "IDC_FS_Stop"},
    {"IDC_FS_Next", "Next track", "IDC_FS_Next"},
    {"IDC_FS_End", "Last track", "IDC_FS_End"},
    {"lockToggle", "Lock the drive", "IDC_FS_lock"},
    {"IDC_FS_OpenFiles", "Open or close the tray", "IDC_FS_OpenFiles"},
    {"IDC_FS_ShowExtract", "Extract: the disc's tracks", "IDC_FS_ShowExtract"},
    {"IDC_FS_General", "General options", "IDC_FS_General"},
    {"IDC_FS_CD Drive", "CD drive", "IDC_FS_CD Drive"},
    {"IDC_FS_output format", "Output format", "IDC_FS_output format"},
    {"IDC_FS_Disc", "Disc: names and tags", "IDC_FS_Disc"},
    {"IDC_FS_Hide", "Hide the panels", "IDC_FS_Hide"},
    {"IDC_FS_Apply", "Save settings", "IDC_FS_Apply"},
    {"IDC_FS_ExtractBtn", "Rip checked tracks", "IDC_FS_ExtractBtn"},
    {"IDC_FS_Help", "Help", "IDC_FS_Help"},
    {"IDC_FS_Minimize", "Minimize", "IDC_FS_Minimize"},
    {"IDC_FS_Close", "Close", "IDC_FS_Close"},
    {"IDC_FS_Drag", "Move the window", "IDC_FS_Drag"},
};

}  // namespace

class TestFaceAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyKeyIsInTheTreeInTheOrderOfTab();
    void eachKeyIsAButtonThatPressesItsCommand_data();
    void eachKeyIsAButtonThatPressesItsCommand();
    void aDisabledKeyIsUnavailableAndPressesNothing();
    void thePadlockIsCheckedWhileTheDriveIsLocked();
    void theReaderIsToldWhichKeyHasTheFocus();
    void aSceneLoadedAgainLeavesNoStaleKey();

private:
    QAccessibleInterface* face() const { return QAccessible::queryAccessibleInterface(m_flash); }
    // The face's child named `name`, or null.
    QAccessibleInterface* key(const QString& name) const;
    QQuickItem* item(const char* objectName) const {
        return m_flash->rootObject()->findChild<QQuickItem*>(QLatin1String(objectName));
    }
    void set(const char* name, const char* value) {
        m_flash->SetVariable(u"_root."_s + QLatin1String(name), QLatin1String(value));
    }
    QStringList press(QAccessibleInterface* key);

    std::unique_ptr<QWidget> m_window;
    MoviePlayer* m_flash = nullptr;
};

void TestFaceAccessibility::initTestCase() {
    // No client listens offscreen, so Qt would pass the face's news on to nobody. What Qt
    // Quick tells of a key itself (its name, checked) the AT-SPI test hears.
    InstallFaceNewsHandler(&record);
}

void TestFaceAccessibility::init() {
    m_window = std::make_unique<QWidget>();
    m_window->resize(700, 603);
    m_window->move(120, 80);
    m_flash = new MoviePlayer(m_window.get());
    m_flash->resize(700, 603);
    for (const char* name : kEnables)
        set(name, "1");
    set("ChangeStatus", "1");
    const QString problem = LoadFaceScene(*m_flash, QStringLiteral(VELMORA_DATA_DIR));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    told().clear();
}

void TestFaceAccessibility::cleanup() {
    m_window.reset();
}

QAccessibleInterface* TestFaceAccessibility::key(const QString& name) const {
    QAccessibleInterface* whole = face();
    for (int i = 0; whole != nullptr && i < whole->childCount(); ++i) {
        QAccessibleInterface* child = whole->child(i);
        if (child != nullptr && child->text(QAccessible::Name) == name)
            return child;
    }
    return nullptr;
}

QStringList TestFaceAccessibility::press(QAccessibleInterface* key) {
    QSignalSpy spy(m_flash, &MoviePlayer::FSCommand);
    QAccessibleActionInterface* actions = key->actionInterface();
    if (actions == nullptr)
        return {u"no actions"_s};
    actions->doAction(QAccessibleActionInterface::pressAction());
    QStringList commands;
    for (const QList<QVariant>& sent : spy)
        commands << sent.at(0).toString();
    return commands;
}

void TestFaceAccessibility::everyKeyIsInTheTreeInTheOrderOfTab() {
    QAccessibleInterface* whole = face();
    QVERIFY(whole != nullptr);
    QStringList names;
    for (int i = 0; i < whole->childCount(); ++i) {
        QAccessibleInterface* child = whole->child(i);
        names << (child != nullptr ? child->text(QAccessible::Name) : u"(none)"_s);
        if (child != nullptr) {
            QCOMPARE(child->parent(), whole);
            QCOMPARE(whole->indexOfChild(child), i);
        }
    }
    QStringList expected;
    for (const Key& each : kKeys)
        expected << QLatin1String(each.name);
    QCOMPARE(names, expected);
}

void TestFaceAccessibility::eachKeyIsAButtonThatPressesItsCommand_data() {
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("command");
    for (const Key& each : kKeys)
        QTest::newRow(each.name) << QString::fromLatin1(each.objectName)
                                 << QString::fromLatin1(each.name)
                                 << QString::fromLatin1(each.command);
}

void TestFaceAccessibility::eachKeyIsAButtonThatPressesItsCommand() {
    QFETCH(QString, objectName);
    QFETCH(QString, name);
    QFETCH(QString, command);
    QAccessibleInterface* button = key(name);
    QVERIFY2(button != nullptr, qPrintable(name));
    QVERIFY(button->isValid());
    QCOMPARE(button->role(), QAccessible::Button);
    const QAccessible::State state = button->state();
    QVERIFY(!state.disabled);
    QVERIFY(!state.invisible);
    QVERIFY(state.focusable);
    QVERIFY(!state.focused);
    QCOMPARE(button->window(), m_window->windowHandle());

    // Where the key is drawn, on the screen: a reader's magnifier and a click by a switch
    // user go there.
    const QQuickItem* drawn = m_flash->rootObject()->findChild<QQuickItem*>(objectName);
    QVERIFY(drawn != nullptr);
    const QRect inWidget =
        drawn->mapRectToScene(QRectF(0, 0, drawn->width(), drawn->height())).toAlignedRect();
    QCOMPARE(button->rect(), inWidget.translated(m_flash->mapToGlobal(QPoint(0, 0))));
    // A point on the key and on no other (the move area lies beneath the title band's keys).
    const QPoint corner = button->rect().topLeft() + QPoint(4, 4);
    QCOMPARE(face()->childAt(corner.x(), corner.y()), button);

    QVERIFY(button->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    QCOMPARE(press(button), QStringList{command});
}

// A reader has the key, then the program makes it unavailable.
void TestFaceAccessibility::aDisabledKeyIsUnavailableAndPressesNothing() {
    QAccessibleInterface* play = key(u"Play"_s);
    QVERIFY(play != nullptr);
    set("PlayEnabled", "0");
    set("ChangeStatus", "1");
    QVERIFY(play->state().disabled);
    QVERIFY(!play->state().focusable);
    QCOMPARE(press(play), QStringList());
    bool toldDisabled = false;
    for (const Told& each : told())
        toldDisabled |= each.type == QAccessible::StateChanged && each.name == u"Play"_s &&
                        each.changed.disabled;
    QVERIFY(toldDisabled);

    set("PlayEnabled", "1");
    set("ChangeStatus", "1");
    QVERIFY(!play->state().disabled);
    QCOMPARE(press(play), QStringList{u"IDC_FS_Play"_s});
}

void TestFaceAccessibility::thePadlockIsCheckedWhileTheDriveIsLocked() {
    QAccessibleInterface* padlock = key(u"Lock the drive"_s);
    QVERIFY(padlock != nullptr);
    QVERIFY(padlock->state().checkable);
    QVERIFY(!padlock->state().checked);
    QCOMPARE(padlock->text(QAccessible::Description), u"The drive is unlocked"_s);

    set("lock", "1");
    set("lockFlag", "1");
    QCOMPARE(padlock->text(QAccessible::Name), u"Unlock the drive"_s);
    QVERIFY(padlock->state().checked);
    QCOMPARE(padlock->text(QAccessible::Description), u"The drive is locked"_s);
    QCOMPARE(press(padlock), QStringList{u"IDC_FS_unlock"_s});
}

void TestFaceAccessibility::theReaderIsToldWhichKeyHasTheFocus() {
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_flash->setFocus(Qt::TabFocusReason);
    item("IDC_FS_Play")->forceActiveFocus(Qt::TabFocusReason);
    const auto lastFocus = [] {
        QString name;
        for (const Told& each : told()) {
            if (each.type == QAccessible::Focus)
                name = each.name;
        }
        return name;
    };
    QTRY_COMPARE(lastFocus(), u"Play"_s);
    QAccessibleInterface* play = key(u"Play"_s);
    QVERIFY(play->state().focused);
    QCOMPARE(face()->focusChild(), play);

    // Tab moves on through the scene; the reader hears the next key.
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Tab);
    QTRY_COMPARE(lastFocus(), u"Pause or resume"_s);
    QVERIFY(!play->state().focused);
    QCOMPARE(face()->focusChild(), key(u"Pause or resume"_s));

    // Through the reader's own action too.
    key(u"Help"_s)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    QTRY_COMPARE(lastFocus(), u"Help"_s);
}

void TestFaceAccessibility::aSceneLoadedAgainLeavesNoStaleKey() {
    QAccessibleInterface* before = key(u"Play"_s);
    QVERIFY(before != nullptr);
    const QAccessible::Id id = QAccessible::uniqueId(before);
    const QPointer<QQuickItem> oldItem = item("IDC_FS_Play");

    m_flash->LoadMovie(0, QStringLiteral(VELMORA_DATA_DIR "/Main.qml"));
    QCOMPARE(m_flash->status(), QQuickWidget::Ready);
    QTRY_VERIFY(oldItem == nullptr);
    QCOMPARE(QAccessible::accessibleInterface(id), nullptr);
    QCOMPARE(face()->childCount(), int(std::size(kKeys)));
    QAccessibleInterface* after = key(u"Play"_s);
    QVERIFY(after != nullptr);
    QCOMPARE(press(after), QStringList{u"IDC_FS_Play"_s});
    // The new scene's keys are watched as the first's were.
    set("PlayEnabled", "0");
    set("ChangeStatus", "1");
    QVERIFY(after->state().disabled);
}

int main(int argc, char* argv[]) {
    // As the program does: an application object for the command line that is gone before the
    // window's is made. Qt drops, with it, the accessibility factories installed until then.
    { QCoreApplication early(argc, argv); }
    QApplication app(argc, argv);
    TestFaceAccessibility test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faceaccessibility.moc"
