/*
 * Turns the text of a CUE sheet into a track list: for each track, where its audio or data lies in
 * which file, and where it falls on the disc. load() reads the sheet and hands its text and folder
 * to parse(), which lets libcue read it, copies the result into SheetTrack records, then finds
 * each data file, its usable bytes and the track limits inside it. The member fields are emptied
 * first and filled only once every check has passed, so a failed call leaves an empty sheet.
 * cdTextBlock() works from that stored result.
 */
#include "cuesheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtEndian>

#include <libcue.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

Q_LOGGING_CATEGORY(lcCue, "velmora.cue")

struct CdDeleter {
    // unique_ptr calls this only for a non-null pointer, so a failed parse frees nothing.
    void operator()(Cd* cd) const { cd_delete(cd); }
};
using CdPtr = std::unique_ptr<Cd, CdDeleter>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// libcue's parser keeps global state and prints its complaints to standard error. Parses one
// sheet at a time, with standard error pointed at a temporary file whose text comes back in
// *diagnostics.
CdPtr parseQuietly(const QByteArray& text, QString* diagnostics)
{
    // Held until the function returns, because the redirected descriptor belongs to the whole
    // process: a second parse must not start before standard error is back in place.
    static std::mutex parserMutex;
    std::lock_guard lock(parserMutex);

    // The temporary file vanishes when it is closed. If it cannot be made, the sheet is still
    // parsed, with libcue's messages going to the real standard error and *diagnostics left
    // untouched.
    std::unique_ptr<std::FILE, FileCloser> sink(std::tmpfile());
    int savedStderr = -1;
    // Pushes out text buffered earlier, which would otherwise land in the captured diagnostics.
    std::fflush(stderr);
    if (sink) {
        savedStderr = ::dup(STDERR_FILENO);
        // From here on savedStderr >= 0 means that the redirection is in force. When dup2 fails it
        // goes back to -1, so the restoring block below is skipped.
        if (savedStderr >= 0 && ::dup2(::fileno(sink.get()), STDERR_FILENO) < 0) {
            ::close(savedStderr);
            savedStderr = -1;
        }
    }

    CdPtr cd(cue_parse_string(text.constData()));

    // Must come before the descriptor is restored, or messages still in the buffer would miss the
    // temporary file.
    std::fflush(stderr);
    if (savedStderr >= 0) {
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        QByteArray captured(4096, '\0');
        // The duplicated descriptor shares its file position with the sink, so the parser's output
        // has moved it to the end; reading has to go back to the start. At most 4096 bytes are
        // kept.
        std::rewind(sink.get());
        const std::size_t got = std::fread(captured.data(), 1, captured.size(), sink.get());
        // Cuts the buffer to what was read, so its zero padding does not end up in the text.
        captured.truncate(static_cast<qsizetype>(got));
        *diagnostics = QString::fromLocal8Bit(captured).trimmed();
    }
    return cd;
}

// libcue reports "9: syntax error"; keep the lines that say what went wrong, not each
// rejected character.
QString summarise(const QString& diagnostics)
{
    static const QRegularExpression numbered(QStringLiteral("^(\\d+): (.*)$"));
    QStringList kept;
    const QStringList lines = diagnostics.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = numbered.match(line.trimmed());
        if (m.hasMatch())
            kept << QStringLiteral("line %1: %2").arg(m.captured(1), m.captured(2));
    }
    // With no numbered line at all, the last raw line stands in, so the user still gets some
    // reason.
    if (kept.isEmpty() && !lines.isEmpty())
        kept << lines.last().trimmed();
    return kept.join(QStringLiteral("; ")).left(200);
}

// Bytes one sector of this mode takes in the data file. The result is never 0, which parse()
// relies on when it divides by it.
int sectorBytesOf(TrackMode mode)
{
    switch (mode) {
    case MODE_AUDIO:
    case MODE_MODE1_RAW:
    case MODE_MODE2_RAW:
        return 2352;
    case MODE_MODE1:
    case MODE_MODE2_FORM1:
        return 2048;
    case MODE_MODE2:
        return 2336;
    case MODE_MODE2_FORM2:
        return 2324;
    case MODE_MODE2_FORM_MIX:
        return 2332;
    }
    return 2352;
}

// A FILE name as the sheet wrote it, perhaps on another system: tried as this system's file
// name and as Latin-1, relative to the sheet's folder; then by its last part alone in the
// sheet's folder (sheets often keep the absolute path of where they were made), then that
// name in any case.
QString resolveDataFile(const QByteArray& raw, const QDir& folder)
{
    QByteArray name = raw;
    // Makes Windows paths splittable: "D:\rips\a.wav" becomes "D:/rips/a.wav", whose last part is
    // "a.wav".
    name.replace('\\', '/');
    QStringList candidates{QFile::decodeName(name)};
    const QString latin1 = QString::fromLatin1(name);
    if (latin1 != candidates.first())
        candidates << latin1;

    for (const QString& c : std::as_const(candidates)) {
        const QString path = QDir::isAbsolutePath(c) ? c : folder.filePath(c);
        if (QFileInfo(path).isFile())
            return QFileInfo(path).absoluteFilePath();
    }
    QStringList entries;
    for (const QString& c : std::as_const(candidates)) {
        const QString base = c.section(QLatin1Char('/'), -1);
        // A name that ends in a slash has no last part to look for.
        if (base.isEmpty())
            continue;
        if (QFileInfo(folder.filePath(base)).isFile())
            return QFileInfo(folder.filePath(base)).absoluteFilePath();
        // The folder is listed only after the exact names failed, and the list is reused for the
        // second candidate.
        if (entries.isEmpty())
            entries = folder.entryList(QDir::Files | QDir::Hidden);
        // Where several files differ only in case, the first one in the listing wins.
        for (const QString& e : std::as_const(entries)) {
            if (e.compare(base, Qt::CaseInsensitive) == 0)
                return QFileInfo(folder.filePath(e)).absoluteFilePath();
        }
    }
    return {};
}

// Where a data file's sectors lie: all of a raw file, or the data chunk of a WAVE file.
struct DataArea {
    // Byte position of the first sector in the file.
    qint64 base = 0;
    // In bytes, counted from base.
    qint64 length = 0;
};

// Decides by the file's first bytes, not by its extension. On failure *error is set and *area
// keeps its old value.
bool findDataArea(const QString& path, DataArea* area, QString* error)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open data file \"%1\": %2").arg(name, file.errorString());
        return false;
    }
    const qint64 size = file.size();
    const QByteArray head = file.read(12);
    const auto compressed = [&] {
        return head.startsWith("fLaC") || head.startsWith("OggS") || head.startsWith("ID3") ||
               (head.startsWith("FORM") && head.mid(8, 4) == "AIFF");
    };
    // Checked before the raw case below, which would otherwise accept these files and treat their
    // headers and packed data as sectors.
    if (compressed()) {
        *error = QStringLiteral("data file \"%1\" is not raw or WAVE audio").arg(name);
        return false;
    }
    // Whatever is not RIFF/WAVE counts as raw sectors from byte 0, including a file shorter than
    // 12 bytes.
    if (!(head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE")) {
        *area = {0, size};
        return true;
    }

    const auto notCdAudio = [&] {
        *error = QStringLiteral("data file \"%1\" is not 16-bit 44100 Hz stereo WAVE audio")
                     .arg(name);
        return false;
    };
    // Set by the "fmt " chunk, which therefore has to come before "data"; a data chunk met first
    // is refused.
    bool formatOk = false;
    qint64 pos = 12;
    // Walks the chunks after the 12-byte RIFF header. The limit of 64 bounds the work on a damaged
    // file, and an 8-byte chunk header must still fit before the end.
    for (int chunk = 0; chunk < 64 && pos + 8 <= size; ++chunk) {
        if (!file.seek(pos))
            break;
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            break;
        // Widened to 64 bits so that adding a size near 4 GB to pos cannot overflow.
        const qint64 chunkSize = qFromLittleEndian<quint32>(header.constData() + 4);
        const QByteArray id = header.left(4);
        if (id == "fmt ") {
            const QByteArray fmt = file.read(16);
            if (fmt.size() != 16)
                return notCdAudio();
            const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(fmt.constData() + at); };
            const quint32 rate = qFromLittleEndian<quint32>(fmt.constData() + 4);
            const quint16 tag = u16(0);
            // The fields sit at fixed places in the chunk: format tag at 0, channels at 2, sample
            // rate at 4, bits per sample at 14.
            formatOk = (tag == 1 || tag == 0xFFFE) && u16(2) == 2 && rate == 44100 &&
                       u16(14) == 16;
            if (!formatOk)
                return notCdAudio();
        } else if (id == "data") {
            if (!formatOk)
                return notCdAudio();
            area->base = pos + 8;
            // Writers that stream leave the size at 0 or all ones: the data then runs to the
            // end of the file.
            const qint64 rest = size - area->base;
            // A size that claims more than the file holds is cut to what is there.
            area->length = (chunkSize == 0 || chunkSize == 0xFFFFFFFF) ? rest
                                                                       : qMin(chunkSize, rest);
            return true;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14, while a
        // 16-byte "fmt " at 12 puts the next header at 36.
        pos += 8 + chunkSize + (chunkSize & 1);
    }
    return notCdAudio();
}

// One track as libcue reports it, gathered for the whole sheet first because a track's length
// depends on the start of the one after it.
struct SheetTrack {
    QByteArray fileName;
    long start = -1;   // INDEX 01, sectors from the start of the file
    long index0 = -1;  // INDEX 00 or -1
    long zeroPre = -1; // pause before the track (PREGAP or INDEX 00), -1 when none
    TrackMode mode = MODE_AUDIO;
    CdTextFields text;
};

// CD-Text of the disc or of one track; without any, all fields stay empty.
CdTextFields textOf(const Cdtext* cdtext)
{
    CdTextFields f;
    if (cdtext == nullptr)
        return f;
    f.title = CdTextBlock::fromSheetText(cdtext_get(PTI_TITLE, cdtext));
    f.performer = CdTextBlock::fromSheetText(cdtext_get(PTI_PERFORMER, cdtext));
    f.songwriter = CdTextBlock::fromSheetText(cdtext_get(PTI_SONGWRITER, cdtext));
    f.composer = CdTextBlock::fromSheetText(cdtext_get(PTI_COMPOSER, cdtext));
    f.arranger = CdTextBlock::fromSheetText(cdtext_get(PTI_ARRANGER, cdtext));
    f.message = CdTextBlock::fromSheetText(cdtext_get(PTI_MESSAGE, cdtext));
    return f;
}

}  // namespace

void CueSheet::clear()
{
    m_path.clear();
    m_tracks.clear();
    m_discText = {};
}

// Entry 0 is the disc and entry n is track n, so a sheet of 3 tracks hands over 4 entries.
QByteArray CueSheet::cdTextBlock() const
{
    std::vector<CdTextFields> numbers;
    numbers.reserve(m_tracks.size() + 1);
    numbers.push_back(m_discText);
    for (const CueTrack& t : m_tracks)
        numbers.push_back(t.text);
    return CdTextBlock::build(numbers);
}

bool CueSheet::load(const QString& path, QString* error)
{
    QString reason;
    // Lets the code below write a reason without testing for a null pointer each time.
    if (!error)
        error = &reason;
    clear();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open the sheet: %1")
                     .arg(file.exists() ? file.errorString() : QStringLiteral("no such file"));
        return false;
    }
    if (file.size() > kMaxSheetBytes) {
        *error = QStringLiteral("the sheet is too large to be a CUE sheet");
        return false;
    }
    // Asks for one byte over the limit, so a file that grew after the size check, or reported too
    // small a size, is still caught.
    const QByteArray text = file.read(kMaxSheetBytes + 1);
    if (text.size() > kMaxSheetBytes) {
        *error = QStringLiteral("the sheet is too large to be a CUE sheet");
        return false;
    }
    if (!parse(text, QFileInfo(path).absolutePath(), error))
        return false;
    // Set only after parse() succeeded, since parse() clears it; text parsed directly has no path.
    m_path = QFileInfo(path).absoluteFilePath();
    return true;
}

bool CueSheet::parse(const QByteArray& sheetText, const QString& folderPath, QString* error)
{
    QString reason;
    if (!error)
        error = &reason;
    clear();

    QByteArray text = sheetText;
    if (text.size() > kMaxSheetBytes) {
        *error = QStringLiteral("the sheet is too large to be a CUE sheet");
        return false;
    }
    // libcue gets a C string, which a zero byte would cut short without notice.
    if (text.contains('\0')) {
        *error = QStringLiteral("the sheet is not a text file");
        return false;
    }
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);  // a UTF-8 byte order mark, as Windows editors write it

    QString diagnostics;
    // Owns everything libcue returns below; tracks, names and CD-Text pointers are valid only
    // while it lives.
    const CdPtr cd = parseQuietly(text, &diagnostics);
    if (!diagnostics.isEmpty())
        qCDebug(lcCue).noquote() << "libcue:" << diagnostics;
    if (!cd) {
        const QString detail = summarise(diagnostics);
        *error = detail.isEmpty() ? QStringLiteral("not a valid CUE sheet")
                                  : QStringLiteral("not a valid CUE sheet (%1)").arg(detail);
        return false;
    }

    const int count = cd_get_ntrack(cd.get());
    if (count <= 0) {
        *error = QStringLiteral("the sheet has no tracks");
        return false;
    }
    if (count > kMaxTracks) {
        *error = QStringLiteral("the sheet has more than %1 tracks").arg(kMaxTracks);
        return false;
    }

    std::vector<SheetTrack> sheet;
    sheet.reserve(static_cast<std::size_t>(count));
    // libcue numbers tracks from 1, while the vectors here start at 0.
    for (int i = 1; i <= count; ++i) {
        const Track* t = cd_get_track(cd.get(), i);
        if (t == nullptr) {
            *error = QStringLiteral("track %1 is missing from the sheet").arg(i);
            return false;
        }
        SheetTrack s;
        const char* fileName = track_get_filename(t);
        if (fileName == nullptr || *fileName == '\0') {
            *error = QStringLiteral("track %1 names no data file").arg(i);
            return false;
        }
        s.fileName = fileName;
        s.start = track_get_start(t);
        s.index0 = track_get_index(t, 0);
        s.zeroPre = track_get_zero_pre(t);
        s.mode = track_get_mode(t);
        s.text = textOf(track_get_cdtext(t));
        // The upper limit keeps sector numbers within int; byte offsets are computed in 64 bits.
        if (s.start < 0 || s.start > INT_MAX) {
            *error = QStringLiteral("track %1 has no valid INDEX 01").arg(i);
            return false;
        }
        sheet.push_back(std::move(s));
    }

    const QDir folder(folderPath);
    std::vector<CueTrack> tracks(sheet.size());
    // First free sector on the disc. It runs on across all files, whereas the byte offset starts
    // afresh in each one.
    qint64 nextSector = 0;
    std::size_t groupStart = 0;
    while (groupStart < sheet.size()) {
        // One FILE statement: the run of tracks that name the same file.
        std::size_t groupEnd = groupStart + 1;
        // Only neighbours are compared: a file named again after another one forms a new group.
        while (groupEnd < sheet.size() && sheet[groupEnd].fileName == sheet[groupStart].fileName)
            ++groupEnd;

        const QString shownName = CdTextBlock::fromSheetText(sheet[groupStart].fileName.constData());
        const QString path = resolveDataFile(sheet[groupStart].fileName, folder);
        if (path.isEmpty()) {
            *error = QStringLiteral("data file \"%1\" not found").arg(shownName);
            return false;
        }
        DataArea area;
        if (!findDataArea(path, &area, error))
            return false;
        const qint64 areaEnd = area.base + area.length;

        qint64 offset = 0;
        for (std::size_t k = groupStart; k < groupEnd; ++k) {
            const SheetTrack& s = sheet[k];
            CueTrack& t = tracks[k];
            const int number = static_cast<int>(k) + 1;
            t.file = path;
            t.sectorBytes = sectorBytesOf(s.mode);
            t.audio = s.mode == MODE_AUDIO;
            t.text = s.text;
            if (k == groupStart) {
                // Example: data at byte 44 and INDEX 01 at sector 150 give 44 + 150 * 2352 =
                // 352844 for audio.
                offset = area.base + static_cast<qint64>(s.start) * t.sectorBytes;
            } else {
                const SheetTrack& before = sheet[k - 1];
                // Starts must rise strictly within a file, otherwise the track before would have
                // no length or a negative one.
                if (s.start <= before.start) {
                    *error = QStringLiteral("track %1 does not start after track %2 in \"%3\"")
                                 .arg(number)
                                 .arg(number - 1)
                                 .arg(shownName);
                    return false;
                }
                // The sectors stepped over belong to the previous track, so its sector size
                // counts: 1000 sectors of a 2048-byte data track move the offset by 2048000, even
                // when this track is audio.
                offset += static_cast<qint64>(s.start - before.start) * tracks[k - 1].sectorBytes;
            }
            t.offset = offset;

            qint64 sectors = -1;
            // A track runs to the next INDEX 01 in the same file, so it includes the next track's
            // INDEX 00 pause. The last one takes the whole sectors left in the data area, dropping
            // a partial one; -1 remains when it starts past the end.
            if (k + 1 < groupEnd)
                sectors = static_cast<qint64>(sheet[k + 1].start) - s.start;
            else if (offset <= areaEnd)
                sectors = (areaEnd - offset) / t.sectorBytes;
            if (sectors < 0 || offset + sectors * t.sectorBytes > areaEnd) {
                *error = QStringLiteral("data file \"%1\" is shorter than the sheet says "
                                        "(track %2)")
                             .arg(shownName)
                             .arg(number);
                return false;
            }
            // Reached with 0 when the last track of a file begins less than one sector before the
            // end.
            if (sectors <= 0) {
                *error = QStringLiteral("track %1 is empty").arg(number);
                return false;
            }

            // The disc's layout: a pause that no track holds still takes its place on the disc.
            qint64 gap = 0;
            // Track 1 gets no gap, so the layout starts at sector 0. A file's first track leaves
            // out the part between its INDEX 00 and INDEX 01; deeper in a file that part already
            // belongs to the track before. Without an INDEX 00 the pause is not in the file and
            // its stated length is used.
            if (k > 0) {
                if (s.index0 >= 0 && k == groupStart && s.index0 < s.start)
                    gap = s.start - s.index0;
                else if (s.index0 < 0 && s.zeroPre > 0)
                    gap = s.zeroPre;
            }
            // After a first track of 1000 sectors, a gap of 150 puts the second at sector 1150.
            const qint64 first = nextSector + gap;
            nextSector = first + sectors;
            // Has to precede the narrowing to int below.
            if (sectors > INT_MAX || nextSector > INT_MAX) {
                *error = QStringLiteral("the disc is too long");
                return false;
            }
            t.sectors = static_cast<int>(sectors);
            t.firstSector = static_cast<int>(first);
        }
        groupStart = groupEnd;
    }

    // The only place where results reach the members, after the last possible failure.
    m_tracks = std::move(tracks);
    m_discText = textOf(cd_get_cdtext(cd.get()));
    return true;
}

}  // namespace velmora
