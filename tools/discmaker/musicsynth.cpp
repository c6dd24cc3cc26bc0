/*
 * Composes a short piece of music from a seed and returns it as interleaved stereo 16-bit samples.
 * The render method draws key, chords, tempo and motif from one random generator, then writes a
 * list of notes bar by bar. Each note is then added into a left and a right buffer of doubles,
 * shaped by its voice's envelope and waveform. A last pass applies the fades, limits the peaks and
 * converts to integers. The order of the random draws is part of the result: adding or moving one
 * changes the music a seed gives.
 */
#include "musicsynth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be positive, since zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
    // is at least 0 and below 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t m_state;
};

enum class Voice { Pad, Bass, Pluck, Kick };

// The notes are built with positional braces in render, so the order of the fields matters.
struct Note {
    std::int64_t start = 0;   // frame
    std::int64_t length = 0;  // frames the key is held
    double frequency = 0;
    double gain = 0;
    double pan = 0;  // -1 left .. 1 right
    Voice voice = Voice::Pad;
};

// Note 69 is 440 Hz and twelve notes double it, so 57 gives 220 Hz.
double midiToHz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Envelope of a voice `t` seconds after the note starts, held for `held` seconds.
double envelope(Voice voice, double t, double held) {
    // The level goes on decaying after the key is let go; this multiplies it by a straight line
    // that reaches zero releaseTime seconds later.
    const auto release = [&](double level, double releaseTime) {
        if (t <= held)
            return level;
        const double r = 1.0 - (t - held) / releaseTime;
        return r > 0 ? level * r : 0.0;
    };
    switch (voice) {
        case Voice::Pad: {
            const double attack = 0.35;
            const double level =
                t < attack ? t / attack : 0.75 + 0.25 * std::exp(-(t - attack) / 0.6);
            return release(std::min(level, 1.0), 0.9);
        }
        case Voice::Bass: {
            const double level = t < 0.01 ? t / 0.01 : 0.55 + 0.45 * std::exp(-(t - 0.01) / 0.25);
            return release(level, 0.12);
        }
        case Voice::Pluck: {
            const double level = t < 0.004 ? t / 0.004 : std::exp(-(t - 0.004) / 0.32);
            return release(level, 0.2);
        }
        // The kick ignores how long the key is held and has no release.
        case Voice::Kick:
            return t < 0.002 ? t / 0.002 : std::exp(-(t - 0.002) / 0.07);
    }
    return 0;
}

// How long a voice still sounds after its key is let go.
double tail(Voice voice) {
    // These match the release times in envelope. A shorter value here would cut a note off while
    // it still sounds.
    switch (voice) {
        case Voice::Pad:
            return 0.9;
        case Voice::Bass:
            return 0.12;
        case Voice::Pluck:
            return 0.2;
        case Voice::Kick:
            return 0.0;
    }
    return 0;
}

double waveform(Voice voice, double phase, double t) {
    switch (voice) {
        case Voice::Pad:
            return std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase);
        case Voice::Bass:
            return std::sin(phase) + 0.25 * std::sin(2 * phase);
        case Voice::Pluck: {
            // Upper harmonics die away sooner, as on a plucked string.
            const double bright = std::exp(-t / 0.12);
            return std::sin(phase) + 0.5 * bright * std::sin(2 * phase) +
                   0.25 * bright * std::sin(3 * phase);
        }
        case Voice::Kick:
            return std::sin(phase);
    }
    return 0;
}

void renderNote(const Note& n, std::vector<double>& left, std::vector<double>& right) {
    const auto total = static_cast<std::int64_t>(left.size());
    const double heldSeconds = static_cast<double>(n.length) / kRate;
    const std::int64_t end = std::min<std::int64_t>(
        total, n.start + n.length + static_cast<std::int64_t>(tail(n.voice) * kRate));
    // Equal-power panning: the squares of both gains add up to gain squared, so loudness holds
    // across the field. Pan 0 gives about 0.71 of the gain on both sides. Outside -1 to 1 a square
    // root would be NaN.
    const double leftGain = n.gain * std::sqrt((1.0 - n.pan) / 2.0);
    const double rightGain = n.gain * std::sqrt((1.0 + n.pan) / 2.0);
    double phase = 0;
    for (std::int64_t f = std::max<std::int64_t>(n.start, 0); f < end; ++f) {
        const double t = static_cast<double>(f - n.start) / kRate;
        const double env = envelope(n.voice, t, heldSeconds);
        double frequency = n.frequency;
        if (n.voice == Voice::Kick) {
            // The kick's pitch falls from 115 Hz towards 45 Hz, whatever frequency the note
            // carries.
            frequency = 45.0 + 70.0 * std::exp(-t / 0.03);
            if (t > 0.4)
                break;
        }
        const double v = env * waveform(n.voice, phase, t);
        left[static_cast<std::size_t>(f)] += v * leftGain;
        right[static_cast<std::size_t>(f)] += v * rightGain;
        // Phase is summed step by step rather than computed from t, so the kick's falling pitch
        // leaves no jumps in the wave.
        phase += kTwoPi * frequency / kRate;
        // The overtones are whole multiples of the phase, so taking off a full turn does not
        // change them.
        if (phase > kTwoPi)
            phase -= kTwoPi;
    }
}

}  // namespace

MusicSynth::MusicSynth(std::uint64_t seed) : m_seed(seed) {}

std::vector<std::int16_t> MusicSynth::render(std::int64_t frames) const {
    std::vector<std::int16_t> out;
    if (frames <= 0)
        return out;
    Random random(m_seed * 0x2545F4914F6CDD1Dull + 0x1234567ull);

    static constexpr std::array<int, 7> kMajor{0, 2, 4, 5, 7, 9, 11};
    static constexpr std::array<int, 7> kMinor{0, 2, 3, 5, 7, 8, 10};
    // Chord roots as scale steps counted from 0, one per bar: 0, 4, 5, 3 in C would be C, G, A
    // minor, F.
    static constexpr std::array<std::array<int, 4>, 5> kMajorProgressions{
        {{0, 4, 5, 3}, {5, 3, 0, 4}, {0, 5, 3, 4}, {1, 4, 0, 5}, {0, 3, 4, 3}}};
    static constexpr std::array<std::array<int, 4>, 3> kMinorProgressions{
        {{0, 5, 2, 6}, {0, 3, 4, 0}, {0, 6, 5, 4}}};

    const bool minor = random.below(3) == 0;
    const auto& scale = minor ? kMinor : kMajor;
    const std::array<int, 4> progression =
        minor ? kMinorProgressions[static_cast<std::size_t>(random.below(3))]
              : kMajorProgressions[static_cast<std::size_t>(random.below(5))];
    const int root = 45 + random.below(10);  // A2 .. F#3
    const double bpm = 80 + random.below(41);
    // At 100 beats a minute this is 26460 frames. The bar is built from the truncated beat, so it
    // stays exactly four beats long.
    const auto beat = static_cast<std::int64_t>(kRate * 60.0 / bpm);
    const std::int64_t bar = beat * 4;
    const double melodyPan = random.unit() * 1.2 - 0.6;
    const bool kick = random.below(4) != 0;

    // The note `degree` steps up the scale from the key's root, octaves included.
    const auto scaleNote = [&](int degree) {
        // Rounds down for negative degrees too, where plain division would round towards zero and
        // leave a negative index. Degree -1 gives octave -1 and step 6, the seventh note of the
        // octave below.
        const int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
        const int step = degree - octave * 7;
        return root + 12 * octave + scale[static_cast<std::size_t>(step)];
    };

    // A motif of eight eighth notes over chord tones and their neighbours; -100 is a rest.
    std::array<int, 8> motif{};
    int walk = 0;
    for (int& m : motif) {
        if (random.below(5) == 0) {
            m = -100;
            continue;
        }
        // Moves by at most two steps either way. A rest leaves walk alone, so the tune resumes
        // near where it stopped.
        walk = std::clamp(walk + random.below(5) - 2, -2, 6);
        m = walk;
    }

    std::vector<Note> notes;
    // The last bar may run past the end; renderNote clips it to the buffers.
    for (std::int64_t barStart = 0, index = 0; barStart < frames; barStart += bar, ++index) {
        const int chord = progression[static_cast<std::size_t>(index % 4)];
        // Pad: the triad an octave above the root.
        for (int i = 0; i < 3; ++i) {
            // Every other scale step makes the triad: chord 4 in major takes degrees 4, 6 and 8,
            // which are 7, 11 and 14 semitones above the root before the octave is added.
            const int note = scaleNote(chord + 2 * i) + 12;
            notes.push_back(
                {barStart, bar - beat / 4, midiToHz(note), 0.10, (i - 1) * 0.35, Voice::Pad});
        }
        // Bass: the chord's root on beats 1 and 3, its fifth on the last off-beat.
        for (int b = 0; b < 4; b += 2)
            notes.push_back({barStart + b * beat, beat * 3 / 2, midiToHz(scaleNote(chord) - 12),
                             0.28, 0.0, Voice::Bass});
        notes.push_back({barStart + beat * 7 / 2, beat / 2, midiToHz(scaleNote(chord + 4) - 12),
                         0.2, 0.0, Voice::Bass});
        // Melody: the motif over the chord, varied a little every other bar.
        for (int i = 0; i < 8; ++i) {
            int step = motif[static_cast<std::size_t>(i)];
            if (step == -100)
                continue;
            if (index % 2 == 1 && i >= 6)
                step += random.below(3) - 1;
            const int note = scaleNote(chord + step) + 24;
            // Multiplying before halving keeps an odd beat from losing half a frame per eighth:
            // with 33075, the last eighth starts at 115762, not 115759.
            notes.push_back({barStart + i * beat / 2, beat / 2, midiToHz(note),
                             0.16 + 0.04 * random.unit(), melodyPan, Voice::Pluck});
        }
        if (kick) {
            for (int b = 0; b < 4; b += 2)
                notes.push_back({barStart + b * beat, beat / 2, 0, 0.35, 0.0, Voice::Kick});
        }
    }

    std::vector<double> left(static_cast<std::size_t>(frames), 0.0);
    std::vector<double> right(static_cast<std::size_t>(frames), 0.0);
    for (const Note& n : notes)
        renderNote(n, left, right);

    // Fade in and out so tracks start and end without a click, then shape the peaks softly.
    const auto fadeIn = std::min<std::int64_t>(frames / 4, static_cast<std::int64_t>(0.3 * kRate));
    const auto fadeOut = std::min<std::int64_t>(frames / 3, static_cast<std::int64_t>(1.5 * kRate));
    out.resize(static_cast<std::size_t>(frames) * 2);
    for (std::int64_t f = 0; f < frames; ++f) {
        double gain = 1.0;
        if (f < fadeIn)
            gain = static_cast<double>(f) / static_cast<double>(fadeIn);
        // The last frame gets a gain of exactly 0.
        if (frames - f <= fadeOut)
            gain =
                std::min(gain, static_cast<double>(frames - f - 1) / static_cast<double>(fadeOut));
        const auto sample = [&](double v) {
            // tanh stays within -1 to 1, so however many notes pile up the result stays within
            // about 26214 and fits 16 bits.
            const double shaped = std::tanh(v * gain * 1.1) * 0.8;
            return static_cast<std::int16_t>(std::lround(shaped * 32767.0));
        };
        out[static_cast<std::size_t>(2 * f)] = sample(left[static_cast<std::size_t>(f)]);
        out[static_cast<std::size_t>(2 * f + 1)] = sample(right[static_cast<std::size_t>(f)]);
    }
    return out;
}

}  // namespace velmora
