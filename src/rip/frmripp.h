#pragma once

// The rip window: every ticked row of the track list becomes one file in the output folder,
// in the chosen format, one track after another, while this small modal window shows which
// track and how far, and offers Stop. The tracks are read and written by the rip job
// (ripjob.h) on a thread of its own; the window is its view, and never waits on a drive.

#include <QDialog>

#include <QElapsedTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

#include "discmetadata.h"
#include "encoders.h"
#include "riprequest.h"
#include "tagwriter.h"
#include "timeleft.h"
#include "trackencoder.h"

namespace velmora {

class BoxCloser;
class DesktopNotifier;
class RipFolders;
class RipJob;
struct RipJobTrack;
class RipProof;
struct FrmMainContext;
struct ProgramPaths;

// The writers the job calls, with what the rip's request asks of each; each returns whether
// its whole track was written. The job names every file (`path`, `outfile`): the output
// folder and the "File names" pattern. Tests put recorders in their place. They run on the
// rip job's thread: a writer that touches the window does so on the window's thread.
struct RipWriters {
    std::function<bool(const QString& path, std::int32_t lTrack)> wav;
    std::function<bool(const QString& path, std::int32_t lTrack, std::int32_t lngBitrate,
                       const std::vector<WmaTag>& tags)>
        wma;
    // With `pending` non-null the converter may leave its encoder to finish in the
    // background and describe it there; the job then asks encodeDone and finishEncode.
    std::function<bool(const QString& origfile, const QString& toencoder, const QString& bitrate,
                       const QString& outfile, bool iscd, PendingEncode* pending)>
        converter;
    // FLAC and Opus, encoded in the program into `path` (the track's file); `pending` as for
    // the converter.
    std::function<bool(const QString& path, std::int32_t lTrack,
                       const TrackEncoderSettings& settings, PendingEncode* pending)>
        codec;
    std::function<bool(const PendingEncode& pending)> encodeDone;
    std::function<bool(const PendingEncode& pending)> finishEncode;
    // Tags a complete file with track `number` of `disc` and what the disc's table of contents
    // says of the file's audio (writeTags); false with the reason in *error. Empty: files are
    // left untagged.
    std::function<bool(const QString& path, const DiscMetadata& disc, int number,
                       const TrackFlags& flags, QString* error)>
        tags;

    // The program's own writers; an engine error met while converting goes to the paths'
    // error log.
    static RipWriters real(FrmMainContext& context, const ProgramPaths& paths);
};

class FrmRipp : public QDialog {
    Q_OBJECT

public:
    FrmRipp(FrmMainContext& context, RipWriters writers, QWidget* owner);
    ~FrmRipp() override;

    // Before the window shows: marks the rip as running, reads the rip's request from the
    // main window's controls (the job goes by it to the end), names the folder (where it is,
    // as an absolute path), and starts the one-second timer that starts the job. Nothing is
    // made yet.
    void Form_Load();
    // The timer: once only, runs the job.
    void tmrRipp_Timer();
    // The whole rip; closes the window at the end. Before anything is written it leaves out
    // the tracks whose files a listed disc image reads, told once, and asks once whether to
    // replace the other files of the rip already in the folder (Yes replaces them, No leaves
    // those tracks out, Cancel starts nothing). Then it makes the folder when a track is to be
    // written there; one that could not be made is told once and starts nothing. The job
    // runs while the window serves everything (this returns once the job is over, or let
    // go): a track whose file's name is taken by a link, a FIFO, a device or a folder is not
    // ripped, and a box says so. Last, the log, the CUE sheet and the completion box; the
    // folders the rip made and left empty go.
    void RipSelectedTracks();
    // Asks whether to cancel (the job waits meanwhile), and on Yes stops the rip and ends its
    // encoders at once; a read that does not come back is let go two seconds later. The
    // question still up when the rip ends is closed (its answer no longer matters); one up
    // when the rip is due to start holds the start until it is answered.
    void cmdStop_Click();
    // Stops the rip and ends its encoders at once, without asking and without any box, for a
    // program that is closing.
    void stopForClose();

    // Whether an MP3, Ogg, FLAC or Opus track's encoder may finish in the background while the next
    // track is read (on by default); off, each track's file is complete before the next
    // track starts.
    void setEncodersInBackground(bool on) { m_background = on; }

    // The AccurateRip database the rip asks, and how long it waits for it at the end (the
    // program passes the setting); an empty address asks none, and the log says so.
    void setAccurateRip(const QUrl& server, int timeoutMs) {
        m_arServer = server;
        m_arTimeoutMs = timeoutMs;
    }
    // What the disc and its tracks are called in the log and the CUE sheet; without it, from
    // the disc's CD-TEXT when the rip starts.
    void setDiscMetadata(DiscMetadata metadata) { m_metadata = std::move(metadata); }
    // Whether the rip takes its checksums and writes its log and CUE sheet (on by default);
    // the benchmark measures the rip without them.
    void setProofOfRip(bool on) { m_proofOn = on; }
    // Where the end of a rip is told when the user is not looking at the program: `inFront`
    // says whether one of its windows is the active one (by default, whether the application
    // has an active window). No notifier: nothing is told.
    void setNotifier(DesktopNotifier* notifier, std::function<bool()> inFront = nullptr);
    // The log the last rip wrote beside its files; empty when it wrote none.
    QString logPath() const { return m_logPath; }
    // The file disc track `track` becomes, as named when the job started; empty when the
    // request writes none (no format, or WMA without a rate) or the track was not ticked then.
    QString trackFile(std::int32_t track) const;

    bool RipCancelled = false;

    QLabel* lblRip;
    QProgressBar* prgRipper;
    QLabel* lblRippingPath;
    QPushButton* cmdStop;
    // The whole rip: "Track x of y - Title" (among the ticked tracks), how much of all their
    // audio is done (all of it only once every file is in place), and the time left once it
    // can be told; "Stopped" after a Stop.
    QLabel* lblTrackCount;
    QProgressBar* prgOverall;
    QLabel* lblTimeLeft;
    QTimer* tmrRipp;

protected:
    // Only the job closes the window; Escape and the window manager's close are refused.
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows the rip's log in a window of its own, over the completion box.
    void showLog();
    // The extension of the requested format's files; empty when it writes none.
    QString trackExtension() const;
    // Names the files of the ticked tracks, all at once, so two tracks of the same title get
    // names of their own.
    void nameTrackFiles();
    // Stops the job: the track being read is cut, its reads cancelled, every encoder ended;
    // a job whose read has not returned two seconds later is let go.
    void stopJob();
    // Runs the job over `tracks` on its thread while the window goes on; the tracks ripped.
    int runJob(std::vector<RipJobTrack> tracks);
    // The job is over, or let go: the window's wait ends.
    void jobEnded();
    // The rip's ticked tracks and their lengths, before the first is read.
    void beginProgress(const std::vector<std::int32_t>& ticked);
    // The track-count label, the overall bar and the time left, from the per-track bar and
    // the tracks done; called whenever the per-track bar moves, and while the job waits.
    void showProgress();
    // A ticked track is over: read (`read`), or left out or failed before its read.
    void trackOver(std::int32_t track, bool read);
    // The folder that holds this rip's files: theirs when they all share one, else the rip's.
    QString filesFolder() const;
    // Tells the desktop the rip has ended when the user is elsewhere: `summary` and `body`.
    void notifyEnd(const QString& summary, const QString& body);
    // The title of disc track `track` (0-based) as the rip names it; empty when none is known.
    QString trackTitle(std::int32_t track) const;
    // Closes the Stop question if it is still up: the rip it would stop is over.
    void closeStopQuestion();

    FrmMainContext& m_context;
    RipWriters m_writers;
    RipRequest m_request;
    QString m_folder;
    QString m_folderProblem;  // why the folder could not be made; empty when it is there
    std::map<std::int32_t, QString> m_trackFiles;  // by disc track, named when the job starts
    bool m_quiet = false;
    // The Stop question while it is up, and whether the rip's start waits for its answer.
    std::shared_ptr<BoxCloser> m_stopQuestion;
    bool m_startAfterQuestion = false;
    bool m_showsStopped = false;  // the overall view says "Stopped" and moves no more
    bool m_done = false;
    bool m_background = true;
    // Shared with the job, which may outlive the window when it is let go.
    std::shared_ptr<RipProof> m_proof;
    std::shared_ptr<RipFolders> m_folders;  // the folders this rip made, while it runs
    // The job under way; its thread holds it too, so a job let go outlives the window.
    std::shared_ptr<RipJob> m_job;
    QEventLoop* m_jobWait = nullptr;  // the window's wait for the job, while it runs
    bool m_jobOver = false;
    bool m_jobAbandoned = false;
    std::size_t m_pendingEncoders = 0;  // background encoders still at work
    int m_differentTracks = 0;          // tracks ripped whose reads all differed
    int m_unreadableTracks = 0;         // tracks ripped that hold sectors the drive could not read
    // The track being read when the disc left; RipJob::kDiscStayed: it stayed.
    int m_discLeftDuring = std::numeric_limits<int>::min();
    QUrl m_arServer;
    int m_arTimeoutMs = 15000;
    std::optional<DiscMetadata> m_metadata;
    QString m_logPath;
    bool m_proofOn = true;
    DesktopNotifier* m_notifier = nullptr;
    std::function<bool()> m_inFront;
    std::vector<QString> m_written;  // the files this rip completed

    // Progress of the whole rip, in sectors of the ticked tracks.
    std::vector<std::int32_t> m_ticked;
    std::map<std::int32_t, std::int64_t> m_sectors;
    std::int64_t m_totalSectors = 0;
    std::int64_t m_overSectors = 0;     // of the tracks over, read or not
    std::int64_t m_skippedSectors = 0;  // of the tracks over without being read
    std::size_t m_tracksOver = 0;       // ticked tracks over, read or not
    std::int32_t m_current = -1;        // the track being read; -1 for none
    bool m_barLive = false;             // the per-track bar has moved for m_current
    QElapsedTimer m_clock;              // from the first track's start
    TimeLeftEstimate m_estimate;
    // When each background encoder's track finished reading (seconds on m_clock), and how
    // long the last encoder to finish went on after its read: how far the files trail.
    std::map<QString, double> m_readEnded;
    std::optional<double> m_trail;
    double m_lastReadEnd = 0.0;
};

// Sets StopRequested, which the writer running sees after its current buffer.
void StopRipping(FrmMainContext& context);

}  // namespace velmora
