#pragma once

// A bare set of the main window's controls and state over a real engine with fake drives
// and the virtual clock, the way the window hands them to its routines.

#include <QSlider>
#include <QWidget>

#include <memory>
#include <vector>

#include "engine.h"
#include "fakedrive.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "messageboxes.h"
#include "movievariables.h"
#include "programpaths.h"
#include "recordingmessageboxes.h"
#include "recordingmovievariables.h"
#include "virtualclockoutput.h"

namespace velmora {

struct CdRig {
    VirtualClockProvider* clock = nullptr;
    std::vector<FakeDrive*> drives;
    std::unique_ptr<Engine> engine;
    QWidget window;
    FrmMainUi ui;
    MainState state;
    RecordingMessageBoxes boxes;
    RecordingMovieVariables movie;
    std::unique_ptr<FrmMainContext> context;
    // The paths the program's routines are handed; empty, so a rip logs no engine errors.
    ProgramPaths paths;

    // `driveCount` fake drives named "Drive 0", "Drive 1"...; the engine is started and the
    // volume slider stands at full volume.
    explicit CdRig(int driveCount = 1) : CdRig(fakes(driveCount)) {}

    // Over drives of the test's choosing (a disc image, say); drives() lists the fakes
    // among them.
    explicit CdRig(std::vector<std::unique_ptr<DriveBackend>> backends) {
        auto provider = std::make_unique<VirtualClockProvider>();
        clock = provider.get();
        for (const auto& backend : backends) {
            if (auto* fake = dynamic_cast<FakeDrive*>(backend.get()))
                drives.push_back(fake);
        }
        engine = std::make_unique<Engine>(std::move(provider), std::move(backends));
        engine->init(1, 44100, 0, 0, nullptr);
        ui.setupUi(&window);
        ui.SliderVolume->setValue(-100);  // full volume, as start-up sets it from the engine
        context =
            std::make_unique<FrmMainContext>(FrmMainContext{*engine, boxes, movie, ui, state});
    }

    FakeDrive& drive() { return *drives.front(); }

    static std::vector<std::unique_ptr<DriveBackend>> fakes(int count) {
        std::vector<std::unique_ptr<DriveBackend>> backends;
        for (int i = 0; i < count; ++i)
            backends.push_back(std::make_unique<FakeDrive>("Drive " + QByteArray::number(i)));
        return backends;
    }
    FrmMainContext& ctx() { return *context; }
};

}  // namespace velmora
