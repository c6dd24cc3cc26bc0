#pragma once

// Everything the mouse does on the window, from the keyboard.
//
// Tab walks one ring: the face's controls down to the last tab of the left column, then the
// controls of the panel on show, then the face again from its bottom buttons on (Shift+Tab the
// other way). The face is one widget with a focus chain of its own inside, so the ring is
// stitched together at those two places.
//
// Keys: Return on a track plays it (Space ticks it, as the list itself does); Space anywhere
// it means nothing else plays or pauses; Ctrl+Q closes the window, F1 opens the help page,
// Ctrl+R rips the ticked tracks, Ctrl+S saves the settings; the media keys play, pause, stop
// and step through the tracks while the window has the focus. Every key sends the command
// the face's button for it sends, so a key does exactly what a click does.
//
// The shortcuts are heard only while the window is the active one. A box or a dialog that
// had the focus gives it back when it closes: to the dialog it was shown over, else to the
// window. A window manager usually does that itself, but without one (or with one that
// hands the focus nowhere) the window was left inactive, and Ctrl+S, Ctrl+Q and F1 were dead
// until a click.

#include <QObject>
#include <QPointer>

class QQuickItem;
class QWidget;
class QWindow;

namespace velmora {

class CommandDispatcher;
class MoviePlayer;
struct FrmMainContext;

class KeyboardControl : public QObject {
    Q_OBJECT

public:
    // The controls are those of `context`, the window is context.ui.frmMain.
    KeyboardControl(FrmMainContext& context, CommandDispatcher& dispatcher, MoviePlayer& Flash);

    // The face's control where Tab leaves the face for the panel, and the one where it comes
    // back (by their names in the scene).
    static constexpr const char* kLastBeforePanel = "IDC_FS_Hide";
    static constexpr const char* kFirstAfterPanel = "IDC_FS_Apply";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void send(const char* command);
    void playOrPause();
    // The panel on show, or null.
    QWidget* shownPanel() const;
    // The first (or last) control of the panel on show that Tab stops at; null when none.
    QWidget* panelEnd(bool first) const;
    // The scene's control named `name`, or null before the scene has loaded.
    QQuickItem* faceControl(const char* name) const;
    bool faceKey(QEvent* event);
    void faceFocusIn(QEvent* event);
    // Follows the program's focus window, to see it go away.
    void focusWindowChanged(QWindow* window);
    void focusWindowGone();
    // Gives the focus back once a window that had it went away, unless another has it.
    void giveFocusBack();

    FrmMainContext& m_context;
    CommandDispatcher& m_dispatcher;
    QPointer<MoviePlayer> m_flash;
    // The same, for telling its events apart: compared as a plain object, so the events of
    // its own destruction are never read through a half-destroyed player.
    const QObject* m_flashObject;
    // The window that has the focus, and the watch on its hiding.
    QPointer<QWindow> m_focusWindow;
    QMetaObject::Connection m_focusWindowHidden;
    bool m_focusBackPending = false;
};

}  // namespace velmora
