#pragma once

#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

#include "dispatcher.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "frontendwindow.h"
#include "mainstate.h"
#include "programpaths.h"
#include "skinengine.h"

namespace velmora {

class AudioEngine;
class DBusDesktopNotifier;
class DiscPanel;
class FrmRipp;
class MessageBoxes;
class MoviePlayer;
class PositionTick;
class WindowHook;

// The main window: its controls, its state record, and its start-up and shutdown.
class FrmMain : public QWidget, private FrontEndWindow {
    Q_OBJECT

public:
    // Creation: builds the movie player, the controls and the skin engine, and places the
    // window at the centre of the screen.
    // `paths`: the program's folder (the movie, the skin, the help page) and the settings
    // store's folder (configFolder; empty for the store's own default).
    FrmMain(AudioEngine& engine, MessageBoxes& boxes, ProgramPaths paths = ProgramPaths::find(),
            QWidget* parent = nullptr);
    ~FrmMain() override;

    // Loading, once before the window first shows. Returns false when the engine failed in a
    // way the program cannot run with: the box has been shown and the process must end
    // without showing the window.
    bool Form_Load();

    FrmMainContext& context() { return m_context; }
    bool isShutDown() const { return m_shutDown; }

    // The movie on the window's face; declared first, it is made before the controls.
    MoviePlayer* Flash;
    FrmMainUi ui;
    MainState state;
    std::unique_ptr<velmora::SkinEngine> SkinEngine;
    // The 50 ms tick and the sliders; owned by the window.
    PositionTick* positionTick = nullptr;
    WindowHook* hook = nullptr;
    // The Disc panel's routines; owned by the window.
    DiscPanel* discPanel = nullptr;
    CommandDispatcher dispatcher;

protected:
    // Every close request, the close command's and the window manager's alike, shuts down;
    // a close is never refused. During a rip it waits until the rip has stopped cleanly.
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_QueryUnload();

    // FrontEndWindow
    void unload() override;
    void minimize() override;
    void dragWindow() override;
    void openHelp() override;
    void loadSettings() override;
    bool saveSettings(QString* problem) override;
    bool settingsChanged() const override;
    void showRipWindow() override;

    // The "Browse..." button: the output folder through the folder dialog.
    void cmdBrowseFolder_Click();
    // The output folder field takes a typed folder when the typing ends, checked as Browse's
    // choice is.
    void ConnectExtractPath();
    // Makes `typed` the output folder when the rip can use it; otherwise tells why in a box
    // and keeps the folder there was.
    void takeExtractPath(const QString& typed);
    // A folder typed and not yet taken (a key pressed while the field still has the focus)
    // is taken before a rip or a save reads the field.
    void finishExtractPathTyping();

    AudioEngine& m_engine;
    MessageBoxes& m_boxes;
    FrmMainContext m_context;
    bool m_shutDown = false;
    ProgramPaths m_paths;
    // The output folder the field last held before any typing: what a refused folder goes
    // back to.
    QString m_extractPath;
    // The settings as they stood in the controls right after the last load or save.
    std::vector<std::pair<QString, QString>> m_settingsAsStored;
    // The rip window while it is up, and whether a close came in meanwhile: the rip stops
    // first, then the window closes.
    FrmRipp* m_ripWindow = nullptr;
    bool m_closeAfterRip = false;
    // Tells the desktop a rip has ended; kept with the window, so a notification's "Open
    // folder" still works after the rip window has gone.
    std::unique_ptr<DBusDesktopNotifier> m_notifier;
};

}  // namespace velmora
