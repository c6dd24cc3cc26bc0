#pragma once

// An output whose clock only moves when a test says so. advance() pulls exactly the frames
// that much time holds from the engine's mixer, on the calling thread, and keeps them for
// the test to inspect. What is rendered counts as heard at once (no device buffer) unless a
// test sets a pending amount to imitate one.
//
// The provider keeps one output open at a time, device 1 only. Outputs may outlive the
// provider and the other way round.

#include <cstdint>
#include <memory>
#include <vector>

#include "audiooutput.h"

namespace velmora {

class VirtualClockProvider final : public OutputProvider {
public:
    VirtualClockProvider();
    ~VirtualClockProvider() override;
    VirtualClockProvider(const VirtualClockProvider&) = delete;
    VirtualClockProvider& operator=(const VirtualClockProvider&) = delete;

    // Fails with EngineError::Device when the device is absent or `device` is not 1, with
    // EngineError::Already while an output of this provider is open.
    std::unique_ptr<AudioOutput> open(int device, std::uint32_t freq, AudioRenderer* renderer,
                                      int* error) override;

    // Whether the sound device exists; default true. Does not close an open output.
    void setDevicePresent(bool present);
    // Makes opening fail with this error code, as a device that refuses for a reason of its
    // own (out of memory, a driver fault...); EngineError::Ok, the default, opens normally.
    void setOpenError(int error);
    // Whether an output is open (the engine is initialised and not freed).
    bool isOpen() const;

    // Lets `milliseconds` of time pass (from any thread, but not while the engine is being
    // freed or destroyed on another): renders milliseconds * 44.1 frames through the open
    // output's renderer (the fraction of a frame is carried to the next call, so many small
    // steps add up exactly) and appends them to the recording. Nothing happens without an
    // open output.
    void advance(int milliseconds);

    // Whether advance() lets the renderer's reading catch up before each piece it renders
    // (AudioRenderer::waitForReadAhead), so a stream's sound comes out at once however fast
    // the clock is moved; default true. Off, it renders whatever is ready at that moment, as a
    // real device does: a test of a read that is late turns it off.
    void setWaitForReadAhead(bool wait);

    // Frames rendered since the provider was made.
    std::int64_t renderedFrames() const;
    // Interleaved stereo samples (left, right, left, ...) rendered since the last
    // clearRecording().
    const std::vector<std::int16_t>& recorded() const;
    void clearRecording();
    // Turns the recording off for long runs (frames are still rendered and counted).
    void setRecording(bool on);

    // The master volume outputs report; default 100.
    void setVolume(int volume);
    // Frames outputs report as rendered but not heard yet; default 0.
    void setPendingFrames(std::int64_t frames);
    // How often an output of this provider was woken.
    int wakeCount() const;

private:
    struct State;
    class Output;
    std::shared_ptr<State> m_state;
};

}  // namespace velmora
