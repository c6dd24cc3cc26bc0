#pragma once

// Writes CD images as a BIN/CUE pair (or a sheet and one BIN per track) for tests, benchmarks
// and the demo disc. Qt Core only.
//
//     DiscPlan plan;
//     plan.name = "demo";
//     plan.album = "Paper Boats";
//     plan.artist = "The Lantern Hours";
//     plan.tracks = {{DiscMaker::sectorsForSeconds(30), "Harbour at Dawn"}, ...};
//     DiscFiles files;
//     QString error;
//     if (!DiscMaker::write(folder, plan, &files, &error)) ...
//
// The sheet names its data files by bare file name (they lie beside it) and carries the disc's
// TITLE/PERFORMER and each track's TITLE/PERFORMER when given, as CD-TEXT. Every track is
// "TRACK nn AUDIO" (or "MODE1/2352" for a data track) with INDEX 01 at its first sector; a
// track with a pause gets an INDEX 00 that many sectors before, the pause's sectors stored in
// the data file just before the track's own.
//
// Audio is either synthesised music (different per track and seed) or, for tests that compare
// bytes, a pattern in which no two frames of a disc are alike (see patternFrame()).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace velmora {

enum class DiscAudio {
    Music,    // synthesised music
    Pattern,  // patternFrame() values
};

enum class SheetEncoding {
    Utf8,    // texts written as UTF-8
    Latin1,  // texts written as Latin-1 (characters outside it become '?')
};

struct DiscTrack {
    int sectors = 0;       // 2352-byte sectors of the track itself (INDEX 01 on), above 0
    QString title;         // CD-TEXT TITLE; left out when empty
    QString performer;     // CD-TEXT PERFORMER; left out when empty
    bool data = false;     // a MODE1/2352 data track instead of audio
    int pauseSectors = 0;  // INDEX 00 this many sectors before INDEX 01; 0 for none
};

struct DiscPlan {
    QString name = QStringLiteral("disc");  // files: name.cue, name.bin or name-01.bin, ...
    std::vector<DiscTrack> tracks;
    QString album;   // the disc's TITLE; left out when empty
    QString artist;  // the disc's PERFORMER; left out when empty
    DiscAudio audio = DiscAudio::Music;
    std::uint64_t seed = 1;     // varies the music
    bool filePerTrack = false;  // one FILE (data file) per track
    SheetEncoding encoding = SheetEncoding::Utf8;
};

// What write() made, as absolute paths.
struct DiscFiles {
    QString cue;
    QStringList data;  // in track order; one entry unless filePerTrack
};

class DiscMaker {
public:
    static constexpr int kSectorBytes = 2352;
    static constexpr int kFramesPerSector = 588;

    // Whole sectors for a duration, rounded to the nearest sector (75 per second).
    static int sectorsForSeconds(double seconds);

    // Writes the image into `folder` (created when missing), replacing files of the same
    // names. False on failure, with the reason in *error (when given); files already written
    // may then remain.
    static bool write(const QString& folder, const DiscPlan& plan, DiscFiles* files,
                      QString* error);

    // The sheet write() writes, byte for byte.
    static QByteArray sheet(const DiscPlan& plan);

    // The bytes stored for track `index` (0-based): `pause` the pause before INDEX 01,
    // otherwise the track itself. Raw little-endian 16-bit stereo for audio.
    static QByteArray trackBytes(const DiscPlan& plan, int index, bool pause = false);

    // Pattern audio: frame `frame` (counted from the start of the track's pause, or of the
    // track when it has none) of track `index` holds the left sample frame & 0xFFFF and the
    // right sample ((frame >> 16) + 257 * (index + 1)) & 0xFFFF.
    static void patternFrame(int index, std::int64_t frame, std::int16_t* left,
                             std::int16_t* right);
};

}  // namespace velmora
