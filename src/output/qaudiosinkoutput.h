#pragma once

// Sound output on the system's default device through Qt Multimedia's QAudioSink (PulseAudio
// on Linux).

#include <cstdint>
#include <memory>

#include "audiooutput.h"

namespace velmora {

// Opens the default output device. Each output runs its QAudioSink in pull mode on a thread of
// its own, pulling from the renderer as the device drains. When the renderer has had nothing
// to play for half a second the output suspends the device, so an idle program costs no CPU;
// AudioOutput::wake() brings it back.
class QAudioSinkProvider final : public OutputProvider {
public:
    // How much sound the device is asked to hold ahead of what is heard (the sound server may
    // grant less). Small, so a position taken as "rendered minus pendingFrames()" is close to
    // what the user hears; large enough that a busy machine does not let the device run dry.
    static constexpr int kBufferMs = 200;
    // How long the renderer must report nothing playing before the device is suspended.
    static constexpr int kIdleMs = 500;

    // `device` 1 (or -1) is the default output device; any other number, or no device at all
    // (no sound server), fails with EngineError::Device. A format the device refuses fails
    // with EngineError::Format, a device that will not start with EngineError::Driver.
    std::unique_ptr<AudioOutput> open(int device, std::uint32_t freq, AudioRenderer* renderer,
                                      int* error) override;
};

}  // namespace velmora
