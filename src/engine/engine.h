#pragma once

#include <memory>
#include <vector>

#include "audioengine.h"
#include "audiooutput.h"
#include "drivebackend.h"

namespace velmora {

// The engine: owns the drives, the output device and every stream. Create it on the thread
// that is to receive the sync callbacks (the window's thread).
class Engine final : public AudioEngine {
public:
    Engine(std::unique_ptr<OutputProvider> outputs,
           std::vector<std::unique_ptr<DriveBackend>> drives);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ... every AudioEngine call, overridden.
};

}  // namespace velmora
