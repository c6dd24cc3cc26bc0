#pragma once

// A sound file decoded to CD audio through FFmpeg's libraries.

#include <QString>

#include <cstdint>
#include <memory>

namespace velmora {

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
