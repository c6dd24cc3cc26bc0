#pragma once

// Where played audio goes. The engine mixes every playing stream into 44100 Hz 16-bit stereo
// frames; an output pulls them. One implementation plays on the sound server's default sink
// (libpulse); another is a virtual clock that tests advance by hand.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

// Implemented by the engine's mixer. Called on the output's own thread.
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    // Fills `frames` interleaved stereo frames at `out`. Returns how many frames carry sound
    // from a playing stream; the rest of `out` is silence. 0 means nothing plays.
    virtual std::size_t render(std::int16_t* out, std::size_t frames) = 0;
    // For outputs that keep a clock of their own instead of real time (a test's virtual
    // clock): waits until the next `frames` frames can be rendered without running short of
    // audio that is still being read, as a device with time to spare would hear them. A real
    // device's output never calls it. The default has nothing to wait for.
    virtual void waitForReadAhead(std::size_t frames) { static_cast<void>(frames); }
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Something started playing: pull from the renderer (again). Safe to call repeatedly and
    // from any thread.
    virtual void wake() = 0;
    // Frames the renderer has produced that have not been heard yet (the device's buffer).
    // Any thread.
    virtual std::int64_t pendingFrames() const = 0;
    // The device's master volume, 0..100.
    virtual int volume() const = 0;
};

class OutputProvider {
public:
    virtual ~OutputProvider() = default;
    // Opens output device `device` (1 is the default device) at `freq` Hz, pulling from
    // `renderer`, which outlives the output. On failure returns null and sets *error to an
    // engine error code: EngineError::Device when there is no such device.
    virtual std::unique_ptr<AudioOutput> open(int device, std::uint32_t freq,
                                              AudioRenderer* renderer, int* error) = 0;
};

}  // namespace velmora
