#include "wmaencoder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "enginetypes.h"
#include "outputfile.h"

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace velmora {

namespace {

constexpr const char* kCodecName = "wmav2";
constexpr const char* kMuxerName = "asf";

// The ASF muxer's default packet is too small for the larger superframes of the higher rates,
// and each superframe that does not fit costs a nearly empty packet: at 192 kbit/s and up
// the file grows far beyond its rate. 8192 bytes holds a superframe of any rate we offer.
constexpr const char* kAsfPacketSize = "8192";

// Bit rates Windows Media Audio has always offered; the codec decides which of them it takes.
constexpr std::uint32_t kCandidateRates[] = {320000, 256000, 192000, 160000, 128000, 96000, 80000,
                                             64000,  48000,  40000,  32000,  24000,  20000, 16000,
                                             12000,  10000,  8000,   6000,   5000};

// Samples converted per pass, so one huge write() does not need one huge buffer.
constexpr int kConvertChunk = 4096;

// The muxer's writes are gathered into pieces of this size before they reach the file.
constexpr int kFileBufferBytes = 64 * 1024;

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// Opens a wmav2 encoder for planar float at this rate. Null when the codec refuses the
// parameters or quietly changes the bit rate to another one than asked: a rate it rounds to
// something else is not a rate it offers. `quiet` keeps the refusals of a probe out of the log.
CodecContextPtr openCodec(const AVCodec* codec, std::uint32_t frequency, std::uint32_t channels,
                          std::uint32_t bitrate, bool globalHeader, bool quiet) {
    if (frequency == 0 || channels == 0 || channels > 8 || bitrate == 0) {
        return nullptr;
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        return nullptr;
    }
    if (quiet) {
        // Refusals are logged as errors; shifting them to debug level hides them by default.
        ctx->log_level_offset = AV_LOG_DEBUG - AV_LOG_ERROR;
    }
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = static_cast<int>(frequency);
    av_channel_layout_default(&ctx->ch_layout, static_cast<int>(channels));
    ctx->bit_rate = bitrate;
    ctx->time_base = AVRational{1, static_cast<int>(frequency)};
    if (globalHeader) {
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    // The codec stores whole bytes per block, so the rate it reports may sit just below the
    // asked one by less than one byte per block; anything further off is a clamp.
    const std::int64_t frameSize = std::max(ctx->frame_size, 1);
    const std::int64_t step = 8 * static_cast<std::int64_t>(frequency) / frameSize + 1;
    if (ctx->bit_rate <= 0 ||
        std::llabs(ctx->bit_rate - static_cast<std::int64_t>(bitrate)) > step) {
        return nullptr;
    }
    return ctx;
}

std::vector<std::uint32_t> probeRates(std::uint32_t frequency, std::uint32_t channels) {
    std::vector<std::uint32_t> result;
    const AVCodec* codec = avcodec_find_encoder_by_name(kCodecName);
    if (!codec) {
        return result;
    }
    for (std::uint32_t rate : kCandidateRates) {
        if (openCodec(codec, frequency, channels, rate, false, true)) {
            result.push_back(rate);
        }
    }
    std::sort(result.begin(), result.end(), std::greater<>());
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WmaEncoder

struct WmaEncoder::Private {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    CodecContextPtr codec;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    int channels = 0;
    int blockAlign = 0;         // bytes of one interleaved sample frame
    std::vector<char> partial;  // bytes of a sample frame cut by the last write()
    std::vector<std::vector<float>> planes;
    std::int64_t nextPts = 0;  // in samples: the codec's time base is 1/frequency

    bool ready = false;  // open() got as far as an open file; only then is there one to finish
    bool headerWritten = false;
    bool failed = false;
    bool closed = false;
    bool closeResult = false;

    // The file, opened by us rather than by FFmpeg, which would follow a link or wait on a
    // FIFO at the name; FFmpeg writes to it through `io`.
    QString path;
    int fd = -1;
    AVIOContext* io = nullptr;
    int fileError = 0;  // errno of the first write to the file that failed
    QString failure;

    ~Private() { release(); }

    void release() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) {
            av_audio_fifo_free(fifo);
            fifo = nullptr;
        }
        swr_free(&swr);
        codec.reset();
        if (format) {
            format->pb = nullptr;  // ours, freed below
            avformat_free_context(format);
            format = nullptr;
        }
        closeFile();
    }

    // Frees the writing context and closes the file; false when the last bytes could not be
    // written or the system refused the close.
    bool closeFile() {
        bool ok = true;
        if (io) {
            avio_flush(io);
            ok = io->error >= 0;
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            if (::close(fd) != 0 && fileError == 0) {
                fileError = errno;
                ok = false;
            }
            fd = -1;
        }
        return ok;
    }

    static int writeToFile(void* opaque, std::uint8_t* data, int bytes) {
        auto* p = static_cast<Private*>(opaque);
        int left = bytes;
        while (left > 0) {
            const ssize_t written = ::write(p->fd, data, std::size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A disk that fills up takes part of a write and refuses the rest: the
                // reason is the refusal's.
                const int error = written < 0 ? errno : ENOSPC;
                if (p->fileError == 0)
                    p->fileError = error;
                return AVERROR(error);
            }
            data += written;
            left -= int(written);
        }
        return bytes;
    }

    static std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence) {
        auto* p = static_cast<Private*>(opaque);
        if (whence == AVSEEK_SIZE) {
            struct stat info {};
            return ::fstat(p->fd, &info) == 0 ? std::int64_t(info.st_size) : AVERROR(errno);
        }
        const off_t to = ::lseek(p->fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return to < 0 ? AVERROR(errno) : std::int64_t(to);
    }

    // Why the encoder failed: the file's own refusal when there was one.
    void noteFailure() {
        if (!failure.isEmpty())
            return;
        if (fileError != 0)
            failure = systemReason(fileError) + QStringLiteral(" (") + path + u')';
        else
            failure = QStringLiteral("The encoder could not go on (") + path + u')';
    }

    bool writeHeader() {
        if (headerWritten) {
            return !failed;
        }
        headerWritten = true;
        if (avformat_write_header(format, nullptr) < 0) {
            failed = true;
        }
        return !failed;
    }

    // Hands every packet the codec has ready to the muxer.
    bool drainPackets() {
        for (;;) {
            const int r = avcodec_receive_packet(codec.get(), packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return true;
            }
            if (r < 0) {
                return false;
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int w = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (w < 0) {
                return false;
            }
        }
    }

    // Encodes `samples` samples from the FIFO; fewer than a codec frame only at the end, where
    // libavcodec pads the last frame with silence.
    bool encodeFromFifo(int samples) {
        frame->nb_samples = samples;
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 ||
            av_frame_get_buffer(frame, 0) < 0) {
            av_frame_unref(frame);
            return false;
        }
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), samples) !=
            samples) {
            av_frame_unref(frame);
            return false;
        }
        frame->pts = nextPts;
        nextPts += samples;
        const int r = avcodec_send_frame(codec.get(), frame);
        av_frame_unref(frame);
        return r >= 0 && drainPackets();
    }

    // Converts whole interleaved sample frames to planar float and encodes every full codec
    // frame that is then waiting.
    bool feed(const std::uint8_t* pcm, std::int64_t samples) {
        while (samples > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(samples, kConvertChunk));
            std::vector<std::uint8_t*> out(planes.size());
            for (std::size_t c = 0; c < planes.size(); ++c) {
                out[c] = reinterpret_cast<std::uint8_t*>(planes[c].data());
            }
            const std::uint8_t* in[] = {pcm};
            const int got = swr_convert(swr, out.data(), kConvertChunk, in, n);
            if (got < 0) {
                return false;
            }
            if (got > 0 &&
                av_audio_fifo_write(fifo, reinterpret_cast<void**>(out.data()), got) != got) {
                return false;
            }
            pcm += static_cast<std::ptrdiff_t>(n) * blockAlign;
            samples -= n;
            while (av_audio_fifo_size(fifo) >= codec->frame_size) {
                if (!encodeFromFifo(codec->frame_size)) {
                    return false;
                }
            }
        }
        return true;
    }

    bool finish() {
        if (!writeHeader()) {
            return false;
        }
        // A sample frame cut in half can only be dropped: there is no other half to come.
        partial.clear();
        while (av_audio_fifo_size(fifo) > 0) {
            if (!encodeFromFifo(std::min(av_audio_fifo_size(fifo), codec->frame_size))) {
                return false;
            }
        }
        if (avcodec_send_frame(codec.get(), nullptr) < 0 || !drainPackets()) {
            return false;
        }
        return av_write_trailer(format) >= 0;
    }
};

WmaEncoder::WmaEncoder() : d(std::make_unique<Private>()) {}

WmaEncoder::~WmaEncoder() {
    close();
}

std::vector<std::uint32_t> WmaEncoder::rates(std::uint32_t frequency, std::uint32_t channels) {
    // Opening the codec for every candidate is not free, and the answer cannot change while the
    // program runs: probe once per format.
    static std::mutex mutex;
    static std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> cache;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(frequency, channels);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, probeRates(frequency, channels)).first;
    }
    return it->second;
}

std::unique_ptr<WmaEncoder> WmaEncoder::open(const QString& path, std::uint32_t frequency,
                                             std::uint32_t channels, std::uint32_t bitrate,
                                             bool tagsFirst, bool replace, int* error,
                                             QString* message) {
    int unused = 0;
    int& err = error ? *error : unused;
    err = EngineError::Ok;
    QString unusedMessage;
    QString& why = message ? *message : unusedMessage;
    why.clear();

    const AVCodec* codec = avcodec_find_encoder_by_name(kCodecName);
    const AVOutputFormat* muxer = av_guess_format(kMuxerName, nullptr, nullptr);
    if (!codec || !muxer) {
        err = EngineError::NotAvailable;
        why = QStringLiteral("No WMA encoder is available.");
        return nullptr;
    }

    std::unique_ptr<WmaEncoder> enc(new WmaEncoder);
    Private& p = *enc->d;
    const QByteArray file = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&p.format, muxer, nullptr, file.constData()) < 0 ||
        !p.format) {
        err = EngineError::Mem;
        why = QStringLiteral("Out of memory.");
        return nullptr;
    }
    av_opt_set(p.format->priv_data, "packet_size", kAsfPacketSize, 0);

    // The codec comes before the file so that a refused rate leaves no empty file behind.
    p.codec = openCodec(codec, frequency, channels, bitrate,
                        (muxer->flags & AVFMT_GLOBALHEADER) != 0, false);
    if (!p.codec) {
        err = EngineError::Format;
        why = QStringLiteral("The WMA encoder does not take %1 bit/s.").arg(bitrate);
        return nullptr;
    }
    p.channels = static_cast<int>(channels);
    p.blockAlign = 2 * p.channels;

    p.stream = avformat_new_stream(p.format, nullptr);
    if (!p.stream || avcodec_parameters_from_context(p.stream->codecpar, p.codec.get()) < 0) {
        err = EngineError::Mem;
        why = QStringLiteral("Out of memory.");
        return nullptr;
    }
    p.stream->time_base = p.codec->time_base;

    AVChannelLayout layout;
    av_channel_layout_default(&layout, p.channels);
    const int swrResult =
        swr_alloc_set_opts2(&p.swr, &layout, AV_SAMPLE_FMT_FLTP, static_cast<int>(frequency),
                            &layout, AV_SAMPLE_FMT_S16, static_cast<int>(frequency), 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (swrResult < 0 || swr_init(p.swr) < 0) {
        err = EngineError::Format;
        why = QStringLiteral("The audio cannot be converted for the WMA encoder.");
        return nullptr;
    }
    p.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, p.channels, p.codec->frame_size * 2);
    p.frame = av_frame_alloc();
    p.packet = av_packet_alloc();
    if (!p.fifo || !p.frame || !p.packet) {
        err = EngineError::Mem;
        why = QStringLiteral("Out of memory.");
        return nullptr;
    }
    p.planes.assign(static_cast<std::size_t>(p.channels), std::vector<float>(kConvertChunk));

    const OutputFile out = openOutputFile(path, replace);
    if (!out.ok()) {
        err = EngineError::Create;
        why = out.reason;
        return nullptr;
    }
    p.path = path;
    p.fd = out.fd;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kFileBufferBytes));
    p.io = buffer ? avio_alloc_context(buffer, kFileBufferBytes, 1, &p, nullptr,
                                       &Private::writeToFile, &Private::seekInFile)
                  : nullptr;
    if (!p.io) {
        av_free(buffer);
        err = EngineError::Mem;
        why = QStringLiteral("Out of memory.");
        return nullptr;
    }
    p.format->pb = p.io;
    p.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (!tagsFirst && !p.writeHeader()) {
        err = EngineError::Create;
        p.noteFailure();
        why = p.failure;
        return nullptr;
    }
    p.ready = true;
    return enc;
}

bool WmaEncoder::setTag(const QString& name, const QString& value) {
    if (d->closed || d->headerWritten) {
        return false;
    }
    if (name.isEmpty()) {
        return value.isEmpty() && d->writeHeader();
    }
    // An empty value is no tag at all; it also clears one set earlier under that name.
    const QByteArray key = name.toUtf8();
    const QByteArray text = value.toUtf8();
    return av_dict_set(&d->format->metadata, key.constData(),
                       value.isEmpty() ? nullptr : text.constData(), 0) >= 0;
}

bool WmaEncoder::write(const char* pcm, std::int64_t bytes) {
    if (d->closed || bytes < 0 || (bytes > 0 && !pcm)) {
        return false;
    }
    if (!d->writeHeader() || d->failed) {
        d->noteFailure();
        return false;
    }
    auto* data = reinterpret_cast<const std::uint8_t*>(pcm);
    // Complete the sample frame the previous call cut.
    if (!d->partial.empty()) {
        const std::int64_t need = d->blockAlign - static_cast<std::int64_t>(d->partial.size());
        const std::int64_t take = std::min(need, bytes);
        d->partial.insert(d->partial.end(), pcm, pcm + take);
        data += take;
        bytes -= take;
        if (static_cast<int>(d->partial.size()) == d->blockAlign) {
            const bool ok = d->feed(reinterpret_cast<const std::uint8_t*>(d->partial.data()), 1);
            d->partial.clear();
            if (!ok) {
                d->failed = true;
                d->noteFailure();
                return false;
            }
        }
    }
    const std::int64_t whole = bytes / d->blockAlign;
    if (whole > 0 && !d->feed(data, whole)) {
        d->failed = true;
        d->noteFailure();
        return false;
    }
    const std::int64_t rest = bytes - whole * d->blockAlign;
    const char* tail = reinterpret_cast<const char*>(data) + whole * d->blockAlign;
    d->partial.insert(d->partial.end(), tail, tail + rest);
    return true;
}

bool WmaEncoder::close() {
    if (d->closed) {
        return d->closeResult;
    }
    d->closed = true;
    d->closeResult = d->ready && d->finish();
    // The last bytes reach the file only now: a full disk may show here first.
    if (d->format) {
        d->format->pb = nullptr;
    }
    if (!d->closeFile()) {
        d->closeResult = false;
    }
    if (d->ready && !d->closeResult) {
        d->noteFailure();
    }
    d->release();
    return d->closeResult;
}

QString WmaEncoder::failure() const {
    return d->failure;
}

}  // namespace velmora
