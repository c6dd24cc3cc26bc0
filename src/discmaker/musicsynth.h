#pragma once

// A small deterministic music synthesiser for generated disc images: a chord progression played
// by a soft pad, a bass line, a plucked melody built from a repeated motif and a gentle kick,
// with fades at both ends. The same seed and length always give the same samples.

#include <cstdint>
#include <vector>

namespace velmora {

class MusicSynth {
public:
    // `seed` picks key, scale, tempo, progression, motif and stereo placement.
    explicit MusicSynth(std::uint64_t seed);

    // `frames` stereo frames at 44100 Hz, interleaved left/right, 16-bit.
    std::vector<std::int16_t> render(std::int64_t frames) const;
    // The same into `out`, which holds 2 * frames samples (in the machine's byte order).
    void render(std::int64_t frames, std::int16_t* out) const;

private:
    std::uint64_t m_seed;
};

}  // namespace velmora
