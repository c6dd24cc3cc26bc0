#include "hook.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace velmora {

namespace {

// Part of the player's class name, in lower case.
const char kPlayerClass[] = "movieplayer";

}  // namespace

QWidget* WindowHook::findPlayer() {
    // Only the window's direct children; the walk ends after the last one.
    for (QObject* child : m_frmMain->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr &&
            QByteArray(widget->metaObject()->className()).toLower().contains(kPlayerClass))
            return widget;
    }
    return nullptr;
}

void WindowHook::StartHook() {
    m_playerWindow = findPlayer();
    if (m_playerWindow != nullptr)
        SetHook(m_playerWindow, true);
}

void WindowHook::StopHook() {
    m_playerWindow = findPlayer();
    if (m_playerWindow != nullptr)
        SetHook(m_playerWindow, false);
}

void WindowHook::SetHook(QWidget* window, bool enable) {
    if (enable) {
        window->installEventFilter(this);
        m_installedOn = window;
    } else if (m_installedOn != nullptr) {
        window->removeEventFilter(this);
        m_installedOn = nullptr;
    }
}

bool WindowHook::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
                return true;
            break;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Menu)
                return true;
            break;
        case QEvent::ContextMenu:
            // What the platform makes of a right press or the Menu key: the same request.
            return true;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
