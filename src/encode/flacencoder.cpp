#include "flacencoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <unistd.h>

#include "outputfile.h"

namespace velmora {

namespace {

constexpr unsigned kSampleRate = 44100;
constexpr unsigned kChannels = 2;
constexpr unsigned kBitsPerSample = 16;
// A seek point every ten seconds: a player finds any place after decoding at most that much.
constexpr FLAC__uint64 kSeekPointSpacing = 10 * kSampleRate;
// Room for the tags written after the file is done, so they fit without moving the audio.
constexpr unsigned kPaddingBytes = 8192;
// Frames converted to libFLAC's 32-bit samples at a time.
constexpr std::int64_t kChunkFrames = 4096;

class FlacEncoder final : public TrackEncoder {
public:
    explicit FlacEncoder(int fd) : m_fd(fd) {}

    ~FlacEncoder() override {
        // libFLAC finishes an unfinished stream on deletion; an encoding given up must not
        // write any more, and its descriptor may be closed already.
        m_fd = -1;
        if (m_encoder != nullptr)
            FLAC__stream_encoder_delete(m_encoder);
        for (FLAC__StreamMetadata* block : m_blocks) {
            if (block != nullptr)
                FLAC__metadata_object_delete(block);
        }
    }

    bool start(std::int64_t expectedFrames, int level, bool verify) {
        m_encoder = FLAC__stream_encoder_new();
        if (m_encoder == nullptr)
            return fail(QStringLiteral("Out of memory."));
        FLAC__stream_encoder_set_channels(m_encoder, kChannels);
        FLAC__stream_encoder_set_bits_per_sample(m_encoder, kBitsPerSample);
        FLAC__stream_encoder_set_sample_rate(m_encoder, kSampleRate);
        FLAC__stream_encoder_set_compression_level(m_encoder, unsigned(std::clamp(level, 0, 8)));
        FLAC__stream_encoder_set_verify(m_encoder, verify);
        FLAC__stream_encoder_set_streamable_subset(m_encoder, true);
        if (expectedFrames > 0)
            FLAC__stream_encoder_set_total_samples_estimate(m_encoder,
                                                            FLAC__uint64(expectedFrames));

        // An empty comment block (libFLAC fills in its vendor string), the seek table's
        // places, which libFLAC fills in once the audio is written, and the padding.
        m_blocks[0] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        m_blocks[1] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
        m_blocks[2] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
        if (m_blocks[0] == nullptr || m_blocks[1] == nullptr || m_blocks[2] == nullptr)
            return fail(QStringLiteral("Out of memory."));
        m_blocks[2]->length = kPaddingBytes;
        if (expectedFrames > 0 &&
            (!FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
                 m_blocks[1], kSeekPointSpacing, FLAC__uint64(expectedFrames)) ||
             !FLAC__metadata_object_seektable_template_sort(m_blocks[1], true)))
            return fail(QStringLiteral("Out of memory."));
        if (!FLAC__stream_encoder_set_metadata(m_encoder, m_blocks.data(),
                                               unsigned(m_blocks.size())))
            return fail(stateText());

        // Through callbacks on the descriptor rather than a FILE: a write that fails keeps the
        // system's reason, and libFLAC seeks back itself to finish STREAMINFO and the seek
        // table.
        const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
            m_encoder, &FlacEncoder::writeCallback, &FlacEncoder::seekCallback,
            &FlacEncoder::tellCallback, nullptr, this);
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            return fail(QString::fromLatin1(FLAC__StreamEncoderInitStatusString[status]));
        return true;
    }

    bool write(const std::int16_t* samples, std::int64_t frames) override {
        if (!m_message.isEmpty())
            return false;
        while (frames > 0) {
            const std::int64_t now = std::min(frames, kChunkFrames);
            m_wide.resize(std::size_t(now * kChannels));
            std::copy(samples, samples + now * kChannels, m_wide.begin());
            if (!FLAC__stream_encoder_process_interleaved(m_encoder, m_wide.data(), unsigned(now)))
                return fail(stateText());
            samples += now * kChannels;
            frames -= now;
        }
        return true;
    }

    bool finish() override {
        if (!m_message.isEmpty())
            return false;
        // finish() also rewrites STREAMINFO (sizes, MD5) and the seek table at the start.
        if (!FLAC__stream_encoder_finish(m_encoder))
            return fail(stateText());
        if (m_writeError != 0)
            return fail(systemReason(m_writeError));
        return true;
    }

    QString message() const override { return m_message; }

private:
    bool fail(const QString& text) {
        if (m_message.isEmpty())
            m_message = text;
        return false;
    }

    // The encoder's trouble: the system's reason for a write that failed, else libFLAC's.
    QString stateText() const {
        if (m_writeError != 0)
            return systemReason(m_writeError);
        const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(m_encoder);
        if (state == FLAC__STREAM_ENCODER_VERIFY_MISMATCH_IN_AUDIO_DATA)
            return QStringLiteral("Verifying found the encoded audio differs from the disc's.");
        return QString::fromLatin1(FLAC__stream_encoder_get_resolved_state_string(m_encoder));
    }

    static FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder*,
                                                        const FLAC__byte buffer[], size_t bytes,
                                                        uint32_t, uint32_t, void* self) {
        auto* me = static_cast<FlacEncoder*>(self);
        if (me->m_fd < 0)
            return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        while (bytes > 0) {
            const ssize_t written = ::write(me->m_fd, buffer, bytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write that took nothing says no more; the next one would give the reason.
                me->m_writeError = written < 0 ? errno : ENOSPC;
                return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
            }
            buffer += written;
            bytes -= size_t(written);
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    static FLAC__StreamEncoderSeekStatus seekCallback(const FLAC__StreamEncoder*,
                                                      FLAC__uint64 offset, void* self) {
        auto* me = static_cast<FlacEncoder*>(self);
        return me->m_fd < 0 || ::lseek(me->m_fd, off_t(offset), SEEK_SET) < 0
                   ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
                   : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus tellCallback(const FLAC__StreamEncoder*,
                                                      FLAC__uint64* offset, void* self) {
        auto* me = static_cast<FlacEncoder*>(self);
        const off_t at = me->m_fd < 0 ? -1 : ::lseek(me->m_fd, 0, SEEK_CUR);
        if (at < 0)
            return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        *offset = FLAC__uint64(at);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    int m_fd;
    FLAC__StreamEncoder* m_encoder = nullptr;
    std::array<FLAC__StreamMetadata*, 3> m_blocks{};
    std::vector<FLAC__int32> m_wide;
    int m_writeError = 0;
    QString m_message;
};

}  // namespace

std::unique_ptr<TrackEncoder> makeFlacEncoder(int fd, std::int64_t expectedFrames, int level,
                                              bool verify, QString* error) {
    auto encoder = std::make_unique<FlacEncoder>(fd);
    if (!encoder->start(expectedFrames, level, verify)) {
        *error = encoder->message();
        return nullptr;
    }
    return encoder;
}

}  // namespace velmora
