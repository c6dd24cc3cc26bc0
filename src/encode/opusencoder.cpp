#include "opusencoder.h"

#include <opusenc.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <unistd.h>

#include "outputfile.h"

namespace velmora {

namespace {

constexpr opus_int32 kSampleRate = 44100;  // libopusenc resamples it to 48 kHz itself
constexpr int kChannels = 2;
// libopusenc takes a count of frames as an int.
constexpr std::int64_t kChunkFrames = 1 << 20;

class OpusEncoder final : public TrackEncoder {
public:
    explicit OpusEncoder(int fd) : m_fd(fd) {}

    ~OpusEncoder() override {
        // An encoding given up writes no more: its descriptor may be closed already.
        m_fd = -1;
        if (m_encoder != nullptr)
            ope_encoder_destroy(m_encoder);
        if (m_comments != nullptr)
            ope_comments_destroy(m_comments);
    }

    bool start(int kbps, bool speech) {
        // Only the vendor string: the tags are written once the file is complete.
        m_comments = ope_comments_create();
        if (m_comments == nullptr)
            return fail(QStringLiteral("Out of memory."));
        const OpusEncCallbacks callbacks = {&OpusEncoder::writeCallback,
                                            &OpusEncoder::closeCallback};
        int error = OPE_OK;
        // Family 0: plain mono or stereo, which every player takes.
        m_encoder = ope_encoder_create_callbacks(&callbacks, this, m_comments, kSampleRate,
                                                 kChannels, 0, &error);
        if (m_encoder == nullptr)
            return fail(QString::fromUtf8(ope_strerror(error)));
        if (!check(ope_encoder_ctl(m_encoder, OPUS_SET_BITRATE(opus_int32(kbps) * 1000))) ||
            !check(ope_encoder_ctl(m_encoder, OPUS_SET_VBR(1))) ||
            !check(ope_encoder_ctl(m_encoder, OPUS_SET_VBR_CONSTRAINT(0))) ||
            !check(ope_encoder_ctl(
                m_encoder, OPUS_SET_SIGNAL(speech ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC))))
            return false;
        return true;
    }

    bool write(const std::int16_t* samples, std::int64_t frames) override {
        if (!m_message.isEmpty())
            return false;
        while (frames > 0) {
            const std::int64_t now = std::min(frames, kChunkFrames);
            if (!check(ope_encoder_write(m_encoder, samples, int(now))))
                return false;
            samples += now * kChannels;
            frames -= now;
        }
        return true;
    }

    bool finish() override {
        if (!m_message.isEmpty())
            return false;
        // The drain encodes what the resampler and the encoder hold and ends the stream with
        // a granule position trimmed to the audio given.
        return check(ope_encoder_drain(m_encoder));
    }

    QString message() const override { return m_message; }

private:
    bool fail(const QString& text) {
        if (m_message.isEmpty())
            m_message = text;
        return false;
    }

    // A libopusenc result: a write that failed is told in the system's words.
    bool check(int result) {
        if (result == OPE_OK)
            return true;
        return fail(m_writeError != 0 ? systemReason(m_writeError)
                                      : QString::fromUtf8(ope_strerror(result)));
    }

    static int writeCallback(void* self, const unsigned char* data, opus_int32 bytes) {
        auto* me = static_cast<OpusEncoder*>(self);
        if (me->m_fd < 0)
            return 1;
        while (bytes > 0) {
            const ssize_t written = ::write(me->m_fd, data, size_t(bytes));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                me->m_writeError = written < 0 ? errno : ENOSPC;
                return 1;
            }
            data += written;
            bytes -= opus_int32(written);
        }
        return 0;
    }

    // The descriptor is the caller's to close.
    static int closeCallback(void*) { return 0; }

    int m_fd;
    OggOpusComments* m_comments = nullptr;
    OggOpusEnc* m_encoder = nullptr;
    int m_writeError = 0;
    QString m_message;
};

}  // namespace

std::unique_ptr<TrackEncoder> makeOpusEncoder(int fd, int kbps, bool speech, QString* error) {
    auto encoder = std::make_unique<OpusEncoder>(fd);
    if (!encoder->start(std::clamp(kbps, 6, 510), speech)) {
        *error = encoder->message();
        return nullptr;
    }
    return encoder;
}

}  // namespace velmora
