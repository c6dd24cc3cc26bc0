#include "ripstream.h"

#include <mutex>
#include <utility>

#include "mainstate.h"
#include "ripjob.h"

namespace velmora {

namespace {

// The tap is set by a rip job's thread and may be taken away by the window's (a proof that
// goes late), so it is used under a lock of its own; the reads that feed it take it once each.
std::mutex& tapMutex() {
    static std::mutex mutex;
    return mutex;
}

RipStream::Tap& currentTap() {
    static RipStream::Tap tap;
    return tap;
}

PcmBufferLender*& currentLender() {
    static PcmBufferLender* lender = nullptr;
    return lender;
}

}  // namespace

void RipStream::setTap(Tap tap, PcmBufferLender* lender) {
    Tap old;  // let go after the lock
    const std::lock_guard lock(tapMutex());
    currentLender() = tap ? lender : nullptr;
    old = std::exchange(currentTap(), std::move(tap));
}

void RipStream::clearTapOf(PcmBufferLender* lender) {
    if (lender == nullptr)
        return;
    Tap old;
    const std::lock_guard lock(tapMutex());
    if (currentLender() != lender)
        return;
    currentLender() = nullptr;
    old = std::exchange(currentTap(), Tap());
}

void RipStream::tapThrough(PcmFileSink& sink) {
    // A file that is de-emphasised is not the disc's audio: its reads are tapped one by one
    // before the filter instead of read back from the file.
    if (const RipJob* job = RipJob::onThisThread(); job != nullptr && job->undoesPreEmphasis())
        return;
    const std::lock_guard lock(tapMutex());
    if (currentLender() == nullptr)
        return;
    sink.gatherIn(currentLender());
    m_tappedBySink = true;
}

PcmRead RipStream::reader() {
    return [this](char* into, int bytes) { return read(into, bytes); };
}

int RipStream::read(char* into, int bytes) {
    if (m_engine.channelIsActive(m_stream) == ChannelStopped)
        return kPcmStreamEnded;
    const int got = m_engine.channelGetData(m_stream, into, std::uint32_t(bytes));
    if (got < 0) {
        m_readError = m_engine.errorGetCode();
        if (RipJob* job = RipJob::onThisThread())
            job->readFailed(m_readError);
        return kPcmReadFailed;
    }
    // A job let go by its window must not feed the checksums of a rip begun since.
    const RipJob* job = RipJob::onThisThread();
    if (got > 0 && !m_tappedBySink && (job == nullptr || !job->abandoned())) {
        const std::lock_guard lock(tapMutex());
        if (currentTap())
            currentTap()(into, got);
    }
    if (got > 0 && job != nullptr && job->undoesPreEmphasis() && !job->filtersInTheEncoderFeed())
        RipJob::onThisThread()->deemphasise(into, got);
    if (got > 0 || m_when == PositionAfter::EveryRead) {
        // Another thread asking whether the stream is active (the window's tick) may be the
        // first to learn it was read to its end, and the stream goes then: what this reader
        // has read is where the stream stands.
        const std::int64_t now = m_engine.channelGetPosition(m_stream);
        m_position = now >= 0 ? now : m_position + got;
    }
    return got;
}

PcmBetweenReads ServeWindowsUnlessStopped(const MainState& state) {
    return [&state] {
        // The thread's pace (the rip job's, or a writer's called on its own) reports, lets the
        // window catch up and hears Stop.
        if (ReadPace* pace = ReadPace::onThisThread())
            return pace->betweenReads() && !state.StopRequested;
        return !state.StopRequested;
    };
}

}  // namespace velmora
