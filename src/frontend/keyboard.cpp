#include "keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickItem>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "audioengine.h"
#include "dispatcher.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "movieplayer.h"
#include "playback.h"

namespace velmora {

namespace {

// Shift+Tab usually comes as Key_Backtab, but Key_Tab with Shift held is taken for the same.
bool isBackward(const QKeyEvent* key) {
    return key->key() == Qt::Key_Backtab ||
           (key->key() == Qt::Key_Tab && key->modifiers().testFlag(Qt::ShiftModifier));
}

bool isTab(const QKeyEvent* key) {
    return key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
}

// Of a set of options only the chosen one is a stop, as Tab treats them.
bool isStop(const QWidget* widget, const QWidget* top) {
    // Visibility is asked relative to `top`, so the answer holds even while the window itself is
    // not on screen.
    if (!widget->isVisibleTo(top) || !widget->isEnabled() ||
        !(widget->focusPolicy() & Qt::TabFocus))
        return false;
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (button == nullptr || !button->isCheckable() || button->isChecked())
        return true;
    const QButtonGroup* group = button->group();
    if (group == nullptr || !group->exclusive())
        return true;
    // With the second of three options checked, only the second is a stop. With none checked each
    // of them is, or Tab could not reach the set at all.
    return group->checkedButton() == nullptr;
}

}  // namespace

KeyboardControl::KeyboardControl(FrmMainContext& context, CommandDispatcher& dispatcher,
                                 MoviePlayer& Flash)
    : QObject(context.ui.frmMain),
      m_context(context),
      m_dispatcher(dispatcher),
      m_flash(&Flash),
      m_flashObject(&Flash) {
    QWidget* window = context.ui.frmMain;
    struct Binding {
        QKeySequence keys;
        const char* command;
    };
    const Binding bindings[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Q), "IDC_FS_Close"},
        {QKeySequence(Qt::Key_F1), "IDC_FS_Help"},
        {QKeySequence(Qt::CTRL | Qt::Key_R), "IDC_FS_ExtractBtn"},
        {QKeySequence(Qt::CTRL | Qt::Key_S), "IDC_FS_Apply"},
        {QKeySequence(Qt::Key_MediaPlay), "IDC_FS_Play"},
        {QKeySequence(Qt::Key_MediaPause), "IDC_FS_Pause"},
        {QKeySequence(Qt::Key_MediaStop), "IDC_FS_Stop"},
        {QKeySequence(Qt::Key_MediaNext), "IDC_FS_Next"},
        {QKeySequence(Qt::Key_MediaPrevious), "IDC_FS_Previous"},
    };
    for (const Binding& binding : bindings) {
        auto* shortcut = new QShortcut(binding.keys, window);
        const char* command = binding.command;
        connect(shortcut, &QShortcut::activated, this, [this, command] { send(command); });
    }
    auto* toggle = new QShortcut(QKeySequence(Qt::Key_MediaTogglePlayPause), window);
    connect(toggle, &QShortcut::activated, this, &KeyboardControl::playOrPause);

    connect(qApp, &QGuiApplication::focusWindowChanged, this, &KeyboardControl::focusWindowChanged);
    if (QWindow* focus = QGuiApplication::focusWindow())
        focusWindowChanged(focus);

    // Keys nothing else took come up to the window.
    window->installEventFilter(this);
    context.ui.lsTracks->installEventFilter(this);
    Flash.installEventFilter(this);
}

void KeyboardControl::send(const char* command) {
    m_dispatcher.Flash_FSCommand(QString::fromLatin1(command), QString());
}

void KeyboardControl::playOrPause() {
    // A stalled channel is still playing and only waits for data, so it is paused rather than
    // started again.
    const int active = m_context.engine.channelIsActive(m_context.state.CurrentStream);
    send(active == ChannelPlaying || active == ChannelStalled ? "IDC_FS_Pause" : "IDC_FS_Play");
}

void KeyboardControl::focusWindowChanged(QWindow* window) {
    QObject::disconnect(m_focusWindowHidden);
    const QPointer<QWindow> before = m_focusWindow;
    m_focusWindow = window;
    if (window == nullptr) {
        // The focus left the program. Gone with a window that was hidden or destroyed first,
        // it was ours to give back; a window still on show lost it to another program, which
        // keeps it.
        if (before == nullptr || !before->isVisible())
            focusWindowGone();
        return;
    }
    if (!window->isVisible()) {
        // Hidden before the window system's word that it had the focus came in.
        focusWindowGone();
        return;
    }
    m_focusWindowHidden = connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            focusWindowGone();
    });
}

void KeyboardControl::focusWindowGone() {
    // Once the events of the closing are through: the box's exec() has returned, and what
    // follows it (the next box, the rip window's own closing) has been shown or hidden.
    if (m_focusBackPending)
        return;
    m_focusBackPending = true;
    QTimer::singleShot(0, this, [this] {
        m_focusBackPending = false;
        giveFocusBack();
    });
}

void KeyboardControl::giveFocusBack() {
    const QWindow* focus = QGuiApplication::focusWindow();
    if (focus != nullptr && focus->isVisible())
        return;  // the next box, or the window manager, gave it already
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr || !target->isVisible())
        target = m_context.ui.frmMain;
    if (target == nullptr || !target->isVisible() || target->isMinimized())
        return;
    target->activateWindow();
}

QWidget* KeyboardControl::shownPanel() const {
    for (QWidget* panel : Panels(m_context.ui)) {
        // isHidden() tells whether the panel itself was hidden, so a panel on show still counts
        // while the window is not visible. If several are shown, the first in the order of
        // Panels() wins.
        if (!panel->isHidden())
            return panel;
    }
    return nullptr;
}

QWidget* KeyboardControl::panelEnd(bool first) const {
    QWidget* panel = shownPanel();
    if (panel == nullptr)
        return nullptr;
    QWidget* window = m_context.ui.frmMain;
    QWidget* found = nullptr;
    // The focus chain is a circle through the window, so the walk ends on coming back to it. With
    // stops A, B and C in the panel, `first` breaks off at A; otherwise each hit replaces the one
    // before and C is left.
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (!panel->isAncestorOf(w) || !isStop(w, window))
            continue;
        found = w;
        if (first)
            break;
    }
    return found;
}

// Looked up by object name at each call, so a scene loaded later is found too. Null also when the
// player is gone or no item bears the name.
QQuickItem* KeyboardControl::faceControl(const char* name) const {
    QQuickItem* root = m_flash != nullptr ? m_flash->rootObject() : nullptr;
    return root != nullptr ? root->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

bool KeyboardControl::faceKey(QEvent* event) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isTab(key))
        return false;
    const bool backward = isBackward(key);
    // The null test matters: with no focused item and no control of that name, two nulls would
    // compare equal and Tab would leave the face.
    QQuickItem* focused = m_flash->quickWindow()->activeFocusItem();
    if (focused == nullptr ||
        focused != faceControl(backward ? kFirstAfterPanel : kLastBeforePanel))
        return false;
    // Tab enters the panel at its first stop, Shift+Tab at its last.
    QWidget* into = panelEnd(!backward);
    if (into == nullptr)
        return false;  // nothing to stop at: the face's own ring goes on
    into->setFocus(backward ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

void KeyboardControl::faceFocusIn(QEvent* event) {
    // Tab from the panel's last control comes round to the face, and so does Shift+Tab from
    // its first: go on where the panel left the ring. (Within the face, Tab moves between its
    // own controls and the widget keeps the focus.)
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Focus that came by a click or by a window switch stays on the control that had it.
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
        return;
    const bool backward = reason == Qt::BacktabFocusReason;
    if (QQuickItem* next = faceControl(backward ? kLastBeforePanel : kFirstAfterPanel))
        next->forceActiveFocus(reason);
}

bool KeyboardControl::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the player ends in this branch, so its keys are not also read as the list's
    // or the window's.
    if (watched == m_flashObject) {
        if (event->type() == QEvent::KeyPress)
            return faceKey(event);
        if (event->type() == QEvent::FocusIn)
            faceFocusIn(event);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    QTreeWidget* list = m_context.ui.lsTracks;
    if (watched == list) {
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            list->currentItem() != nullptr) {
            // A held Return starts the track once; its repeats are swallowed so the list does not
            // act on them either.
            if (!key->isAutoRepeat()) {
                list->setCurrentItem(list->currentItem());  // the row plays as selected
                lsTracks_DblClick(m_context);
            }
            return true;
        }
        // Keys not handled above, and Return without a current row, go on to the list itself.
        return false;
    }
    // Space the focused control had no use for (a slider, a read-only box, the face's
    // backdrop). On the list Space ticks the row, so it never plays from there.
    if (watched == m_context.ui.frmMain && key->key() == Qt::Key_Space &&
        key->modifiers() == Qt::NoModifier && list != nullptr && !list->hasFocus()) {
        // Repeats of a held Space are swallowed without effect, or playback would flip between
        // play and pause.
        if (!key->isAutoRepeat())
            playOrPause();
        return true;
    }
    return false;
}

}  // namespace velmora
