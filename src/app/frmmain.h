#pragma once

#include <QWidget>

#include <memory>

#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "skinengine.h"

namespace velmora {

class AudioEngine;
class MessageBoxes;
class MovieVariables;
class PositionTick;

// The main window: its controls, its state record, and its start-up and shutdown.
class FrmMain : public QWidget {
    Q_OBJECT

public:
    // Creation: builds the controls and the skin engine, and places the window at the
    // centre of the screen.
    FrmMain(AudioEngine& engine, MessageBoxes& boxes, MovieVariables& movie,
            QWidget* parent = nullptr);
    ~FrmMain() override;

    // Loading, once before the window first shows. Returns false when the engine failed in a
    // way the program cannot run with: the box has been shown and the process must end
    // without showing the window.
    bool Form_Load();

    FrmMainContext& context() { return m_context; }
    bool isShutDown() const { return m_shutDown; }

    FrmMainUi ui;
    MainState state;
    std::unique_ptr<velmora::SkinEngine> SkinEngine;
    // The 50 ms tick and the sliders; owned by the window.
    PositionTick* positionTick = nullptr;

protected:
    // Every close request, the close command's and the window manager's alike, shuts down;
    // a close is never refused.
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_QueryUnload();

    // Steps whose subsystems come later; each is called at its place in the order.
    void LoadFileFormatSetting() {}
    void LoadInterface() {}
    void LoadWMAEncoderRates() {}
    void LoadSettings() {}
    void StartHook() {}
    void StopHook() {}

    AudioEngine& m_engine;
    MessageBoxes& m_boxes;
    FrmMainContext m_context;
    bool m_shutDown = false;
};

}  // namespace velmora
