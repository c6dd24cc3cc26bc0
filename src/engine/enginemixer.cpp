// The mixer: every playing stream into the output's frames, on the output's thread.

#include "enginerecords.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

std::int16_t sampleAt(const char* p) {
    const auto lo = static_cast<std::uint8_t>(p[0]);
    const auto hi = static_cast<std::uint8_t>(p[1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

std::int16_t clip(float value) {
    const long rounded = std::lrint(value);  // to nearest, a half to even
    return static_cast<std::int16_t>(std::clamp<long>(rounded, -32768, 32767));
}

}  // namespace

// ------------------------------------------------------------------------------------------
// The mixer, on the output's thread

std::size_t Engine::mix(std::int16_t* out, std::size_t frames) {
    Deferred after(*this);
    bool drained = false;
    std::size_t sounding = 0;
    {
        std::lock_guard lock(m_mutex);
        m_mixBuffer.assign(frames * 2, 0.0f);
        const std::int64_t firstFrame = m_renderedFrames;
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            Stream& s = *it->second;
            if (s.decode() || s.state != PlayState::Playing || s.draining) {
                ++it;
                continue;
            }
            std::size_t n = 0;
            bool slideFinished = false;
            const std::int64_t startPos = s.pos;
            // Only what the reader thread has read ahead: the mixer never reads a drive.
            while (n < frames && s.pos < s.length) {
                const auto take =
                    static_cast<std::size_t>(s.aheadFrames(static_cast<std::int64_t>(frames - n)));
                if (take == 0)
                    break;
                const char* src = s.ahead.data() + s.aheadHead;
                float* dst = m_mixBuffer.data() + n * 2;
                for (std::size_t k = 0; k < take; ++k) {
                    // Volume is a linear gain; pan lowers the far side only.
                    const double volume = s.attr[AttrVolume] / 100.0;
                    const double pan = s.attr[AttrPan];
                    const double left = volume * (pan > 0 ? (100.0 - pan) / 100.0 : 1.0);
                    const double right = volume * (pan < 0 ? (100.0 + pan) / 100.0 : 1.0);
                    dst[k * 2] += static_cast<float>(sampleAt(src + k * 4) * left);
                    dst[k * 2 + 1] += static_cast<float>(sampleAt(src + k * 4 + 2) * right);
                    if (s.sliding() && s.stepSlides())
                        slideFinished = true;
                }
                s.consumeAhead(static_cast<std::int64_t>(take));
                s.pos += static_cast<std::int64_t>(take) * kFrameBytes;
                n += take;
            }
            if (n > 0) {
                m_readerWake.notify_one();  // room for more
                if (s.stalled) {
                    // Sound again after a gap: a new run starts with this block.
                    if (s.pastRuns.size() == kPastRuns)
                        s.pastRuns.erase(s.pastRuns.begin());
                    s.pastRuns.push_back(Stream::Run{s.anchorFrame, s.anchorPos, s.stallFrame});
                    s.anchorFrame = firstFrame;
                    s.anchorPos = startPos;
                    s.stalled = false;
                }
            }
            sounding = std::max(sounding, n);
            if (slideFinished)
                collectSyncs(s, kSyncSlide, after.calls);
            if (s.pos >= s.length) {
                s.draining = true;
                s.endFrame = firstFrame + static_cast<std::int64_t>(n);
                drained = true;
            } else if (n < frames && s.aheadBytes == 0 && s.aheadError != EngineError::Ok) {
                // The disc went away or cannot be read: the stream stops where it got to.
                collectSyncs(s, kSyncCdError, after.calls);
                s.state = PlayState::Stopped;
                s.heldPos = s.pos;
                if (s.autoFree()) {
                    after.released.push_back(std::move(it->second));
                    it = m_streams.erase(it);
                    continue;
                }
            } else if (n < frames && !s.stalled) {
                // The reader is late: the rest of the block is silence, and the position
                // stays on the last byte rendered until the sound picks up again.
                s.stalled = true;
                s.stallFrame = firstFrame + static_cast<std::int64_t>(n);
            }
            ++it;
        }
        m_renderedFrames += static_cast<std::int64_t>(frames);
        for (std::size_t i = 0; i < frames * 2; ++i)
            out[i] = clip(m_mixBuffer[i]);
    }
    if (drained)
        scheduleDrainCheck(0);
    return sounding;
}

}  // namespace velmora
