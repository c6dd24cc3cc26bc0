#pragma once

// Sound output on the sound server's default sink through the PulseAudio client library
// (libpulse). PipeWire desktops answer it too, through their Pulse server.

#include <cstdint>
#include <memory>

#include "audiooutput.h"

namespace velmora {

// Each output is a connection of its own to the sound server, made when it is opened: a
// server that starts after the program is found by the next open, with no state kept from a
// failed one. The output runs libpulse's threaded main loop, and the renderer is pulled on
// that thread as the server asks for sound. When the renderer has had nothing to play for
// half a second the stream is corked, so an idle program costs no CPU; AudioOutput::wake()
// uncorks it, and reconnects when the server went away meanwhile.
class PulseOutputProvider final : public OutputProvider {
public:
    // The latency asked of the server: how much sound it holds ahead of what is heard (the
    // stream's buffer and the sink's together). Small, so a position taken as "rendered minus
    // pendingFrames()" is close to what the user hears; large enough that a busy machine does
    // not let the sink run dry.
    static constexpr int kBufferMs = 200;
    // How long the renderer must report nothing playing before the stream is corked.
    static constexpr int kIdleMs = 500;
    // How long an open waits for a server that accepts the connection but does not answer.
    static constexpr int kConnectTimeoutMs = 5000;

    // `device` 1 (or -1) is the default output device; any other number, or no sound server
    // answering, fails with EngineError::Device. A rate the server cannot take fails with
    // EngineError::Format, a stream the server refuses with EngineError::Driver.
    std::unique_ptr<AudioOutput> open(int device, std::uint32_t freq, AudioRenderer* renderer,
                                      int* error) override;
};

}  // namespace velmora
