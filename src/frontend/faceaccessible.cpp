#include "faceaccessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include "movieplayer.h"

namespace velmora {

namespace {

// The object Qt Quick attaches to an item for its `Accessible` properties. Its class is Qt's
// own, but its properties and signals are there for anyone to read.
QObject* AccessibleOf(const QQuickItem* item) {
    if (item == nullptr)
        return nullptr;
    for (QObject* child : item->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

QAccessible::Role RoleOf(const QObject* accessible) {
    return accessible == nullptr ? QAccessible::NoRole
                                 : accessible->property("role").value<QAccessible::Role>();
}

bool IsKey(const QQuickItem* item) {
    const QObject* accessible = AccessibleOf(item);
    return accessible != nullptr && !accessible->property("ignored").toBool() &&
           RoleOf(accessible) != QAccessible::NoRole;
}

// A key's own parts (its glyph, its caption) are not keys: the walk stops at a key.
void CollectKeys(QQuickItem* item, QList<QQuickItem*>& keys) {
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (IsKey(child))
            keys << child;
        else
            CollectKeys(child, keys);
    }
}

FaceNewsHandler g_newsHandler = nullptr;

bool SomeoneListens() {
    return g_newsHandler != nullptr || QAccessible::isActive();
}

void Tell(QAccessibleEvent* event) {
    if (g_newsHandler != nullptr)
        g_newsHandler(event);
    else
        QAccessible::updateAccessibility(event);
}

QList<FaceAnnouncer*>& Announcers() {
    static QList<FaceAnnouncer*> announcers;
    return announcers;
}

// The MoviePlayer whose scene holds `item`, if any.
MoviePlayer* PlayerOf(const QQuickItem* item) {
    const QQuickWindow* window = item->window();
    if (window == nullptr)
        return nullptr;
    for (FaceAnnouncer* announcer : Announcers()) {
        auto* player = qobject_cast<MoviePlayer*>(announcer->parent());
        if (player != nullptr && player->quickWindow() == window)
            return player;
    }
    return nullptr;
}

QQuickItem* RootOf(const MoviePlayer& player) {
    return qobject_cast<QQuickItem*>(player.rootObject());
}

// The key that has the keyboard focus inside the scene (whether or not the widget has it).
QQuickItem* FocusedKey(const MoviePlayer& player) {
    QQuickItem* item = player.quickWindow()->activeFocusItem();
    while (item != nullptr && !IsKey(item))
        item = item->parentItem();
    return item;
}

// One key of the face, read from its item whenever asked.
class FaceKeyAccessible : public QAccessibleObject, public QAccessibleActionInterface {
public:
    FaceKeyAccessible(QQuickItem* item, MoviePlayer* player)
        : QAccessibleObject(item), m_player(player) {}

    bool isValid() const override { return QAccessibleObject::isValid() && player() != nullptr; }

    QWindow* window() const override {
        const MoviePlayer* face = player();
        return face != nullptr ? face->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        MoviePlayer* face = player();
        return face != nullptr ? QAccessible::queryAccessibleInterface(face) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessible::Role role() const override { return RoleOf(accessible()); }

    QString text(QAccessible::Text which) const override {
        const QObject* properties = accessible();
        if (properties == nullptr)
            return {};
        switch (which) {
            case QAccessible::Name:
                return properties->property("name").toString();
            case QAccessible::Description:
                return properties->property("description").toString();
            default:
                return {};
        }
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        const QQuickItem* key = item();
        const QObject* properties = accessible();
        const MoviePlayer* face = player();
        if (key == nullptr || properties == nullptr || face == nullptr) {
            state.invalid = true;
            return state;
        }
        state.invisible = !key->isVisible() || !face->isVisible();
        state.disabled = !key->isEnabled();
        state.focusable = key->isEnabled() &&
                          (key->activeFocusOnTab() || properties->property("focusable").toBool());
        state.focused = face->hasFocus() && FocusedKey(*face) == key;
        state.checkable = properties->property("checkable").toBool();
        state.checked = state.checkable && properties->property("checked").toBool();
        return state;
    }

    // Where the key is drawn, on the screen.
    QRect rect() const override {
        const QQuickItem* key = item();
        const MoviePlayer* face = player();
        if (key == nullptr || face == nullptr)
            return {};
        const QRect inScene =
            key->mapRectToScene(QRectF(0, 0, key->width(), key->height())).toAlignedRect();
        return inScene.translated(face->mapToGlobal(QPoint(0, 0)));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override {
        const QQuickItem* key = item();
        if (key == nullptr || !key->isEnabled())
            return {};
        return {pressAction(), setFocusAction()};
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // A press is what the scene does for its own Accessible.onPressAction: the same command
    // as a click. A disabled key does nothing, as it does for the mouse.
    void doAction(const QString& name) override {
        QQuickItem* key = item();
        QObject* properties = accessible();
        MoviePlayer* face = player();
        if (key == nullptr || properties == nullptr || face == nullptr || !key->isEnabled())
            return;
        if (name == pressAction()) {
            QMetaObject::invokeMethod(properties, "pressAction");
        } else if (name == setFocusAction()) {
            face->setFocus(Qt::OtherFocusReason);
            key->forceActiveFocus(Qt::OtherFocusReason);
        }
    }

private:
    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
    QObject* accessible() const { return AccessibleOf(item()); }

    // Null once the MoviePlayer has begun to go, as well as once it has gone.
    MoviePlayer* player() const { return qobject_cast<MoviePlayer*>(m_player.data()); }

    QPointer<QObject> m_player;
};

// The face as a whole: its children are the keys on show, in the order of Tab.
class FaceAccessible : public QAccessibleWidget {
public:
    explicit FaceAccessible(MoviePlayer* player) : QAccessibleWidget(player, QAccessible::Client) {}

    int childCount() const override { return keys().size(); }

    QAccessibleInterface* child(int index) const override {
        const QList<QQuickItem*> all = keys();
        if (index < 0 || index >= all.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(all.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr)
            return -1;
        return keys().indexOf(qobject_cast<QQuickItem*>(child->object()));
    }

    // The smallest key under the point: the title band's move area lies beneath its keys.
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* found = nullptr;
        qint64 foundArea = 0;
        for (QQuickItem* key : keys()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(key);
            if (face == nullptr)
                continue;
            const QRect where = face->rect();
            const qint64 area = qint64(where.width()) * where.height();
            if (where.contains(x, y) && (found == nullptr || area < foundArea)) {
                found = face;
                foundArea = area;
            }
        }
        return found;
    }

    QAccessibleInterface* focusChild() const override {
        const MoviePlayer* face = player();
        if (face == nullptr || !face->hasFocus())
            return nullptr;
        QQuickItem* key = FocusedKey(*face);
        return key != nullptr ? QAccessible::queryAccessibleInterface(key) : nullptr;
    }

private:
    MoviePlayer* player() const { return qobject_cast<MoviePlayer*>(object()); }

    QList<QQuickItem*> keys() const {
        const MoviePlayer* face = player();
        QQuickItem* root = face != nullptr ? RootOf(*face) : nullptr;
        return root != nullptr ? FaceKeys(root) : QList<QQuickItem*>();
    }
};

QAccessibleInterface* FaceFactory(const QString&, QObject* object) {
    if (auto* player = qobject_cast<MoviePlayer*>(object))
        return new FaceAccessible(player);
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        if (!IsKey(item))
            return nullptr;
        if (MoviePlayer* player = PlayerOf(item)) {
            // Qt Quick tells of a key's name and checked state itself, not of its
            // availability.
            QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
                if (!SomeoneListens())
                    return;
                QAccessible::State changed;
                changed.disabled = true;
                changed.focusable = true;
                QAccessibleStateChangeEvent event(item, changed);
                Tell(&event);
            });
            return new FaceKeyAccessible(item, player);
        }
    }
    return nullptr;
}

}  // namespace

FaceNewsHandler InstallFaceNewsHandler(FaceNewsHandler handler) {
    const FaceNewsHandler before = g_newsHandler;
    g_newsHandler = handler;
    return before;
}

void InstallFaceAccessibility() {
    // Qt keeps a factory once however often it is installed.
    QAccessible::installFactory(&FaceFactory);
}

QList<QQuickItem*> FaceKeys(QQuickItem* root) {
    QList<QQuickItem*> keys;
    if (root != nullptr && root->isVisible())
        CollectKeys(root, keys);
    return keys;
}

FaceAnnouncer::FaceAnnouncer(MoviePlayer& player) : QObject(&player) {
    Announcers() << this;
    connect(player.quickWindow(), &QQuickWindow::activeFocusItemChanged, this,
            &FaceAnnouncer::announceFocusSoon);
    player.installEventFilter(this);
}

FaceAnnouncer::~FaceAnnouncer() {
    Announcers().removeAll(this);
}

bool FaceAnnouncer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::FocusIn)
        announceFocusSoon();
    return false;
}

// The widget's own focus news goes out after its focus-in event; the key's comes once the
// event loop is back, so a reader ends on the key's name.
void FaceAnnouncer::announceFocusSoon() {
    if (m_focusPending || !SomeoneListens())
        return;
    m_focusPending = true;
    QTimer::singleShot(0, this, &FaceAnnouncer::announceFocus);
}

void FaceAnnouncer::announceFocus() {
    m_focusPending = false;
    const MoviePlayer* player = qobject_cast<MoviePlayer*>(parent());
    if (player == nullptr || !player->hasFocus() || !SomeoneListens())
        return;
    QQuickItem* key = FocusedKey(*player);
    if (key == nullptr)
        return;
    QAccessibleEvent event(key, QAccessible::Focus);
    Tell(&event);
}

}  // namespace velmora
