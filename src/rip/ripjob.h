#pragma once

// The rip job: reads the ticked tracks one after another and has the writers of the chosen
// format make their files, on a thread of its own, so no drive read ever holds up the window.
// The rip window (FrmRipp) is its view: it asks what must be asked before anything is written,
// starts the job, shows what the job reports, asks the job's questions in its boxes and sends
// Stop.
//
// Threads. `run()` runs on the job's thread and calls the writers there. Everything the job
// tells the window goes by signals, which reach the window's thread queued. The writers'
// message boxes are shown on the window's thread (QtMessageBoxes hands them over) while the
// job waits for the answer. Between two reads the job lets the window catch up at the first
// reads of every track and then at least every kCatchUpMs: a Stop pressed before such a read
// ended is heard before the next one starts, and the window never falls far behind. The
// window's thread never waits for the job.

#include <QObject>
#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "deemphasis.h"
#include "encoders.h"
#include "enginetypes.h"
#include "frmripp.h"
#include "riprequest.h"

class QWidget;

namespace velmora {

class AudioEngine;
class RipFolder;
class RipProof;
struct FrmMainContext;

// One ticked track, as the window settled it before the job starts.
struct RipJobTrack {
    std::int32_t track = 0;
    QString file;  // the track's file; empty when the format writes none
    // The file already there is kept: on the user's word, or because a listed disc image
    // reads it.
    bool leftOut = false;
    bool replace = false;  // the file already there may be replaced
};

// The files the listed drives' disc images read (their CUE sheets and the data files these
// name), which no rip may write: a rip of an image into the folder its files are in would
// otherwise replace what it reads. A file that exists is known by its device and inode (a
// hard link, or a path through a linked folder, is the same file), one that does not by its
// path.
class DiscImageFiles {
public:
    DiscImageFiles() = default;
    explicit DiscImageFiles(const std::vector<QString>& files);
    // Those of every drive the engine lists, as they are now.
    static DiscImageFiles ofEngine(AudioEngine& engine);

    // Whether `path` is one of them.
    bool holds(const QString& path) const;

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_ids;  // device, inode
    std::set<QString> m_paths;                                // clean absolute paths
};

// The folders of a rip: the output folder, opened once when the rip starts (RipFolder), so
// that every file of the rip is made relative to the folder opened then and a folder renamed
// or swapped for a link during the rip redirects nothing; and the folders the rip made for
// its files (the output folder, those of a file-name pattern), so that those still empty at
// its end go again: only folders this rip made, and only while they are empty. Shared by the
// window and the job (a job let go outlives its window, and keeps the folder open until it
// ends); safe from either thread. What is left empty goes at the latest when the last holder
// lets it go.
class RipFolders {
public:
    RipFolders() = default;
    ~RipFolders();
    RipFolders(const RipFolders&) = delete;
    RipFolders& operator=(const RipFolders&) = delete;

    // Makes `folder` and the folders above it that are missing, noting each one this call
    // made; false with the reason in words in *reason. Inside the folder opened, each is made
    // relative to it, and a link met on the way is refused.
    bool make(const QString& folder, QString* reason);
    // Opens the rip's folder, which must be there (make() it first): from now on every file
    // under it is made relative to the folder opened now. False with *reason.
    bool open(const QString& folder, QString* reason);
    // Removes this program's hidden leftovers of an earlier rip (one killed mid-track) from
    // `folder`, once a rip: before its first file there.
    void clearLeftovers(const QString& folder);
    // Whether a new file can be made in `folder` (which must be there), tried once a rip by
    // making and removing a hidden file of this program's own: a folder the system will not
    // write into (a read-only mount, /proc) fails every track alike, so the rip asks once.
    // False with the reason in words, naming the folder, in *reason.
    bool writable(const QString& folder, QString* reason);
    // Removes the folders noted that are empty now, the deepest first.
    void removeEmpty();

private:
    bool makeInside(const QString& folder, QString* reason);

    std::mutex m_mutex;
    std::shared_ptr<RipFolder> m_opened;
    std::vector<QString> m_made;         // in the order made: a parent before its children
    std::set<QString> m_cleared;         // folders whose leftovers went
    std::map<QString, QString> m_tried;  // folders tried for writing: empty, or why not
};

// How a rip's reads go on between them, on a thread that is not the window's: the rip job's,
// or that of a writer called on its own (WriteTrack runs it on a thread of its own then, while
// the window's thread waits in an event loop). The window's thread never reads a track.
class ReadPace {
public:
    virtual ~ReadPace() = default;
    // After a read: whether to go on.
    virtual bool betweenReads() = 0;
    // Lets the window take everything sent to it so far (a Stop click) before the next read.
    virtual void catchUp() = 0;

    // The pace of the calling thread's reads; null where none is set.
    static ReadPace* onThisThread();
    // Sets the calling thread's pace for as long as it lives.
    class Scope {
    public:
        explicit Scope(ReadPace* pace);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ReadPace* m_was;
    };
};

// Waits until the window's thread has taken everything posted to it before (a call queued
// behind it), or until `giveUp` says the wait is pointless.
void CatchUpWithWindow(const std::function<bool()>& giveUp = nullptr);

class RipJob : public QObject, public ReadPace {
    Q_OBJECT

public:
    using Track = RipJobTrack;

    // How long the job reads at most before the window catches up with it.
    static constexpr int kCatchUpMs = 50;
    // The first reads of a track after each of which the window catches up.
    static constexpr int kCatchUpReads = 8;

    RipJob(FrmMainContext& context, RipWriters writers, RipRequest request, QString folder,
           std::vector<Track> tracks, bool background, std::shared_ptr<RipProof> proof,
           std::shared_ptr<RipFolders> folders = nullptr);
    ~RipJob() override;

    // The job whose thread this is; null on any other thread.
    static RipJob* onThisThread();
    // Jobs whose thread is still at work, those let go by their window included.
    static int running();

    // How sure the job makes of its reads, before run(). `testAndCopy`: every track is read
    // twice, a test read summed only and then the copy written, and the two compared.
    // `reReads`: a track whose reads disagree, or that the AccurateRip database knows and
    // does not match, is read again (and written again) up to that many times until a read
    // agrees with an earlier one and matches; the file holds the last read. 0: never again.
    // Both need the rip's proof (its checksums).
    void setSecureReads(bool testAndCopy, int reReads) {
        m_testAndCopy = testAndCopy;
        m_reReads = std::max(0, reReads);
    }

    // The whole job, on the job's thread; `finished` says it is over.
    void run();

    // Between two reads of a track, on the job's thread: reports the track's progress, lets
    // the window catch up when due, waits while the window asks whether to stop, and says
    // whether to go on.
    bool betweenReads() override;
    // Waits until the window has taken everything sent to it so far.
    void catchUp() override;

    // From the window: stop the rip (the track being read is cut, the encoders end at once).
    void requestStop();
    // From the window: hold the job at its next read while the user is asked something.
    void setHeld(bool held);
    // From the window: it no longer waits for this job (a read that never returns); the job
    // goes on alone to its end and tells nothing more.
    void abandon();
    // Let go by its window: what its reads still bring goes nowhere.
    bool abandoned() const { return m_abandoned.load(); }

    // On the job's thread: a read of the track under way failed with the engine's `error`.
    // The disc gone from the drive ends the rip (the writer hears it as a Stop; the window
    // then says what happened).
    void readFailed(int error);

    // Once `finished` has come (the job's thread has ended): the tracks completed and their
    // files.
    int ripped() const;
    std::vector<QString> written() const;
    // The tracks completed that hold sectors the drive could not read.
    int tracksWithUnreadableSectors() const;
    // The tracks completed whose file holds a read that agrees with no other (tested, and read
    // again as often as allowed).
    int tracksReadDifferently() const;
    // The track being read when the disc left the drive (the hidden track's is -1);
    // kDiscStayed when it stayed.
    static constexpr int kDiscStayed = std::numeric_limits<int>::min();
    int discLeftDuring() const;

    // On the job's thread, for RipStream: whether the track under way is de-emphasised on its
    // way to the file ("Undo pre-emphasis" and a track the disc marks so), and that filter,
    // run over each read after the checksums have taken it, so the log's checksums and the
    // database's verdict stay those of the disc's audio.
    bool undoesPreEmphasis() const { return m_undoing; }
    void deemphasise(char* pcm, qsizetype bytes) { m_deemphasis.process(pcm, bytes); }
    // The outside encoders (MP3, Ogg) are fed by the engine inside its reads: the engine runs
    // the filter over what it feeds them (channelSetEncoderFilter), and the read handed on
    // stays as it is, so the filter must not run over it a second time.
    bool filtersInTheEncoderFeed() const;
    // Whether the request and the disc make track `track` (0-based) de-emphasised in its file.
    bool undoesPreEmphasisOf(std::int32_t track) const;

signals:
    void trackStarting(int track);
    void trackProgress(int percent);
    // A ticked track is over: read (`read`), or left out or failed before its read.
    void trackOver(int track, bool read);
    // A track's encoder goes on in the background with `outfile`.
    void encoderQueued(const QString& outfile);
    // A background encoder has finished (`stopped`: cut off by a Stop).
    void encoderCollected(const QString& outfile, bool stopped);
    // The job waits for encoders still at work.
    void waiting();
    void finished();

private:
    bool ripTrack(const Track& track, PendingEncode* pending);
    // A test read of `track`: read to its end into its checksums only. Whether it was.
    bool testRead(std::int32_t track);
    // Whether the read just ended stands: it agrees with an earlier read (when tested) and
    // the database, when it knows the disc, matches it. Marks the track when the read kept
    // agrees with no earlier one and no more reads are allowed (`last`).
    bool readStands(std::int32_t track, bool last);
    void dropRead(PendingEncode& pending);
    QString trackFileOf(std::int32_t track) const;
    int collectEncoders(std::size_t keep);
    void endEncoders();
    bool tagsFiles() const;
    bool tagFile(const QString& path, int number);
    // What the tags say of track `number`'s (1-based) file: pre-emphasis when the disc marks
    // the track so and the file holds it as it is.
    TrackFlags flagsOf(int number) const;
    int trackNumberOf(const QString& path) const;

    FrmMainContext& m_context;
    RipWriters m_writers;
    RipRequest m_request;
    QString m_folder;
    std::vector<Track> m_tracks;
    bool m_background;
    std::shared_ptr<RipProof> m_proof;
    std::shared_ptr<RipFolders> m_folders;
    bool m_testAndCopy = false;
    int m_reReads = 0;
    std::vector<TocEntry> m_toc;  // read once, when the job starts
    bool m_undoing = false;       // the track under way is de-emphasised
    Deemphasis m_deemphasis;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abandoned{false};
    std::vector<PendingEncode> m_pending;  // the job's thread only
    std::set<QString> m_refused;           // folders that took no file, told once

    // The window's hold while it asks whether to stop.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;

    // Reads of the track under way, and when the window last caught up (steady ms).
    int m_reads = 0;
    std::int64_t m_lastCatchUp = 0;
    int m_percent = -1;
    ReadReport m_read;  // what the track under way met so far
    std::atomic<int> m_discLeftDuring{kDiscStayed};
    std::int32_t m_track = -1;

    mutable std::mutex m_resultMutex;
    int m_ripped = 0;
    std::vector<QString> m_written;
    std::vector<QString> m_unreadable;  // files holding sectors the drive could not read
    std::vector<QString> m_differ;      // files whose read agrees with no other read
};

// The writers run on the job's thread as well as on the window's (called on their own): these
// do what they did on the window's thread from either.

// Enables or disables a window from any thread (from another one, once its thread gets to it).
void SetWindowEnabled(QWidget* window, bool enabled);
// A native window's id for the engine, without making one from another thread.
std::uintptr_t WindowIdForEngine(QWidget* window);
// Waits a little while the windows go on: on the window's thread in an event loop of its own,
// elsewhere by sleeping.
void WaitBriefly(int ms);
// After a failed read: lets the window catch up, so a Stop pressed meanwhile is heard and the
// failure of a track the user stopped is not reported.
void HearStopAfterFailedRead();

}  // namespace velmora
