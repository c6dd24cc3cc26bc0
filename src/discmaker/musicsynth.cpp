#include "musicsynth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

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
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t m_state;
};

enum class Voice { Pad, Bass, Pluck, Kick };

struct Note {
    std::int64_t start = 0;   // frame
    std::int64_t length = 0;  // frames the key is held
    double frequency = 0;
    double gain = 0;
    double pan = 0;  // -1 left .. 1 right
    Voice voice = Voice::Pad;
};

double midiToHz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Envelope of a voice `t` seconds after the note starts, held for `held` seconds.
double envelope(Voice voice, double t, double held) {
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
        case Voice::Kick:
            return t < 0.002 ? t / 0.002 : std::exp(-(t - 0.002) / 0.07);
    }
    return 0;
}

// How long a voice still sounds after its key is let go.
double tail(Voice voice) {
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

// Frames rendered with one envelope line and one phase reading: short enough that the
// envelope (whose quickest change, the kick's attack, lasts 88 frames) stays a smooth line,
// long enough that the exponentials and the sine are worked out for a block, not a frame.
constexpr int kBlock = 32;

// The sine and cosine of 0, d, 2d, ... for one block: a frame's oscillator is then the block's
// start turned by its own angle, each frame computed on its own (no drift, and the compiler
// can run frames side by side).
struct BlockTurns {
    std::array<double, kBlock> sine{};
    std::array<double, kBlock> cosine{};
    explicit BlockTurns(double step) {
        // Turned a step at a time: 32 turns lose no audible precision, and the kick makes a
        // table a block.
        const double s = std::sin(step);
        const double c = std::cos(step);
        sine[0] = 0;
        cosine[0] = 1;
        for (std::size_t j = 1; j < kBlock; ++j) {
            sine[j] = sine[j - 1] * c + cosine[j - 1] * s;
            cosine[j] = cosine[j - 1] * c - sine[j - 1] * s;
        }
    }
};

// A note while it sounds: where it is and its oscillator's phase, kept from one window of
// the mix to the next.
struct Sounding {
    const Note* note = nullptr;
    std::int64_t end = 0;   // the first frame it is silent at (or the track's end)
    std::int64_t next = 0;  // the first frame of its next block
    double phase = 0;       // at `next`
    double heldSeconds = 0;
    double leftGain = 0;
    double rightGain = 0;
    BlockTurns steady;  // the turns of a note of one pitch (all but the kick)

    Sounding(const Note& n, std::int64_t total)
        : note(&n),
          end(std::min<std::int64_t>(
              total, n.start + n.length + static_cast<std::int64_t>(tail(n.voice) * kRate))),
          next(std::max<std::int64_t>(n.start, 0)),
          heldSeconds(static_cast<double>(n.length) / kRate),
          leftGain(n.gain * std::sqrt((1.0 - n.pan) / 2.0)),
          rightGain(n.gain * std::sqrt((1.0 + n.pan) / 2.0)),
          steady(kTwoPi * n.frequency / kRate) {
        if (n.voice == Voice::Kick)
            end = std::min<std::int64_t>(end, n.start + static_cast<std::int64_t>(0.4 * kRate) + 1);
    }
};

// Adds the note's blocks that start before `until` into left/right, which hold the frames from
// `origin` on (and room for a block beyond `until`). The harmonics come from the fundamental's
// sine and cosine (sin 2x = 2 sin x cos x, sin 3x = sin x (3 - 4 sin^2 x)), so a frame costs a
// few multiplications however many partials it has.
void renderNote(Sounding& p, std::int64_t until, std::int64_t origin, double* left, double* right) {
    const Note& n = *p.note;
    std::array<double, kBlock> wave{};
    for (; p.next < until && p.next < p.end; p.next += kBlock) {
        const std::int64_t from = p.next;
        const int count = static_cast<int>(std::min<std::int64_t>(kBlock, p.end - from));
        const double t0 = static_cast<double>(from - n.start) / kRate;
        const double t1 = static_cast<double>(from - n.start + kBlock) / kRate;
        const double env0 = envelope(n.voice, t0, p.heldSeconds);
        const double envStep = (envelope(n.voice, t1, p.heldSeconds) - env0) / kBlock;
        double step = kTwoPi * n.frequency / kRate;
        const BlockTurns* turns = &p.steady;
        std::optional<BlockTurns> chirp;
        if (n.voice == Voice::Kick) {
            // The kick's pitch falls, so each of its blocks turns by a step of its own.
            step = kTwoPi * (45.0 + 70.0 * std::exp(-(t0 + t1) / 2 / 0.03)) / kRate;
            turns = &chirp.emplace(step);
        }
        const double s0 = std::sin(p.phase);
        const double c0 = std::cos(p.phase);
        switch (n.voice) {
            case Voice::Pad:
                for (int j = 0; j < count; ++j) {
                    const auto u = static_cast<std::size_t>(j);
                    const double s = s0 * turns->cosine[u] + c0 * turns->sine[u];
                    const double c = c0 * turns->cosine[u] - s0 * turns->sine[u];
                    wave[u] = s + 0.3 * 2 * s * c + 0.12 * s * (3 - 4 * s * s);
                }
                break;
            case Voice::Bass:
                for (int j = 0; j < count; ++j) {
                    const auto u = static_cast<std::size_t>(j);
                    const double s = s0 * turns->cosine[u] + c0 * turns->sine[u];
                    const double c = c0 * turns->cosine[u] - s0 * turns->sine[u];
                    wave[u] = s + 0.25 * 2 * s * c;
                }
                break;
            case Voice::Pluck: {
                // Upper harmonics die away sooner, as on a plucked string.
                const double bright0 = std::exp(-t0 / 0.12);
                const double brightStep = (std::exp(-t1 / 0.12) - bright0) / kBlock;
                for (int j = 0; j < count; ++j) {
                    const auto u = static_cast<std::size_t>(j);
                    const double s = s0 * turns->cosine[u] + c0 * turns->sine[u];
                    const double c = c0 * turns->cosine[u] - s0 * turns->sine[u];
                    const double bright = bright0 + brightStep * j;
                    wave[u] = s + 0.5 * bright * 2 * s * c + 0.25 * bright * s * (3 - 4 * s * s);
                }
                break;
            }
            case Voice::Kick:
                for (int j = 0; j < count; ++j) {
                    const auto u = static_cast<std::size_t>(j);
                    wave[u] = s0 * turns->cosine[u] + c0 * turns->sine[u];
                }
                break;
        }
        double* l = left + (from - origin);
        double* r = right + (from - origin);
        for (int j = 0; j < count; ++j) {
            const double v = (env0 + envStep * j) * wave[static_cast<std::size_t>(j)];
            l[j] += v * p.leftGain;
            r[j] += v * p.rightGain;
        }
        p.phase = std::fmod(p.phase + step * kBlock, kTwoPi);
    }
}

// A soft limit like tanh (the same slope at 0, level at +-1 from +-3 on), a rational function
// rather than an exponential: it shapes every sample of a disc.
double softLimit(double x) {
    if (x >= 3.0)
        return 1.0;
    if (x <= -3.0)
        return -1.0;
    const double x2 = x * x;
    return x * (27.0 + x2) / (27.0 + 9.0 * x2);
}

}  // namespace

MusicSynth::MusicSynth(std::uint64_t seed) : m_seed(seed) {}

std::vector<std::int16_t> MusicSynth::render(std::int64_t frames) const {
    std::vector<std::int16_t> out(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * 2);
    render(frames, out.data());
    return out;
}

void MusicSynth::render(std::int64_t frames, std::int16_t* out) const {
    if (frames <= 0)
        return;
    Random random(m_seed * 0x2545F4914F6CDD1Dull + 0x1234567ull);

    static constexpr std::array<int, 7> kMajor{0, 2, 4, 5, 7, 9, 11};
    static constexpr std::array<int, 7> kMinor{0, 2, 3, 5, 7, 8, 10};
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
    const auto beat = static_cast<std::int64_t>(kRate * 60.0 / bpm);
    const std::int64_t bar = beat * 4;
    const double melodyPan = random.unit() * 1.2 - 0.6;
    const bool kick = random.below(4) != 0;

    // The note `degree` steps up the scale from the key's root, octaves included.
    const auto scaleNote = [&](int degree) {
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
        walk = std::clamp(walk + random.below(5) - 2, -2, 6);
        m = walk;
    }

    std::vector<Note> notes;
    for (std::int64_t barStart = 0, index = 0; barStart < frames; barStart += bar, ++index) {
        const int chord = progression[static_cast<std::size_t>(index % 4)];
        // Pad: the triad an octave above the root.
        for (int i = 0; i < 3; ++i) {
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
            notes.push_back({barStart + i * beat / 2, beat / 2, midiToHz(note),
                             0.16 + 0.04 * random.unit(), melodyPan, Voice::Pluck});
        }
        if (kick) {
            for (int b = 0; b < 4; b += 2)
                notes.push_back({barStart + b * beat, beat / 2, 0, 0.35, 0.0, Voice::Kick});
        }
    }

    // The notes are mixed a window at a time, so the mix stays small (and in the cache) however
    // long the track; a block that runs past a window's end is carried into the next.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.start < b.start; });
    constexpr std::int64_t kWindow = 4096;
    std::vector<double> left(kWindow + kBlock);
    std::vector<double> right(kWindow + kBlock);
    std::vector<Sounding> sounding;
    std::size_t nextNote = 0;

    // Fade in and out so tracks start and end without a click, then shape the peaks softly.
    const auto fadeIn = std::min<std::int64_t>(frames / 4, static_cast<std::int64_t>(0.3 * kRate));
    const auto fadeOut = std::min<std::int64_t>(frames / 3, static_cast<std::int64_t>(1.5 * kRate));
    for (std::int64_t origin = 0; origin < frames; origin += kWindow) {
        const std::int64_t until = std::min(origin + kWindow, frames);
        std::copy(left.begin() + kWindow, left.end(), left.begin());
        std::copy(right.begin() + kWindow, right.end(), right.begin());
        std::fill(left.begin() + kBlock, left.end(), 0.0);
        std::fill(right.begin() + kBlock, right.end(), 0.0);
        while (nextNote < notes.size() && notes[nextNote].start < until)
            sounding.emplace_back(notes[nextNote++], frames);
        for (Sounding& p : sounding)
            renderNote(p, until, origin, left.data(), right.data());
        std::erase_if(sounding, [](const Sounding& p) { return p.next >= p.end; });

        for (std::int64_t f = origin; f < until; ++f) {
            double gain = 1.0;
            if (f < fadeIn)
                gain = static_cast<double>(f) / static_cast<double>(fadeIn);
            if (frames - f <= fadeOut)
                gain = std::min(gain,
                                static_cast<double>(frames - f - 1) / static_cast<double>(fadeOut));
            const auto sample = [&](double v) {
                const double shaped = softLimit(v * gain * 1.1) * 0.8 * 32767.0;
                // Rounded half away from zero, as lround would, without a library call a sample.
                return static_cast<std::int16_t>(shaped < 0 ? shaped - 0.5 : shaped + 0.5);
            };
            const auto at = static_cast<std::size_t>(f - origin);
            out[2 * f] = sample(left[at]);
            out[2 * f + 1] = sample(right[at]);
        }
    }
}

}  // namespace velmora
