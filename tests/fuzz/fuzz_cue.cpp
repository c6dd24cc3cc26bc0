// The CUE sheet reader, and the image drive over what it reads: a sheet that parses must give
// a sane layout, open as a drive with the same table of contents and CD-TEXT, and every audio
// track must read its first and last sector from where the layout says; the tray must take the
// disc out and put it back.
//
// Input: the sheet. It sits in a folder of small data files made once: raw BIN files, WAVE
// files (plain, with an odd-sized chunk before the data, with a hundred chunks before it,
// streamed with a zero size, and some that are not CD audio), a FLAC file, an empty file and a
// file in a subfolder. The seeds name them.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <memory>
#include <vector>

#include "cuesheet.h"
#include "enginetypes.h"
#include "fuzzcheck.h"
#include "imagedrive.h"

using namespace velmora;

namespace {

QTemporaryDir* folder = nullptr;

// Sector bytes that say where they are: byte i of the file is a function of i.
QByteArray pattern(qint64 bytes, int seed) {
    QByteArray b(bytes, Qt::Uninitialized);
    for (qint64 i = 0; i < bytes; ++i)
        b[i] = static_cast<char>((i * 7 + seed + (i >> 8)) & 0xFF);
    return b;
}

QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray le16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray wave(quint16 channels, quint32 rate, quint16 bits, const QByteArray& extraChunk,
                const QByteArray& samples, bool streamed) {
    QByteArray fmt = le16(1) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                     le16(channels * bits / 8) + le16(bits);
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + extraChunk + "data" +
                      le32(streamed ? 0 : static_cast<quint32>(samples.size())) + samples;
    return "RIFF" + le32(static_cast<quint32>(body.size())) + body;
}

void put(const QString& name, const QByteArray& bytes) {
    const QString path = folder->filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::abort();
}

void makeDataFiles() {
    const int s = kCdSectorBytes;
    put(QStringLiteral("a.bin"), pattern(12 * s + 100, 1));
    put(QStringLiteral("Disc One.BIN"), pattern(5 * s, 2));
    put(QStringLiteral("sub/f.bin"), pattern(2 * s, 3));
    put(QStringLiteral("empty.bin"), {});
    put(QStringLiteral("b.wav"),
        wave(2, 44100, 16, "LIST" + le32(3) + "abc" + QByteArray(1, 0), pattern(3 * s, 4), false));
    put(QStringLiteral("c.wav"), wave(2, 44100, 16, {}, pattern(2 * s + 7, 5), true));
    put(QStringLiteral("mono.wav"), wave(1, 44100, 16, {}, pattern(s, 6), false));
    put(QStringLiteral("x.flac"), "fLaC" + pattern(s, 7));
    QByteArray chunks;
    for (int i = 0; i < 100; ++i)
        chunks += "JUNK" + le32(static_cast<quint32>(i % 5)) + QByteArray(i % 5 + i % 5 % 2, 'j');
    put(QStringLiteral("chunks.wav"), wave(2, 44100, 16, chunks, pattern(2 * s, 8), false));
}

void checkLayout(const CueSheet& sheet) {
    const std::vector<CueTrack>& tracks = sheet.tracks();
    FUZZ_CHECK(!tracks.empty());
    FUZZ_CHECK(tracks.size() <= static_cast<std::size_t>(CueSheet::kMaxTracks));
    qint64 discEnd = 0;
    for (const CueTrack& t : tracks) {
        FUZZ_CHECK(t.sectors > 0);
        FUZZ_CHECK(t.sectorBytes == 2352 || t.sectorBytes == 2048 || t.sectorBytes == 2336 ||
                   t.sectorBytes == 2324);
        FUZZ_CHECK(!t.audio || t.sectorBytes == kCdSectorBytes);
        FUZZ_CHECK(t.offset >= 0);
        FUZZ_CHECK(t.offset + qint64(t.sectors) * t.sectorBytes <= QFileInfo(t.file).size());
        FUZZ_CHECK(t.firstSector >= discEnd);
        discEnd = qint64(t.firstSector) + t.sectors;
    }
    FUZZ_CHECK(discEnd <= CueSheet::kMaxDiscSectors);
    const QByteArray block = sheet.cdTextBlock();
    FUZZ_CHECK(block.isEmpty() || block.endsWith(QByteArray(2, '\0')));
}

void checkDrive(const CueSheet& sheet, const QString& cuePath) {
    QString error;
    const std::unique_ptr<ImageDrive> drive = ImageDrive::open(cuePath, &error);
    FUZZ_CHECK(drive != nullptr);
    FUZZ_CHECK(drive->isReady());

    const std::vector<CueTrack>& tracks = sheet.tracks();
    std::vector<TocEntry> toc;
    FUZZ_CHECK(drive->toc(toc) == EngineError::Ok);
    FUZZ_CHECK(toc.size() == tracks.size());
    for (std::size_t i = 0; i < toc.size(); ++i) {
        FUZZ_CHECK(toc[i].firstSector == tracks[i].firstSector);
        FUZZ_CHECK(toc[i].sectorCount == tracks[i].sectors);
        FUZZ_CHECK(toc[i].audio == tracks[i].audio);
    }
    FUZZ_CHECK(drive->cdText() == sheet.cdTextBlock());

    // A few tracks are enough: the reads are the same for every one.
    std::unique_ptr<TrackReader> kept;
    QByteArray sector(kCdSectorBytes, '\0');
    for (std::size_t i = 0; i < tracks.size() && i < 4; ++i) {
        const CueTrack& t = tracks[i];
        int code = -1;
        std::unique_ptr<TrackReader> reader = drive->openTrack(static_cast<int>(i), &code);
        if (!t.audio) {
            FUZZ_CHECK(reader == nullptr && code == EngineError::NotAudio);
            continue;
        }
        FUZZ_CHECK(reader != nullptr && code == EngineError::Ok);
        QFile file(t.file);
        FUZZ_CHECK(file.open(QIODevice::ReadOnly));
        for (const int at : {0, t.sectors - 1}) {
            FUZZ_CHECK(reader->read(at, 1, sector.data()) == EngineError::Ok);
            FUZZ_CHECK(file.seek(t.offset + qint64(at) * kCdSectorBytes));
            FUZZ_CHECK(file.read(kCdSectorBytes) == sector);
        }
        FUZZ_CHECK(reader->read(t.sectors, 1, sector.data()) == EngineError::Position);
        FUZZ_CHECK(reader->read(-1, 1, sector.data()) == EngineError::Position);
        kept = std::move(reader);
    }
    int code = -1;
    FUZZ_CHECK(drive->openTrack(static_cast<int>(tracks.size()), &code) == nullptr &&
               code == EngineError::CdTrack);

    // The tray takes the disc out; closing it reads the same sheet again.
    FUZZ_CHECK(drive->door(DoorOpen) == EngineError::Ok);
    FUZZ_CHECK(!drive->isReady());
    if (kept)
        FUZZ_CHECK(kept->read(0, 1, sector.data()) == EngineError::NoCd);
    FUZZ_CHECK(drive->door(DoorClose) == EngineError::Ok);
    FUZZ_CHECK(drive->isReady());
    std::vector<TocEntry> again;
    FUZZ_CHECK(drive->toc(again) == EngineError::Ok && again.size() == toc.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quietQtMessages();
    folder = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/velmora-fuzz-cue-XXXXXX"));
    if (!folder->isValid())
        std::abort();
    std::atexit([] { delete folder; });
    makeDataFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Written first: a sheet may name itself as its data file.
    const QString cuePath = folder->filePath(QStringLiteral("fuzz.cue"));
    {
        QFile f(cuePath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            std::abort();
    }
    CueSheet sheet;
    QString error;
    if (!sheet.parse(text, folder->path(), &error)) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(sheet.tracks().empty());
        return 0;
    }
    checkLayout(sheet);
    checkDrive(sheet, cuePath);
    return 0;
}
