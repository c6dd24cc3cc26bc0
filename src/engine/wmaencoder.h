#pragma once

// WMA (wmav2 in an ASF file) from 16-bit interleaved PCM, through FFmpeg's libraries.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

class WmaEncoder {
public:
    ~WmaEncoder();  // closes the file if close() was not called
    WmaEncoder(const WmaEncoder&) = delete;
    WmaEncoder& operator=(const WmaEncoder&) = delete;

    // The bit rates (bits per second) the encoder really accepts for this sample rate and
    // channel count, highest first; empty when the codec is missing.
    static std::vector<std::uint32_t> rates(std::uint32_t frequency, std::uint32_t channels);

    // Opens `path` for writing (replacing any file of that name) at `bitrate` bits per
    // second. With `tagsFirst`, tags may be set until setTag("", "") or the first write;
    // otherwise the header is written at once. Returns null with *error set to an
    // EngineError code (Create when the file cannot be made, Format for a rate or format the
    // codec refuses, NotAvailable when the codec is missing).
    static std::unique_ptr<WmaEncoder> open(const QString& path, std::uint32_t frequency,
                                            std::uint32_t channels, std::uint32_t bitrate,
                                            bool tagsFirst, int* error);

    // Sets a tag (ASF metadata, the name as given: "Title", "Author", "WM/AlbumTitle",
    // "WM/Year"...). An empty name and value ends the tags. False after the tags ended.
    bool setTag(const QString& name, const QString& value);

    // Encodes interleaved signed 16-bit PCM; any byte count (a partial frame is kept for the
    // next call). False on an encoder or write failure.
    bool write(const char* pcm, std::int64_t bytes);

    // Flushes the encoder, writes the trailer and closes the file. True when all went well.
    bool close();

private:
    WmaEncoder();
    struct Private;
    std::unique_ptr<Private> d;
};

// Decodes a sound file (WAV, MP3, Ogg Vorbis, WMA, FLAC...) to 44100 Hz stereo signed 16-bit
// interleaved PCM, from its start, in order.
class FileDecoder {
public:
    ~FileDecoder();
    FileDecoder(const FileDecoder&) = delete;
    FileDecoder& operator=(const FileDecoder&) = delete;

    // Null with *error an EngineError code (FileOpen when the file cannot be read, Format
    // when it holds no audio FFmpeg can decode).
    static std::unique_ptr<FileDecoder> open(const QString& path, int* error);

    // The decoded length in bytes as far as the file tells it (its duration), 0 if unknown.
    std::int64_t lengthBytes() const;

    // Fills `out` with up to `bytes` bytes (a multiple of 4); returns the count, 0 at the
    // end, -1 on a decoding failure.
    int read(char* out, int bytes);

private:
    FileDecoder();
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace velmora
