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

    // Opens `path` for writing at `bitrate` bits per second. A plain file of that name is
    // replaced when `replace` is true and kept (a failure) otherwise; a link, FIFO, device or
    // folder at the name is never written through. With `tagsFirst`, tags may be set until
    // setTag("", "") or the first write; otherwise the header is written at once. Returns
    // null with *error set to an EngineError code (Create when the file cannot be made,
    // Format for a rate or format the codec refuses, NotAvailable when the codec is missing)
    // and *message saying why in words.
    static std::unique_ptr<WmaEncoder> open(const QString& path, std::uint32_t frequency,
                                            std::uint32_t channels, std::uint32_t bitrate,
                                            bool tagsFirst, bool replace, int* error,
                                            QString* message = nullptr);

    // Sets a tag (ASF metadata, the name as given: "Title", "Author", "WM/AlbumTitle",
    // "WM/Year"...). An empty name and value ends the tags. False after the tags ended.
    bool setTag(const QString& name, const QString& value);

    // Encodes interleaved signed 16-bit PCM; any byte count (a partial frame is kept for the
    // next call). False on an encoder or write failure.
    bool write(const char* pcm, std::int64_t bytes);

    // Flushes the encoder, writes the trailer and closes the file. True when all went well.
    bool close();

    // After a write or close that failed: why, in words. A failure to write the file gives
    // the system's reason and the file's name ("No space left on device (/x/TRACK1.WMA)").
    QString failure() const;

private:
    WmaEncoder();
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace velmora
