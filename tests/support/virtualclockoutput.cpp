/*
 * Plays the part of a sound device whose time passes only inside advance(). The provider and the
 * outputs it opens share one State through a shared pointer, which is why either side can be
 * destroyed first. open() stores the engine's renderer there, advance() pulls frames from it in
 * pieces and records them, and the output's destructor clears it so that another open() can
 * succeed. The mutex in State guards these fields but is released while the renderer runs.
 */
#include "virtualclockoutput.h"

#include <algorithm>
#include <mutex>

#include "enginetypes.h"

namespace velmora {

namespace {
constexpr std::int64_t kFramesPerSecond = 44100;
// Frames per render call: about what a sound device asks for at a time.
constexpr std::int64_t kChunkFrames = 1024;
}  // namespace

struct VirtualClockProvider::State {
    mutable std::mutex mutex;
    bool devicePresent = true;
    int openError = EngineError::Ok;
    AudioRenderer* renderer = nullptr;  // of the open output, null when none is open
    // Goes up by one with each successful open(), so an output can tell whether the stored
    // renderer is its own.
    std::uint64_t outputId = 0;         // identifies the open output
    // One millisecond is 44.1 frames: the first call renders 44 and carries 100 thousandths. After
    // ten such calls the carry has made up a whole frame, and 441 have been rendered.
    std::int64_t remainder = 0;         // thousandths of a frame carried between advances
    std::int64_t rendered = 0;
    std::vector<std::int16_t> recording;
    bool recordingOn = true;
    bool waitForReadAhead = true;
    int volume = 100;
    std::int64_t pending = 0;
    int wakes = 0;
};

class VirtualClockProvider::Output final : public AudioOutput {
public:
    Output(std::shared_ptr<State> state, std::uint64_t id) : m_state(std::move(state)), m_id(id) {}

    ~Output() override {
        std::lock_guard lock(m_state->mutex);
        if (m_state->outputId == m_id)
            m_state->renderer = nullptr;
    }

    // A wake is only counted. It renders nothing, since time moves in advance() alone.
    void wake() override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->wakes;
    }

    std::int64_t pendingFrames() const override {
        std::lock_guard lock(m_state->mutex);
        return m_state->pending;
    }

    int volume() const override {
        std::lock_guard lock(m_state->mutex);
        return m_state->volume;
    }

private:
    std::shared_ptr<State> m_state;
    std::uint64_t m_id;
};

VirtualClockProvider::VirtualClockProvider() : m_state(std::make_shared<State>()) {}

VirtualClockProvider::~VirtualClockProvider() = default;

// Any rate is taken: the engine's mixer always produces 44100 Hz.
std::unique_ptr<AudioOutput> VirtualClockProvider::open(int device, std::uint32_t /*freq*/,
                                                        AudioRenderer* renderer, int* error) {
    auto fail = [error](int code) {
        if (error != nullptr)
            *error = code;
        return std::unique_ptr<AudioOutput>();
    };
    // The order of the checks decides which error wins: an absent or wrong device hides a set open
    // error, and that one hides a null renderer or an output already open.
    std::lock_guard lock(m_state->mutex);
    if (!m_state->devicePresent || device != 1)
        return fail(EngineError::Device);
    if (m_state->openError != EngineError::Ok)
        return fail(m_state->openError);
    // Null in the state means that no output is open, so a null renderer cannot be accepted:
    // isOpen() would deny the output just made.
    if (renderer == nullptr)
        return fail(EngineError::IllegalParam);
    if (m_state->renderer != nullptr)
        return fail(EngineError::Already);
    m_state->renderer = renderer;
    // Only the renderer and the id change on opening. The recording, the frame count and the
    // carried fraction continue from the output before.
    ++m_state->outputId;
    if (error != nullptr)
        *error = EngineError::Ok;
    return std::make_unique<Output>(m_state, m_state->outputId);
}

void VirtualClockProvider::setOpenError(int error) {
    std::lock_guard lock(m_state->mutex);
    m_state->openError = error;
}

void VirtualClockProvider::setDevicePresent(bool present) {
    std::lock_guard lock(m_state->mutex);
    m_state->devicePresent = present;
}

bool VirtualClockProvider::isOpen() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->renderer != nullptr;
}

void VirtualClockProvider::advance(int milliseconds) {
    if (milliseconds <= 0)
        return;
    AudioRenderer* renderer = nullptr;
    std::int64_t frames = 0;
    bool wait = true;
    {
        std::lock_guard lock(m_state->mutex);
        renderer = m_state->renderer;
        wait = m_state->waitForReadAhead;
        if (renderer == nullptr)
            return;
        // The product is 64 bits wide because kFramesPerSecond is, so long jumps in time do not
        // overflow an int.
        const std::int64_t total = milliseconds * kFramesPerSecond + m_state->remainder;
        frames = total / 1000;
        m_state->remainder = total % 1000;
    }
    // The renderer runs without our lock held: it takes the engine's lock, and the engine may
    // call wake() or pendingFrames() while holding nothing of ours.
    std::vector<std::int16_t> chunk(static_cast<std::size_t>(kChunkFrames) * 2);
    // One second, 44100 frames, becomes 43 pieces of 1024 and a last one of 68. The buffer is
    // reused, so only the first n * 2 values belong to the current piece.
    while (frames > 0) {
        const std::int64_t n = std::min(frames, kChunkFrames);
        if (wait)
            renderer->waitForReadAhead(static_cast<std::size_t>(n));
        renderer->render(chunk.data(), static_cast<std::size_t>(n));
        frames -= n;
        // Taken after the rendering and released at the end of each turn, so the next render()
        // again runs without it.
        std::lock_guard lock(m_state->mutex);
        m_state->rendered += n;
        if (m_state->recordingOn)
            m_state->recording.insert(m_state->recording.end(), chunk.begin(),
                                      chunk.begin() + n * 2);
    }
}

void VirtualClockProvider::setWaitForReadAhead(bool wait) {
    std::lock_guard lock(m_state->mutex);
    m_state->waitForReadAhead = wait;
}

std::int64_t VirtualClockProvider::renderedFrames() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->rendered;
}

// Hands out the live vector, not a copy: a later advance() may move its storage and
// clearRecording() empties it, so iterators taken earlier do not stay valid.
const std::vector<std::int16_t>& VirtualClockProvider::recorded() const {
    return m_state->recording;
}

// The total in renderedFrames() and the carried fraction are left alone.
void VirtualClockProvider::clearRecording() {
    std::lock_guard lock(m_state->mutex);
    m_state->recording.clear();
}

void VirtualClockProvider::setRecording(bool on) {
    std::lock_guard lock(m_state->mutex);
    m_state->recordingOn = on;
}

void VirtualClockProvider::setVolume(int volume) {
    std::lock_guard lock(m_state->mutex);
    // Values outside the range are pulled to its ends: 130 is reported as 100 and -5 as 0.
    m_state->volume = std::clamp(volume, 0, 100);
}

void VirtualClockProvider::setPendingFrames(std::int64_t frames) {
    std::lock_guard lock(m_state->mutex);
    m_state->pending = std::max<std::int64_t>(0, frames);
}

int VirtualClockProvider::wakeCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->wakes;
}

}  // namespace velmora
