#pragma once

// Keeps the movie player's own context menu away: the right-button press and the Menu key
// press never reach the player; their releases and every other event pass unchanged. The
// player is found among the main window's direct children by its class name.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace velmora {

class WindowHook : public QObject {
    Q_OBJECT

public:
    explicit WindowHook(QWidget* frmMain) : QObject(frmMain), m_frmMain(frmMain) {}

    // Finds the player and puts the hook in front of it / takes it away again. Both do
    // nothing when the window has no player.
    void StartHook();
    void StopHook();

    void SetHook(QWidget* window, bool enable);

    // The player found by the last walk; null when none was.
    QWidget* PlayerWindow() const { return m_playerWindow; }
    // Whether the hook has been put in front of a player.
    bool PreviousWindowProc() const { return m_installedOn != nullptr; }

protected:
    // The hook itself: true swallows the event.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* findPlayer();

    QWidget* m_frmMain;
    QPointer<QWidget> m_playerWindow;
    QPointer<QWidget> m_installedOn;
};

}  // namespace velmora
