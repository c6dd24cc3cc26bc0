#include "timeleft.h"

#include <algorithm>
#include <cmath>

namespace velmora {

std::optional<double> TimeLeftEstimate::update(double elapsed, double done,
                                               std::optional<double> after) {
    done = std::clamp(done, 0.0, 1.0);
    std::optional<double> raw;
    if (elapsed >= kSettleSeconds && done > 0.0) {
        if (done < 1.0)
            raw = elapsed * (1.0 - done) / done + std::max(0.0, after.value_or(0.0));
        else if (after)
            raw = std::max(0.0, *after);
    }
    const double step = std::max(0.0, elapsed - m_at);
    m_at = std::max(m_at, elapsed);
    if (!m_left) {
        m_left = raw;
        return m_left;
    }
    // What the last estimate says now: it has counted down meanwhile.
    const double carried = std::max(0.0, *m_left - step);
    if (!raw) {
        // Nothing new to go by: the last estimate goes on counting down, and once it has run
        // out without the job ending, the honest answer is that nobody knows.
        m_left = carried > 0.0 ? std::optional<double>(carried) : std::nullopt;
        return m_left;
    }
    const double weight = 1.0 - std::exp(-step / kSmoothSeconds);
    m_left = std::max(0.0, carried + weight * (*raw - carried));
    return m_left;
}

void TimeLeftEstimate::reset() {
    m_left.reset();
    m_at = 0.0;
}

QString DurationText(double seconds) {
    const long long whole = std::llround(std::max(0.0, seconds));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long secs = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

}  // namespace velmora
