#pragma once

// What a rip proves and leaves behind beside its files: each track's checksums taken while it
// is read (through RipStream's tap, whatever the format), the AccurateRip database's verdicts,
// the log and the CUE sheet; and the small window that shows the log.

#include <QDialog>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "accuraterip.h"
#include "checksums.h"
#include "discmetadata.h"
#include "riplog.h"

class QLabel;
class QPlainTextEdit;

namespace velmora {

class AudioEngine;

// How the rip went, for its log and sheet.
struct RipOutcome {
    std::vector<std::int32_t> ticked;  // every track ticked (0-based), in the rip's order
    std::vector<QString> written;      // the files the rip completed
    // Names the log and the sheet never replace: a listed disc image's own files. Empty:
    // none.
    std::function<bool(const QString&)> untouchable;
    // An extended M3U of the files written, beside them, named as the log is.
    bool playlist = false;
};

class RipProof {
public:
    explicit RipProof(AudioEngine& engine);
    ~RipProof();
    RipProof(const RipProof&) = delete;
    RipProof& operator=(const RipProof&) = delete;

    // Before the first track: reads the disc's table of contents, sets the drive's read offset
    // (a disc image keeps 0) and starts fetching the disc's AccurateRip record from `server`
    // without waiting for it.
    void begin(std::uint32_t drive, int readOffset, const QUrl& server, int timeoutMs);
    // The reads of disc track `track` (0-based; the hidden track's -1) go to its checksums
    // from now on.
    void beginTrack(std::int32_t track);
    // What the engine said of the hidden track before it was ripped: its length in sectors,
    // or, when below 0, that the drive cannot read before track 1 (the log says so).
    void setHiddenTrack(int sectors);
    // The track's reads are over: `file` written, `whole` when it was read to its end, `read`
    // what the reading met.
    void endTrack(std::int32_t track, const QString& file, bool whole,
                  const ReadReport& read = ReadReport());
    // Disc track `track` (0-based) is pre-emphasised and its file is written de-emphasised:
    // its log and sheet say the file holds no pre-emphasis. Told before its endTrack().
    void setDeemphasised(std::int32_t track) { m_deemphasised.insert(track); }
    bool anyTrack() const { return !m_tracks.empty(); }

    // Making sure of a track's reads, on the job's thread. A test read: its reads go to the
    // sums between beginTrack() and endTestRead(), and it is the track's first read.
    void endTestRead(std::int32_t track);
    // The track last ended (endTrack) is read again: that read becomes one of its earlier
    // reads, and the next beginTrack()/endTrack() its new last one, whose file is kept.
    void readAgain(std::int32_t track);
    // The sums of the last read of the track last ended, once they are taken.
    TrackChecksums lastReadSums();
    // Whether the last read of the track last ended has the CRC of one of its earlier reads.
    bool lastReadAgrees();
    // No two of the track's reads agreed.
    void markReadsDiffer();
    // The database's verdict on `sums` of disc track `track` (0-based), once its answer is
    // there: waits for it (at most its time limit, or until `giveUp` says so), then none when
    // the database was not asked or could not be reached.
    std::optional<ArVerdict> verdictNow(std::int32_t track, const TrackChecksums& sums,
                                        const std::function<bool()>& giveUp = nullptr);

    // Waits for the database (serving events, at most its time limit), then writes the log and
    // the CUE sheet into `folder`, named after the album. Both list only the files of
    // `outcome.written` that are there; every other ticked track is told in the log as not
    // ripped and left out of the sheet, so the sheet loads as the disc of what was made.
    // `replace`: a log or sheet of that name may be replaced (the user let the rip replace its
    // files), but never one that is `outcome.untouchable`; otherwise a free name
    // "<album> (2).log" is taken. With `outcome.playlist`, a playlist of those files too, in
    // the disc's order, in each folder that holds some (see writePlaylists). The log's path,
    // or empty with *error.
    QString finish(const QString& folder, const DiscMetadata& metadata, bool replace,
                   const RipOutcome& outcome, QString* error);
    // What finish() wrote, for tests: the log's record.
    const RipLogDisc& record() const { return m_disc; }

private:
    AudioEngine& m_engine;
    std::uint32_t m_drive = 0;
    bool m_asked = false;  // the database was asked
    RipLogDisc m_disc;
    std::unique_ptr<AccurateRipFetch> m_fetch;
    std::unique_ptr<BackgroundChecksums> m_sums;  // made at the first track
    bool m_trackOpen = false;
    int m_hiddenSectors = -1;  // the hidden track's length, once it is ripped
    std::vector<RipLogTrack> m_tracks;
    std::set<std::int32_t> m_deemphasised;  // the tracks written de-emphasised
    // Each track's reads' sums, by m_tracks' order: the last is the read its file holds.
    std::vector<std::vector<std::size_t>> m_tickets;
    // The earlier reads of the track under way (a test read, reads replaced by a read again).
    std::int32_t m_earlierOf = -1;
    std::vector<std::size_t> m_earlier;
    bool m_earlierTested = false;
    // The database's answer, for the job's thread, which cannot serve the fetch's events.
    struct Answer;
    std::shared_ptr<Answer> m_answer;
    int m_timeoutMs = 0;
    // The disc's pregaps and kind, asked once at the first track on the job's thread.
    void takeLayout();
    bool m_layoutAsked = false;
    std::mutex m_layoutMutex;  // a job let go may still be asking while finish() runs
    std::optional<DiscLayout> m_layout;
};

// The disc's details as the rip knows them now: from its CD-TEXT.
DiscMetadata DiscMetadataOfDrive(AudioEngine& engine, std::uint32_t drive);

// A read-only window showing a rip log; the completion box's "Show log".
class RipLogWindow : public QDialog {
    Q_OBJECT
public:
    explicit RipLogWindow(const QString& path, QWidget* parent = nullptr);
    QString text() const;
    // What the window says of the log's checksum: whether the log is as the rip wrote it.
    QString checksumText() const;

private:
    QPlainTextEdit* m_text;
    QLabel* m_checksum;
};

}  // namespace velmora
