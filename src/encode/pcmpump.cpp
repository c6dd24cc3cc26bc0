#include "pcmpump.h"

#include <QFileDevice>

#include <algorithm>
#include <climits>

namespace velmora {

namespace {

PcmFailure failureOf(const QFileDevice& file) {
    return {int(file.error()),
            file.errorString() + QStringLiteral(" (") + file.fileName() + QStringLiteral(")")};
}

}  // namespace

PcmFileSink::PcmFileSink(QFileDevice& file, qsizetype gatherBytes, qsizetype largestWrite)
    : m_file(file), m_capacity(gatherBytes), m_largestWrite(std::min(largestWrite, gatherBytes)) {
    m_gathered.reserve(m_capacity);
}

bool PcmFileSink::writeOut(const char* data, qsizetype bytes) {
    if (bytes > 0 && m_file.write(data, bytes) != bytes)
        return fail(failureOf(m_file));
    return true;
}

bool PcmFileSink::write(const char* data, qsizetype bytes) {
    if (bytes <= 0)
        return true;
    // Larger than the buffer could ever gather: straight to the file, after what it holds.
    if (m_gathered.size() + bytes > m_capacity) {
        if (!flush())
            return false;
        if (bytes > m_capacity)
            return writeOut(data, bytes);
    }
    m_gathered.append(data, bytes);
    // Out when the next write might not fit.
    if (m_gathered.size() + m_largestWrite > m_capacity)
        return flush();
    return true;
}

bool PcmFileSink::flush() {
    const bool written = writeOut(m_gathered.constData(), m_gathered.size());
    m_gathered.resize(0);  // keeps its room for the next gathering
    return written;
}

bool PcmFanOut::write(const char* data, qsizetype bytes) {
    for (PcmSink* sink : m_sinks) {
        if (!sink->write(data, bytes))
            return fail(sink->failure());
    }
    return true;
}

bool PcmFanOut::flush() {
    for (PcmSink* sink : m_sinks) {
        if (!sink->flush())
            return fail(sink->failure());
    }
    return true;
}

PcmPumpEnd pumpPcm(const PcmRead& read, PcmSink& sink, const PcmBetweenReads& betweenReads,
                   std::span<char> buffer) {
    const int bytes = int(std::min<std::size_t>(buffer.size(), std::size_t(INT_MAX)));
    for (;;) {
        const int got = read(buffer.data(), bytes);
        if (got == kPcmStreamEnded)
            break;
        if (got < 0) {
            sink.flush();
            return PcmPumpEnd::ReadFailed;
        }
        if (got > 0 && !sink.write(buffer.data(), std::min(got, bytes)))
            return PcmPumpEnd::SinkFailed;
        if (!betweenReads()) {
            if (!sink.flush())
                return PcmPumpEnd::SinkFailed;
            return PcmPumpEnd::Stopped;
        }
        if (got == 0)
            break;
    }
    return sink.flush() ? PcmPumpEnd::Ended : PcmPumpEnd::SinkFailed;
}

}  // namespace velmora
