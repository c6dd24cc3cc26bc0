#include "pcmpump.h"

#include <QFileDevice>

#include <algorithm>
#include <climits>
#include <cstring>

namespace velmora {

namespace {

PcmFailure failureOf(const QFileDevice& file, const QString& name) {
    return {int(file.error()),
            file.errorString() + QStringLiteral(" (") + name + QStringLiteral(")")};
}

}  // namespace

bool writeWhole(QFileDevice& file, const char* data, qsizetype bytes) {
    // A write into a disk that is filling up may take only part; the next one, given the
    // rest, fails with the reason, which a write taken in part never gives.
    while (bytes > 0) {
        const qint64 written = file.write(data, bytes);
        if (written <= 0)
            return false;
        data += written;
        bytes -= written;
    }
    return true;
}

PcmFileSink::PcmFileSink(QFileDevice& file, qsizetype gatherBytes, qsizetype largestWrite,
                         QString name)
    : m_file(file),
      m_name(name.isEmpty() ? file.fileName() : std::move(name)),
      m_largestWrite(std::min(largestWrite, gatherBytes)) {
    m_gathered.resize(gatherBytes);
}

PcmFileSink::~PcmFileSink() {
    // What is held goes back too: the lender is owed every buffer it lent.
    giveBack();
}

void PcmFileSink::gatherIn(PcmBufferLender* lender) {
    if (lender == nullptr)
        return;
    if (lender->readsBack()) {
        m_readBack = lender;
        return;
    }
    m_lender = lender;
    m_gathered = QByteArray();
    m_largestWrite = std::min(m_largestWrite, qsizetype(gathering().size()));
}

std::span<char> PcmFileSink::gathering() {
    if (m_lender == nullptr)
        return {m_gathered.data(), std::size_t(m_gathered.size())};
    if (m_lent.empty())
        m_lent = m_lender->lend();
    return m_lent;
}

void PcmFileSink::giveBack() {
    if (m_lender == nullptr || m_lent.empty())
        return;
    m_lender->giveBack(m_lent.data(), m_filled);
    m_lent = {};
    m_filled = 0;
}

bool PcmFileSink::writeOut(const char* data, qsizetype bytes) {
    const qint64 offset = m_readBack != nullptr ? m_file.pos() : 0;
    if (!writeWhole(m_file, data, bytes))
        return fail(failureOf(m_file, m_name));
    // Only what the system has can be read back: a buffered file gives it all up first.
    if (m_readBack != nullptr && bytes > 0 && m_file.flush())
        m_readBack->writtenAt(m_file.handle(), offset, bytes);
    return true;
}

char* PcmFileSink::placeForRead(qsizetype bytes) {
    // After every write there is room for the largest; a larger read is copied.
    if (bytes > m_largestWrite)
        return nullptr;
    return gathering().data() + m_filled;
}

bool PcmFileSink::write(const char* data, qsizetype bytes) {
    if (bytes <= 0)
        return true;
    std::span<char> buffer = gathering();
    if (data != buffer.data() + m_filled) {
        // Larger than the room left: what is held goes first; larger than the whole buffer,
        // straight to the file, or through the lender's buffers one after another, which see
        // every byte the file gets.
        if (m_filled + bytes > qsizetype(buffer.size())) {
            if (!flush())
                return false;
            buffer = gathering();
            if (bytes > qsizetype(buffer.size())) {
                if (m_lender == nullptr)
                    return writeOut(data, bytes);
                while (bytes > 0) {
                    buffer = gathering();
                    const qsizetype take = std::min(bytes, qsizetype(buffer.size()));
                    std::memcpy(buffer.data(), data, std::size_t(take));
                    m_filled = take;
                    data += take;
                    bytes -= take;
                    if (!flush())
                        return false;
                }
                return true;
            }
        }
        std::memcpy(buffer.data() + m_filled, data, std::size_t(bytes));
    }
    m_filled += bytes;
    // Out when the next write might not fit.
    if (m_filled + m_largestWrite > qsizetype(buffer.size()))
        return flush();
    return true;
}

bool PcmFileSink::flush() {
    const bool written =
        writeOut(m_lent.empty() ? m_gathered.constData() : m_lent.data(), m_filled);
    // Given back whether the file took it or not: the lender has what the sink was given.
    if (m_lender != nullptr)
        giveBack();
    m_filled = 0;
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
        char* into = sink.placeForRead(bytes);
        if (into == nullptr)
            into = buffer.data();
        const int got = read(into, bytes);
        if (got == kPcmStreamEnded)
            break;
        if (got < 0) {
            sink.flush();
            return PcmPumpEnd::ReadFailed;
        }
        if (got > 0 && !sink.write(into, std::min(got, bytes)))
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
