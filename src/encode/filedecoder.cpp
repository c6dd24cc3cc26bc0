/*
 * Turns the best audio stream of a sound file into 16-bit stereo at 44100 Hz, handed out on
 * demand. open() sets up the container, the decoder and the length estimate; the resampler waits
 * for the first decoded frame. After that read() drives everything: it calls decodeMore(), which
 * feeds packets to the decoder, and receiveFrames(), which passes frames through setUpResampler()
 * and convert() onto `pending`, from where read() copies them out. The state in Private moves only
 * forward, so there is no seeking back.
 */
#include "filedecoder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

#include "enginetypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace velmora {

namespace {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// With the two constants below this fixes the output at 44100 * 4 = 176400 bytes a second;
// convert(), the length and the rounding in read() all count on it.
constexpr int kOutRate = 44100;
constexpr int kOutChannels = 2;
constexpr int kOutBlock = 4;  // bytes of one 16-bit stereo sample frame

}  // namespace

// Owns every FFmpeg object of one open file. A half-built one may be destroyed at any point of
// open(), since the free functions used accept pointers that are still null.
struct FileDecoder::Private {
    AVFormatContext* format = nullptr;
    CodecContextPtr codec;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    std::int64_t length = 0;

    // The layout and format the resampler was set up for; a stream may change them midway.
    AVChannelLayout swrLayout{};
    int swrFormat = -1;
    int swrRate = 0;

    std::vector<char> pending;  // decoded bytes not yet handed out
    // Bytes of `pending` before this position have been handed out; the two are equal when nothing
    // is waiting.
    std::size_t pendingPos = 0;
    // The file has no more packets, but the decoder and resampler may still hold sound; `ended` is
    // set once the decoder is drained too.
    bool demuxEnded = false;
    bool ended = false;
    bool failed = false;  // a decoding failure ends the reading for good

    ~Private() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        codec.reset();
        avformat_close_input(&format);
    }

    bool setUpResampler(const AVFrame* f) {
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
            // Some files name no speakers: take the usual layout for the channel count.
            av_channel_layout_default(&in, std::max(f->ch_layout.nb_channels, 1));
        } else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
            return false;
        }
        // The resampler is kept while format, rate and layout all match, so its filter history
        // carries over from frame to frame without a break.
        if (swr && swrFormat == f->format && swrRate == f->sample_rate &&
            av_channel_layout_compare(&swrLayout, &in) == 0) {
            av_channel_layout_uninit(&in);
            return true;
        }
        if (swr) {
            // Keep what the old resampler still holds before the format changes.
            if (!convert(nullptr, 0)) {
                av_channel_layout_uninit(&in);
                return false;
            }
            swr_free(&swr);
        }
        AVChannelLayout out;
        av_channel_layout_default(&out, kOutChannels);
        const int r =
            swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, kOutRate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out);
        av_channel_layout_uninit(&swrLayout);
        // The layout passes to `swrLayout` with whatever it allocated, so `in` is not released on
        // this path; releasing both would free it twice.
        swrLayout = in;
        swrFormat = f->format;
        swrRate = f->sample_rate;
        return r >= 0 && swr_init(swr) >= 0;
    }

    // Resamples `samples` input samples (none: flush the resampler) onto `pending`.
    bool convert(const std::uint8_t** in, int samples) {
        // An upper bound that includes samples the resampler still holds. `pending` grows by that
        // much and is cut back to what really came: with room for 1100 frames and 1056 produced,
        // it grows by 4400 bytes and keeps 4224.
        const int room = swr_get_out_samples(swr, samples);
        if (room < 0) {
            return false;
        }
        if (room == 0) {
            return true;
        }
        const std::size_t start = pending.size();
        pending.resize(start + static_cast<std::size_t>(room) * kOutBlock);
        std::uint8_t* out[] = {reinterpret_cast<std::uint8_t*>(pending.data() + start)};
        const int got = swr_convert(swr, out, room, in, samples);
        if (got < 0) {
            pending.resize(start);
            return false;
        }
        pending.resize(start + static_cast<std::size_t>(got) * kOutBlock);
        return true;
    }

    // Takes every frame the decoder has ready. False on a failure other than damaged data.
    bool receiveFrames() {
        for (;;) {
            const int r = avcodec_receive_frame(codec.get(), frame);
            if (r == AVERROR(EAGAIN)) {
                return true;
            }
            if (r == AVERROR_EOF) {
                ended = true;
                // The resampler's tail is the last sound of the file. There is no resampler when
                // not a single frame was decoded.
                return !swr || convert(nullptr, 0);
            }
            if (r == AVERROR_INVALIDDATA) {
                continue;  // a damaged frame is skipped, as players do
            }
            if (r < 0) {
                return false;
            }
            // The order matters: a change of format flushes the old resampler onto `pending`
            // first, so its tail comes before this frame's sound.
            const bool ok =
                setUpResampler(frame) &&
                convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame);
            if (!ok) {
                return false;
            }
        }
    }

    // Decodes until some output is waiting or the file has ended.
    bool decodeMore() {
        // The buffer is emptied only when all of it has been handed out. One pass may yield
        // nothing, as with a packet of another stream or a decoder that needs more input, hence
        // the loop.
        while (!ended && pendingPos >= pending.size()) {
            pending.clear();
            pendingPos = 0;
            if (demuxEnded) {
                if (!receiveFrames()) {
                    return false;
                }
                continue;
            }
            const int r = av_read_frame(format, packet);
            if (r == AVERROR_EOF) {
                demuxEnded = true;
                // A null packet tells the decoder that no more input comes, so it releases the
                // frames it held back; the next pass collects them.
                if (avcodec_send_packet(codec.get(), nullptr) < 0) {
                    return false;
                }
                continue;
            }
            if (r < 0) {
                return false;
            }
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet);
                continue;
            }
            // The decoder has room for this packet because receiveFrames() took all its frames
            // after the previous one. A packet refused as damaged is dropped and decoding goes on.
            const int s = avcodec_send_packet(codec.get(), packet);
            av_packet_unref(packet);
            if (s < 0 && s != AVERROR_INVALIDDATA) {
                return false;
            }
            if (!receiveFrames()) {
                return false;
            }
        }
        return true;
    }
};

FileDecoder::FileDecoder() : d(std::make_unique<Private>()) {}

FileDecoder::~FileDecoder() = default;

std::unique_ptr<FileDecoder> FileDecoder::open(const QString& path, int* error) {
    int unused = 0;
    int& err = error ? *error : unused;
    err = EngineError::Ok;

    // Each early return below destroys `dec`, and with it whatever has been opened so far.
    std::unique_ptr<FileDecoder> dec(new FileDecoder);
    Private& p = *dec->d;
    const QByteArray file = QFile::encodeName(path);
    const int opened = avformat_open_input(&p.format, file.constData(), nullptr, nullptr);
    if (opened < 0) {
        // A file that is there to read but matches no known format holds nothing to decode.
        const QFileInfo info(path);
        err = opened == AVERROR_INVALIDDATA && info.isFile() && info.isReadable()
                  ? EngineError::Format
                  : EngineError::FileOpen;
        return nullptr;
    }
    if (avformat_find_stream_info(p.format, nullptr) < 0) {
        err = EngineError::Format;
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    p.streamIndex = av_find_best_stream(p.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (p.streamIndex < 0 || !codec) {
        err = EngineError::Format;
        return nullptr;
    }
    const AVStream* stream = p.format->streams[p.streamIndex];
    p.codec.reset(avcodec_alloc_context3(codec));
    if (!p.codec || avcodec_parameters_to_context(p.codec.get(), stream->codecpar) < 0) {
        err = EngineError::Mem;
        return nullptr;
    }
    p.codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(p.codec.get(), codec, nullptr) < 0) {
        err = EngineError::Format;
        return nullptr;
    }
    p.packet = av_packet_alloc();
    p.frame = av_frame_alloc();
    if (!p.packet || !p.frame) {
        err = EngineError::Mem;
        return nullptr;
    }

    // The stream's own duration is the closer one; the container's covers every stream.
    std::int64_t samples = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den > 0) {
        // Converts time base units to output frames, rounded down: 96000 units of 1/48000 s give
        // 88200 frames, so 352800 bytes. It is an estimate and does not limit what read()
        // delivers.
        samples = av_rescale_rnd(stream->duration,
                                 static_cast<std::int64_t>(stream->time_base.num) * kOutRate,
                                 stream->time_base.den, AV_ROUND_DOWN);
    } else if (p.format->duration != AV_NOPTS_VALUE && p.format->duration > 0) {
        samples = av_rescale_rnd(p.format->duration, kOutRate, AV_TIME_BASE, AV_ROUND_DOWN);
    }
    p.length = samples * kOutBlock;
    return dec;
}

std::int64_t FileDecoder::lengthBytes() const {
    return d->length;
}

int FileDecoder::read(char* out, int bytes) {
    // Only whole sample frames are handed out: a request for 4098 bytes becomes 4096, and one
    // below 4 bytes returns 0 just as the end of the file does.
    bytes -= bytes % kOutBlock;
    if (!out || bytes <= 0) {
        return 0;
    }
    if (d->failed) {
        return -1;
    }
    int done = 0;
    while (done < bytes) {
        if (!d->decodeMore()) {
            // Hand out what was decoded before the failure; the next call reports it.
            d->failed = true;
            return done > 0 ? done : -1;
        }
        const std::size_t available = d->pending.size() - d->pendingPos;
        if (available == 0) {
            break;  // the end of the file
        }
        // Both sizes are multiples of 4, so a copy never splits a sample frame, and what does not
        // fit stays in `pending` for the next call.
        const int take = static_cast<int>(std::min<std::size_t>(available, bytes - done));
        std::memcpy(out + done, d->pending.data() + d->pendingPos, static_cast<std::size_t>(take));
        d->pendingPos += static_cast<std::size_t>(take);
        done += take;
    }
    return done;
}

}  // namespace velmora
