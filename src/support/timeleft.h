#pragma once

// How long a long job (a rip) has left, estimated from what it has seen so far. It has no
// clock of its own: the caller says how long the job has run, so the estimate is the same
// for the same story however fast the machine is.

#include <QString>

#include <optional>

namespace velmora {

class TimeLeftEstimate {
public:
    // Seconds of running before any estimate is given: the first reads of a disc (spinning
    // up, the cache) say little about the rest.
    static constexpr double kSettleSeconds = 3.0;
    // How quickly the estimate follows a changed pace: about two thirds of the way in this
    // many seconds, so it never jumps with one slow or fast read.
    static constexpr double kSmoothSeconds = 5.0;

    // The job has run `elapsed` seconds and done `done` of its work (0 to 1, at the pace seen
    // so far); `after` is what is still expected once `done` reaches 1 (encoders finishing
    // their files), nullopt when that is not known. Returns the seconds left, never negative,
    // or nullopt while too little is known to say.
    std::optional<double> update(double elapsed, double done, std::optional<double> after = 0.0);
    void reset();

private:
    std::optional<double> m_left;
    double m_at = 0.0;
};

// A duration for the rip window: "m:ss", or "h:mm:ss" from an hour on; negative counts as 0.
QString DurationText(double seconds);

}  // namespace velmora
