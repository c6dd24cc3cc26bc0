#pragma once

// What a screen reader is told of the face. The face's keys are Qt Quick items in the
// MoviePlayer's offscreen window, which no reader sees on its own: Qt's accessibility
// interface for a QQuickWidget hands out the items' own interfaces, whose parent is that
// offscreen window and whose place is reckoned from it; and Qt Quick's factory for those
// interfaces goes with the first application object that ends (main() makes one for the
// command line before the window's), after which no item has an interface at all. So the
// MoviePlayer gets an interface of its own, whose children are the keys, each a
// stand-in that reads the item's `Accessible` properties (role, name, description,
// checkable, checked) and its enabled and focus state, lies where the key is drawn on the
// screen, and presses the key the way the scene's own Accessible.onPressAction does.
//
// The stand-ins belong to Qt's accessibility cache, which drops one when its item goes (a
// scene loaded again, an item destroyed); nothing else keeps them.

#include <QList>
#include <QObject>

class QAccessibleEvent;
class QQuickItem;

namespace velmora {

class MoviePlayer;

// Makes Qt ask this file for the interfaces of every MoviePlayer and of its keys. Safe to
// call again; the MoviePlayer calls it when made.
void InstallFaceAccessibility();

// Where the face's own news (the focused key, a key's availability) goes: Qt's accessibility
// clients (QAccessible::updateAccessibility, which tells them only while one listens) unless
// a handler is installed, which then hears it all. Tests install one; null gives the clients
// back. Returns the one it replaces.
using FaceNewsHandler = void (*)(QAccessibleEvent* event);
FaceNewsHandler InstallFaceNewsHandler(FaceNewsHandler handler);

// The keys of the face under `root`, in the scene's order (the order of Tab): every visible
// item that carries an `Accessible` role.
QList<QQuickItem*> FaceKeys(QQuickItem* root);

// Tells the accessibility clients which key has the focus, once the widget's own focus news
// is out, so the key's comes last and is the one read. A key's name and checked state Qt
// Quick tells itself, of the item and so of its stand-in; its availability the stand-in's
// factory has told. One per MoviePlayer.
class FaceAnnouncer : public QObject {
    Q_OBJECT

public:
    explicit FaceAnnouncer(MoviePlayer& player);
    ~FaceAnnouncer() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void announceFocusSoon();
    void announceFocus();

    bool m_focusPending = false;
};

}  // namespace velmora
