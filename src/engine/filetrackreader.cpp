/*
 * Serves a forward-only decoder as numbered sectors. read() compares the wanted sector with
 * m_next, where the decoder stands: it reopens the file to go back, and decodes and drops sectors
 * to go forward. fill() then delivers the data, and silence replaces what the file lacks.
 */
#include "filetrackreader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "filedecoder.h"

namespace velmora {

FileTrackReader::FileTrackReader(QString path, std::unique_ptr<FileDecoder> decoder)
    : m_path(std::move(path)), m_decoder(std::move(decoder)) {}

FileTrackReader::~FileTrackReader() = default;

int FileTrackReader::read(int sector, int count, char* out) {
    if (sector < m_next) {
        int error = EngineError::Ok;
        m_decoder = FileDecoder::open(m_path, &error);
        m_next = 0;
        if (!m_decoder)
            return error;
    }
    std::vector<char> skip(kCdSectorBytes);
    while (m_next < sector) {
        if (fill(skip.data(), kCdSectorBytes) < 0)
            return EngineError::Decode;
        ++m_next;
    }
    const std::int64_t bytes = std::int64_t(count) * kCdSectorBytes;
    const std::int64_t got = fill(out, bytes);
    if (got < 0)
        return EngineError::Decode;
    std::memset(out + got, 0, static_cast<std::size_t>(bytes - got));
    m_next += count;
    return EngineError::Ok;
}

std::int64_t FileTrackReader::fill(char* out, std::int64_t bytes) {
    std::int64_t done = 0;
    while (done < bytes) {
        // The decoder takes an int count, so a request goes out in pieces of at most 1 MiB. Short
        // pieces are added up until the decoder reports the end.
        const int n = m_decoder->read(
            out + done, static_cast<int>(std::min<std::int64_t>(bytes - done, 1 << 20)));
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace velmora
