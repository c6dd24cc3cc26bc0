#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "drivebackend.h"

namespace velmora {

class FileDecoder;

// A decoded sound file read like a track: sectors of 2352 bytes in order, the last one padded
// with silence. Reads are sequential; going back starts the file again.
class FileTrackReader final : public TrackReader {
public:
    FileTrackReader(QString path, std::unique_ptr<FileDecoder> decoder);
    ~FileTrackReader() override;

    int read(int sector, int count, char* out) override;

private:
    // Decodes up to `bytes` into `out`; the count, or -1 on a failure.
    std::int64_t fill(char* out, std::int64_t bytes);

    QString m_path;
    std::unique_ptr<FileDecoder> m_decoder;
    int m_next = 0;
};

}  // namespace velmora
