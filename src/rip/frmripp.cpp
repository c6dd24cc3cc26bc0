#include "frmripp.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <set>

#include "audioengine.h"
#include "backgroundencode.h"
#include "codecwriter.h"
#include "desktopnotifier.h"
#include "encoders.h"
#include "errorreports.h"
#include "filenames.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "mainstate.h"
#include "messageboxes.h"
#include "outputfile.h"
#include "programpaths.h"
#include "ripjob.h"
#include "ripproof.h"
#include "tagwriter.h"
#include "tracklist.h"
#include "wavwriter.h"

namespace velmora {

namespace {

// How long a read may go on after Stop before it is cancelled, and before the window lets the
// job go.
constexpr int kCancelReadsAfterMs = 500;
constexpr int kAbandonAfterMs = 2000;

// The window's design is in twips, 15 to a pixel.
constexpr int px(int twips) {
    return twips / 15;
}

// The overall bar counts in tenths of a percent, so it moves within a short track too.
constexpr int kOverallSteps = 1000;

// A label's text is also what a screen reader says of it.
void setLabel(QLabel* label, const QString& text) {
    if (label->text() == text)
        return;
    label->setText(text);
    label->setAccessibleName(text);
}

// What the desktop is told of a rip that made files.
QString rippedNote(int ripped, const QString& folder) {
    return ripped == 1 ? QStringLiteral("1 track ripped to %1").arg(folder)
                       : QStringLiteral("%1 tracks ripped to %2").arg(ripped).arg(folder);
}

}  // namespace

RipWriters RipWriters::real(FrmMainContext& context, const ProgramPaths& paths) {
    RipWriters writers;
    writers.wav = [&context](const QString& path, std::int32_t track) {
        return ExtractAudioTrackToWav(context, path, track);
    };
    writers.wma = [&context](const QString& path, std::int32_t track, std::int32_t bitrate,
                             const std::vector<WmaTag>& tags) {
        return ExtractAudioTrackToWMA(context, path, track, bitrate, tags);
    };
    writers.converter = [&context, errorLog = paths.errorLog](
                            const QString& origfile, const QString& toencoder,
                            const QString& bitrate, const QString& outfile, bool iscd,
                            PendingEncode* pending) {
        return Converter(context, origfile, toencoder, bitrate, outfile, iscd, errorLog, pending);
    };
    writers.codec = [&context](const QString& path, std::int32_t track,
                               const TrackEncoderSettings& settings, PendingEncode* pending) {
        return ExtractAudioTrackToCodec(context, path, track, settings, pending);
    };
    writers.encodeDone = [&context](const PendingEncode& pending) {
        return pending.codec ? CodecEncodeDone(pending) : EncodeDone(context, pending);
    };
    writers.finishEncode = [&context](const PendingEncode& pending) {
        return pending.codec ? FinishCodecEncode(context, pending) : FinishEncode(context, pending);
    };
    writers.tags = [](const QString& path, const DiscMetadata& disc, int number,
                      const TrackFlags& flags,
                      QString* error) { return writeTags(path, disc, number, flags, error); };
    return writers;
}

// The window is not a child of its owner: the writers disable the main window while they
// run, and a child would be disabled with it, Stop included. It stays over its owner as a
// transient window and is centred on it.
FrmRipp::FrmRipp(FrmMainContext& context, RipWriters writers, QWidget* owner)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_context(context),
      m_writers(std::move(writers)) {
    setObjectName(QStringLiteral("frmRipp"));
    setWindowTitle(QStringLiteral("Ripping In Progress..."));
    setFixedSize(px(6150), px(3015));
    setModal(true);

    lblRip = new QLabel(QStringLiteral("Ripping Track Number:"), this);
    lblRip->setObjectName(QStringLiteral("lblRip"));
    lblRip->setGeometry(px(225), px(150), px(2550), px(225));
    prgRipper = new QProgressBar(this);
    prgRipper->setObjectName(QStringLiteral("prgRipper"));
    prgRipper->setRange(0, 100);
    prgRipper->setValue(0);
    prgRipper->setGeometry(px(90), px(630), px(5970), px(360));
    lblRippingPath = new QLabel(this);
    lblRippingPath->setObjectName(QStringLiteral("lblRippingPath"));
    lblRippingPath->setWordWrap(true);
    lblRippingPath->setTextFormat(Qt::PlainText);
    lblRippingPath->setGeometry(px(150), px(1110), px(5910), px(480));
    // The whole rip, beneath the track's own label, bar and path, with Stop below it all.
    lblTrackCount = new QLabel(this);
    lblTrackCount->setObjectName(QStringLiteral("lblTrackCount"));
    lblTrackCount->setTextFormat(Qt::PlainText);
    lblTrackCount->setAccessibleName(QStringLiteral("Track count"));
    // Wide enough for the count and a title of some length; the time left needs less.
    lblTrackCount->setGeometry(px(225), px(1710), px(3450), px(225));
    lblTimeLeft = new QLabel(this);
    lblTimeLeft->setObjectName(QStringLiteral("lblTimeLeft"));
    lblTimeLeft->setTextFormat(Qt::PlainText);
    lblTimeLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblTimeLeft->setAccessibleName(QStringLiteral("Time left"));
    lblTimeLeft->setGeometry(px(3750), px(1710), px(2175), px(225));
    prgOverall = new QProgressBar(this);
    prgOverall->setObjectName(QStringLiteral("prgOverall"));
    prgOverall->setAccessibleName(QStringLiteral("Overall progress"));
    prgOverall->setRange(0, kOverallSteps);
    prgOverall->setValue(0);
    prgOverall->setGeometry(px(90), px(2010), px(5970), px(360));
    cmdStop = new QPushButton(QStringLiteral("&Stop"), this);
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    cmdStop->setGeometry(px(2340), px(2520), px(1335), px(405));
    connect(cmdStop, &QPushButton::clicked, this, &FrmRipp::cmdStop_Click);
    // The overall view moves with the track's bar, on the tick that moves it.
    connect(prgRipper, &QProgressBar::valueChanged, this, [this] {
        m_barLive = true;
        showProgress();
    });
    // In the main window's colours: its panels carry the skin.
    if (m_context.ui.frMain != nullptr)
        setStyleSheet(m_context.ui.frMain->styleSheet());

    setWindowModality(Qt::ApplicationModal);
    if (owner != nullptr) {
        winId();  // makes the native window, so it can be tied to its owner
        if (QWindow* ownerWindow = owner->window()->windowHandle())
            windowHandle()->setTransientParent(ownerWindow);
        move(owner->window()->geometry().center() - rect().center());
    }

    tmrRipp = new QTimer(this);
    tmrRipp->setObjectName(QStringLiteral("tmrRipp"));
    tmrRipp->setInterval(1000);
    connect(tmrRipp, &QTimer::timeout, this, &FrmRipp::tmrRipp_Timer);
}

FrmRipp::~FrmRipp() {
    m_proof.reset();
    // The tick must not reach for a bar that is gone.
    if (m_context.state.prgRipper == prgRipper)
        m_context.state.prgRipper = nullptr;
}

void FrmRipp::Form_Load() {
    RipCancelled = false;
    m_showsStopped = false;
    m_startAfterQuestion = false;
    cmdStop->setEnabled(true);
    m_context.state.RipInProgress = true;
    m_context.state.prgRipper = prgRipper;
    m_request = ReadRipRequest(m_context.ui, m_context.state);
    // Named where it really is: a folder text that is not an absolute path is taken in the
    // home folder, and the window and the completion message say so.
    m_folder = OutputFolder(m_request.folder);
    m_context.state.EmptyEncoderOutput.clear();
    m_context.state.MissingEncoders.clear();
    lblRippingPath->setText(QStringLiteral("Ripping Path:") + m_folder);
    setLabel(lblTimeLeft, QStringLiteral("Time left: estimating\u2026"));
    // The folder is made only once the questions are answered and a track is to be written:
    // a rip that writes nothing leaves no new folder behind.
    m_folderProblem.clear();
    // The database is asked while the disc is read, so the answer is there by the end.
    m_logPath.clear();
    m_proof.reset();
    if (m_proofOn) {
        // Deleted on the window's thread, where its database fetch lives, whichever of the
        // window and the job lets it go last.
        m_proof = std::shared_ptr<RipProof>(new RipProof(m_context.engine), [](RipProof* proof) {
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr || QThread::currentThread() == app->thread())
                delete proof;
            else
                QMetaObject::invokeMethod(
                    app, [proof] { delete proof; }, Qt::QueuedConnection);
        });
        m_proof->begin(m_context.state.CurrentDrive, m_context.ui.spnReadOffset->value(),
                       m_arServer, m_arTimeoutMs);
        // The log and the sheet call the disc what its files are named and tagged after: the
        // Disc panel's details; the disc's own CD-TEXT when the window has none for it.
        if (!m_metadata) {
            const DiscMetadata& disc = m_request.disc;
            m_metadata = disc.discId.isEmpty() && disc.album.isEmpty() && disc.tracks.empty()
                             ? DiscMetadataOfDrive(m_context.engine, m_context.state.CurrentDrive)
                             : disc;
        }
    }
    tmrRipp->start();
}

void FrmRipp::tmrRipp_Timer() {
    tmrRipp->stop();
    // Not under the Stop question: the rip would run inside it, and its answer would reach
    // the rip only once the rip was over.
    if (m_stopQuestion) {
        m_startAfterQuestion = true;
        return;
    }
    RipSelectedTracks();
}

void FrmRipp::RipSelectedTracks() {
    QTreeWidget& list = *m_context.ui.lsTracks;
    const int rows = list.topLevelItemCount();

    // Before anything is written: the files of this rip already in the folder are replaced
    // only on the user's word, asked once for all of them. A rip that starts nothing (Cancel,
    // or no folder to write into) has nothing to report.
    bool start = !RipCancelled;
    bool report = true;
    std::set<std::int32_t> leftOut;  // tracks whose files are kept
    std::set<std::int32_t> replaced;
    if (start)
        nameTrackFiles();
    if (start) {
        // A file a listed disc image reads is never written, not even on the user's word: a
        // rip of an image into the folder its files are in would empty what it reads. Those
        // tracks are told once and left out; the others go on.
        const DiscImageFiles images = DiscImageFiles::ofEngine(m_context.engine);
        std::vector<std::int32_t> ownFiles;
        for (int row = 0; row < rows; ++row) {
            const QTreeWidgetItem* item = list.topLevelItem(row);
            if (item == nullptr || item->checkState(0) != Qt::Checked)
                continue;
            if (images.holds(trackFile(TrackOfRow(item))))
                ownFiles.push_back(TrackOfRow(item));
        }
        if (!ownFiles.empty()) {
            const QString text = QStringLiteral(
                                     "%1 of the files this rip makes are the disc image's own "
                                     "files in %2; they are left as they are.")
                                     .arg(QString::number(ownFiles.size()), m_folder);
            m_context.boxes.show({text, kApplicationTitle, BoxIcon::Information, BoxButtons::Ok});
            leftOut.insert(ownFiles.begin(), ownFiles.end());
        }
        std::vector<std::int32_t> there;
        for (int row = 0; row < rows; ++row) {
            const QTreeWidgetItem* item = list.topLevelItem(row);
            if (item == nullptr || item->checkState(0) != Qt::Checked)
                continue;
            const QString file = trackFile(TrackOfRow(item));
            if (!file.isEmpty() && leftOut.count(TrackOfRow(item)) == 0 &&
                pathKind(file) == PathKind::File)
                there.push_back(TrackOfRow(item));
        }
        if (!there.empty()) {
            // What No does is said beneath: the rip goes on without those tracks.
            const QString text =
                there.size() == 1
                    ? QStringLiteral("1 of the files this rip makes is already in %1. Replace it?")
                              .arg(m_folder) +
                          QStringLiteral("\nNo keeps that file and rips only the others.")
                    : QStringLiteral(
                          "%1 of the files this rip makes are already in %2. Replace "
                          "them?")
                              .arg(there.size())
                              .arg(m_folder) +
                          QStringLiteral("\nNo keeps those files and rips only the others.");
            switch (m_context.boxes.show({text, QStringLiteral("Replace Files?"), BoxIcon::Question,
                                          BoxButtons::YesNoCancel})) {
                case BoxAnswer::Yes:
                    replaced.insert(there.begin(), there.end());
                    break;
                case BoxAnswer::No:
                    leftOut.insert(there.begin(), there.end());
                    break;
                default:
                    start = report = false;
                    break;
            }
        }
    }

    int tickedCount = 0;
    for (int row = 0; row < rows; ++row) {
        const QTreeWidgetItem* item = list.topLevelItem(row);
        if (item != nullptr && item->checkState(0) == Qt::Checked)
            ++tickedCount;
    }
    int ripped = 0;
    m_unreadableTracks = 0;
    m_differentTracks = 0;
    m_discLeftDuring = RipJob::kDiscStayed;
    std::vector<std::int32_t> ticked;
    std::vector<RipJob::Track> tracks;
    bool anyToWrite = false;
    for (int row = 0; start && row < rows; ++row) {
        const QTreeWidgetItem* item = list.topLevelItem(row);
        if (item == nullptr || item->checkState(0) != Qt::Checked)
            continue;
        const std::int32_t track = TrackOfRow(item);
        ticked.push_back(track);
        tracks.push_back(
            {track, trackFile(track), leftOut.count(track) != 0, replaced.count(track) != 0});
        anyToWrite = anyToWrite || (!tracks.back().leftOut && !tracks.back().file.isEmpty());
    }
    // The folders this rip makes; those it leaves empty go again at its end.
    m_folders = std::make_shared<RipFolders>();
    // The folder, with the folders above it, once a file is to be written there, for every
    // format alike, and opened: every file of the rip is made relative to the folder opened
    // now. One that cannot be made or opened is told once, and nothing is ripped.
    // A folder the system takes no file in fails every track alike: told once, here, too.
    if (start && !RipCancelled && anyToWrite &&
        (!m_folders->make(m_folder, &m_folderProblem) ||
         !m_folders->open(m_folder, &m_folderProblem) ||
         !m_folders->writable(m_folder, &m_folderProblem))) {
        m_context.boxes.show({m_folderProblem, kApplicationTitle, BoxIcon::Error, BoxButtons::Ok});
        start = report = false;
    }
    // A Stop answered while the replace question was up ends the rip before it starts.
    if (start && !RipCancelled) {
        beginProgress(ticked);
        ripped = runJob(std::move(tracks));
    }
    // A Stop pressed while the last encoders finished found no track to cut; it must not
    // cut the first track of the next rip.
    m_context.state.StopRequested = false;
    // The job is over: nothing is left to stop, and a Stop question still up is answered by
    // the rip's end.
    cmdStop->setEnabled(false);
    closeStopQuestion();
    const bool stopped = RipCancelled;

    // The log and the CUE sheet of the tracks ripped, beside them; replaced as the rip's
    // files are, on the user's word. A rip that made no file leaves none.
    if (!m_quiet && report && m_proof && ripped > 0 &&
        (!RipCancelled || m_discLeftDuring != RipJob::kDiscStayed)) {
        QString problem;
        RipOutcome outcome;
        outcome.ticked = ticked;
        outcome.written = m_written;
        outcome.playlist = m_context.ui.chkMakePlaylist->isChecked();
        outcome.untouchable = [images = DiscImageFiles::ofEngine(m_context.engine)](
                                  const QString& path) { return images.holds(path); };
        m_logPath = m_proof->finish(m_folder, m_metadata.value_or(DiscMetadata()),
                                    !replaced.empty(), outcome, &problem);
        // Said on standard error only: the rip's own boxes stay as they were, and the
        // completion box then offers no log to show.
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
    }

    if (!m_quiet && report && m_discLeftDuring != RipJob::kDiscStayed) {
        // The disc left the drive mid-track: one box says so, in place of the completion.
        const QString drive = QString::fromUtf8(
            m_context.engine.cdGetDriveDescription(std::uint32_t(m_context.state.CurrentDrive)));
        const QString rippedText = ripped == 1
                                       ? QStringLiteral("1 track was ripped")
                                       : QStringLiteral("%1 tracks were ripped").arg(ripped);
        // The rip ended before its end: not "completed".
        notifyEnd(QStringLiteral("Ripping Stopped"), QStringLiteral("%1 of %2 tracks ripped to %3")
                                                         .arg(ripped)
                                                         .arg(tickedCount)
                                                         .arg(filesFolder()));
        MessageBox gone{QStringLiteral("The disc left %1 while track %2 was being read. %3; "
                                       "track %2 was not finished.")
                            .arg(drive)
                            .arg(m_discLeftDuring + 1)
                            .arg(rippedText),
                        kApplicationTitle, BoxIcon::Warning, BoxButtons::Ok};
        gone.folder = filesFolder();
        if (!m_logPath.isEmpty()) {
            gone.actionText = QStringLiteral("Show log");
            gone.action = [this] { showLog(); };
        }
        m_context.boxes.show(gone);
    } else if (!m_quiet && report) {
        // Only a rip that went to its end and made files is "completed": a stopped one, or one
        // that made nothing, says so, with how many of the ticked tracks were ripped.
        const QString folder = filesFolder();
        QString title = QStringLiteral("Ripping Completed");
        BoxIcon icon = BoxIcon::Information;
        QString text;
        if (stopped) {
            title = QStringLiteral("Ripping Stopped");
            text = (ripped == 1 ? QStringLiteral("Ripping was stopped: %1 of %2 tracks was "
                                                 "ripped to %3.")
                                : QStringLiteral("Ripping was stopped: %1 of %2 tracks were "
                                                 "ripped to %3."))
                       .arg(ripped)
                       .arg(tickedCount)
                       .arg(folder);
            notifyEnd(title, QStringLiteral("%1 of %2 tracks ripped to %3")
                                 .arg(ripped)
                                 .arg(tickedCount)
                                 .arg(folder));
        } else if (ripped == 0) {
            title = QStringLiteral("Nothing Was Ripped");
            icon = BoxIcon::Warning;
            text = QStringLiteral("0 of %1 tracks were ripped to %2.").arg(tickedCount).arg(folder);
            notifyEnd(title,
                      QStringLiteral("0 of %1 tracks ripped to %2").arg(tickedCount).arg(folder));
        } else {
            text =
                QString::number(ripped) + QStringLiteral(" Tracks have been Ripped to ") + folder;
            notifyEnd(title, rippedNote(ripped, folder));
        }
        // Tracks that hold silence where the drive could not read are told beneath.
        if (m_unreadableTracks == 1)
            text += QStringLiteral("\n1 track holds sectors that could not be read: see the log");
        else if (m_unreadableTracks > 1)
            text += QStringLiteral("\n%1 tracks hold sectors that could not be read: see the log")
                        .arg(m_unreadableTracks);
        if (m_differentTracks == 1)
            text += QStringLiteral("\n1 track read differently each time: see the log");
        else if (m_differentTracks > 1)
            text += QStringLiteral("\n%1 tracks read differently each time: see the log")
                        .arg(m_differentTracks);
        MessageBox done{text, title, icon, BoxButtons::Ok};
        // A rip that made nothing may have left no folder to open.
        if (ripped > 0 || QFileInfo(folder).isDir())
            done.folder = folder;
        if (!m_logPath.isEmpty()) {
            done.actionText = QStringLiteral("Show log");
            done.action = [this] { showLog(); };
        }
        m_context.boxes.show(done);
    }
    // Folders made for files that were never written go, and the folder is worked by name
    // again; a job let go may still write into them, and its hold does both once it ends.
    if (!m_jobAbandoned)
        m_folders->removeEmpty();
    m_folders.reset();
    m_context.state.RipInProgress = false;
    m_context.state.prgRipper = nullptr;
    m_done = true;
    accept();
}

int FrmRipp::runJob(std::vector<RipJobTrack> tracks) {
    // Deleted on the window's thread, whichever thread lets it go last.
    m_job = std::shared_ptr<RipJob>(new RipJob(m_context, m_writers, m_request, m_folder,
                                               std::move(tracks), m_background, m_proof, m_folders),
                                    [](RipJob* job) { job->deleteLater(); });
    RipJob* job = m_job.get();
    // How sure of its reads the rip makes: the CD Drive panel's choices.
    job->setSecureReads(m_context.ui.chkTestAndCopy->isChecked(), m_context.ui.spnReReads->value());
    connect(job, &RipJob::trackStarting, this, [this](int track) {
        lblRip->setText(QStringLiteral("Ripping Track Number:") + QString::number(track + 1));
        m_current = track;
        m_barLive = false;  // the bar still shows the track before until it moves
        showProgress();
    });
    connect(job, &RipJob::trackProgress, this, [this](int percent) {
        if (prgRipper->value() != percent)
            prgRipper->setValue(percent);
    });
    connect(job, &RipJob::trackOver, this,
            [this](int track, bool read) { trackOver(track, read); });
    connect(job, &RipJob::encoderQueued, this, [this](const QString& outfile) {
        m_readEnded[outfile] = m_lastReadEnd;
        ++m_pendingEncoders;
        showProgress();
    });
    connect(job, &RipJob::encoderCollected, this, [this](const QString& outfile, bool stopped) {
        if (m_pendingEncoders > 0)
            --m_pendingEncoders;
        // How long this file trailed its read: what the last track's will likely take.
        const auto read = m_readEnded.find(outfile);
        if (read != m_readEnded.end()) {
            if (!stopped)
                m_trail = std::max(0.0, m_clock.elapsed() / 1000.0 - read->second);
            m_readEnded.erase(read);
        }
        showProgress();
    });
    connect(job, &RipJob::waiting, this, [this] { showProgress(); });
    connect(job, &RipJob::finished, this, [this] {
        m_jobOver = true;
        jobEnded();
    });

    m_jobOver = false;
    m_jobAbandoned = false;
    m_pendingEncoders = 0;
    QEventLoop wait;
    m_jobWait = &wait;
    // A Stop answered before the job began is heard at its first look.
    if (RipCancelled)
        job->requestStop();
    // A QThread rather than a bare thread: what the writers start on it (timers, the
    // engine's objects) needs Qt's knowledge of the thread. It deletes itself once done.
    QThread* worker = QThread::create([held = m_job] { held->run(); });
    worker->setObjectName(QStringLiteral("rip job"));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QPointer<QThread> running(worker);
    worker->start();
    // The window serves everything meanwhile: Stop, the tick, the boxes the writers ask for.
    wait.exec();
    m_jobWait = nullptr;
    // A read that does not return: the job goes on alone with its hold on itself, and only
    // the files it completed so far count. Otherwise its thread is all but over.
    if (!(m_jobAbandoned && !m_jobOver) && running)
        running->wait();
    const int ripped = job->ripped();
    m_written = job->written();
    m_unreadableTracks = job->tracksWithUnreadableSectors();
    m_differentTracks = job->tracksReadDifferently();
    m_discLeftDuring = job->discLeftDuring();
    m_job.reset();
    // A disc that left cut the rip short, as a Stop does: the view stays where it was.
    if (m_discLeftDuring != RipJob::kDiscStayed && !m_showsStopped) {
        m_showsStopped = true;
        setLabel(lblTimeLeft, QStringLiteral("Stopped"));
    }
    showProgress();
    return ripped;
}

void FrmRipp::jobEnded() {
    // The window's wait cannot end while the Stop question is up over it.
    closeStopQuestion();
    if (m_jobWait != nullptr)
        m_jobWait->quit();
}

void FrmRipp::stopJob() {
    RipCancelled = true;
    StopRipping(m_context);
    // The overall view stays where the Stop found it.
    m_showsStopped = true;
    setLabel(lblTimeLeft, QStringLiteral("Stopped"));
    // The job hears the Stop before its encoders are killed, so it says nothing of them.
    if (m_job)
        m_job->requestStop();
    m_context.engine.encodeAbort(0);
    if (!m_job)
        return;
    // The job stops at its next read. A read still going on a moment later (a drive retrying
    // a bad sector, a command that does not come back) is cancelled: it ends as soon as the
    // drive's current command returns.
    QTimer::singleShot(kCancelReadsAfterMs, Qt::PreciseTimer, this,
                       [this, job = std::weak_ptr<RipJob>(m_job)] {
                           const std::shared_ptr<RipJob> running = job.lock();
                           if (running && running == m_job && !m_jobOver)
                               m_context.engine.channelCancelReads(m_context.state.CurrentStream);
                       });
    // One that has not returned two seconds after Stop is let go: the window does not wait on
    // a drive.
    QTimer::singleShot(
        kAbandonAfterMs, Qt::PreciseTimer, this, [this, job = std::weak_ptr<RipJob>(m_job)] {
            const std::shared_ptr<RipJob> running = job.lock();
            if (!running || running != m_job || m_jobOver)
                return;
            running->abandon();
            m_jobAbandoned = true;
            // The read keeps the drive's handles; the drive is opened afresh for what comes next.
            m_context.engine.cdReopenDrive(std::uint32_t(m_context.state.CurrentDrive));
            jobEnded();
        });
}

void FrmRipp::setNotifier(DesktopNotifier* notifier, std::function<bool()> inFront) {
    m_notifier = notifier;
    m_inFront = std::move(inFront);
}

void FrmRipp::beginProgress(const std::vector<std::int32_t>& ticked) {
    m_ticked = ticked;
    m_sectors.clear();
    m_totalSectors = m_overSectors = m_skippedSectors = 0;
    m_tracksOver = 0;
    m_current = -1;
    m_barLive = false;
    m_written.clear();
    m_readEnded.clear();
    m_trail.reset();
    m_lastReadEnd = 0.0;
    m_estimate.reset();
    for (std::int32_t track : ticked) {
        // The engine knows no length of the hidden track: its row's is the one listed.
        const std::int64_t length =
            track == kHiddenTrack
                ? HiddenTrackSectors(*m_context.ui.lsTracks)
                : m_context.engine.cdGetTrackLength(std::uint32_t(m_context.state.CurrentDrive),
                                                    std::uint32_t(track)) /
                      kCdSectorBytes;
        // A length the drive cannot tell still takes its place in the count.
        const std::int64_t sectors = std::max<std::int64_t>(1, length);
        m_sectors[track] = sectors;
        m_totalSectors += sectors;
    }
    m_clock.start();
    showProgress();
}

void FrmRipp::trackOver(std::int32_t track, bool read) {
    const auto sectors = m_sectors.find(track);
    if (sectors != m_sectors.end()) {
        ++m_tracksOver;
        m_overSectors += sectors->second;
        if (!read)
            m_skippedSectors += sectors->second;
    }
    if (read)
        m_lastReadEnd = m_clock.elapsed() / 1000.0;
    m_current = -1;
    showProgress();
}

void FrmRipp::showProgress() {
    if (m_ticked.empty() || m_totalSectors <= 0 || m_showsStopped)
        return;
    const auto ordinal = std::find(m_ticked.begin(), m_ticked.end(), m_current);
    if (ordinal != m_ticked.end()) {
        const QString title = trackTitle(m_current);
        const QString count = QStringLiteral("Track %1 of %2")
                                  .arg(ordinal - m_ticked.begin() + 1)
                                  .arg(m_ticked.size()) +
                              (title.isEmpty() ? QString() : QStringLiteral(" - ") + title);
        // A long title is cut short on the window; a screen reader and the tooltip say it all.
        const QString shown =
            lblTrackCount->fontMetrics().elidedText(count, Qt::ElideRight, lblTrackCount->width());
        if (lblTrackCount->text() != shown)
            lblTrackCount->setText(shown);
        lblTrackCount->setAccessibleName(count);
        lblTrackCount->setToolTip(shown == count ? QString() : count);
    }
    // The track being read counts by the per-track bar, once it shows this track.
    double within = 0.0;
    if (ordinal != m_ticked.end() && m_barLive)
        within = double(m_sectors[m_current]) * std::clamp(prgRipper->value(), 0, 100) / 100.0;
    const double done = (double(m_overSectors) + within) / double(m_totalSectors);
    int value = int(std::lround(std::clamp(done, 0.0, 1.0) * kOverallSteps));
    // The whole rip is done only once every track is over and every file is in place: a file
    // an encoder still works on in the background is not there yet.
    if (m_tracksOver < m_ticked.size() || m_pendingEncoders > 0)
        value = std::min(value, kOverallSteps - 1);
    if (prgOverall->value() != value)
        prgOverall->setValue(value);

    // The pace is that of the audio read: tracks left out took no time.
    const double work = double(m_totalSectors - m_skippedSectors);
    const double read = double(m_overSectors - m_skippedSectors) + within;
    const double fraction = work > 0.0 ? read / work : 1.0;
    const double elapsed = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0.0;
    // Encoders left to finish in the background go on after the last read: about as long as
    // the last of them to finish went on after its own (nothing known before one has).
    std::optional<double> after = 0.0;
    if (m_pendingEncoders > 0) {
        if (fraction < 1.0) {
            after = m_trail.value_or(0.0);
        } else if (m_trail && *m_trail > elapsed - m_lastReadEnd) {
            after = *m_trail - (elapsed - m_lastReadEnd);
        } else {
            after.reset();
        }
    }
    // All read and every file complete: nothing is left, however short the rip was.
    if (fraction >= 1.0 && m_pendingEncoders == 0) {
        setLabel(lblTimeLeft, QStringLiteral("Time left: ") + DurationText(0.0));
        return;
    }
    const std::optional<double> left = m_estimate.update(elapsed, fraction, after);
    setLabel(lblTimeLeft, left ? QStringLiteral("Time left: ") + DurationText(*left)
                               : QStringLiteral("Time left: estimating\u2026"));
}

QString FrmRipp::filesFolder() const {
    if (m_written.empty())
        return m_folder;
    const QString first = QDir::cleanPath(QFileInfo(m_written.front()).absolutePath());
    for (const QString& file : m_written) {
        if (QDir::cleanPath(QFileInfo(file).absolutePath()) != first)
            return m_folder;
    }
    // The rip's folder is named as the window named it.
    return first == QDir::cleanPath(m_folder) ? m_folder : first;
}

void FrmRipp::notifyEnd(const QString& summary, const QString& body) {
    if (m_notifier == nullptr)
        return;
    // The user who watches the program sees the completion box; one elsewhere is told.
    const bool inFront = m_inFront ? m_inFront() : QApplication::activeWindow() != nullptr;
    if (inFront)
        return;
    m_notifier->notify(summary, body, filesFolder());
}

QString FrmRipp::trackTitle(std::int32_t track) const {
    if (track == kHiddenTrack)
        return HiddenTrackTitle();
    // The Disc panel's titles, which name the files; else the disc's own CD-TEXT.
    QString title = m_request.disc.trackTitle(track + 1);
    if (title.isEmpty() && m_metadata)
        title = m_metadata->trackTitle(track + 1);
    return title.trimmed();
}

void FrmRipp::closeStopQuestion() {
    if (m_stopQuestion)
        m_stopQuestion->close();
}

QString FrmRipp::trackExtension() const {
    // No rate to write WMA at: the format makes no files.
    if (m_request.format == RipFormat::Wma && !m_request.wmaBitrate)
        return QString();
    return FormatOptionExtension(int(m_request.format));
}

void FrmRipp::showLog() {
    RipLogWindow window(m_logPath, QApplication::activeModalWidget());
    window.exec();
}

void FrmRipp::nameTrackFiles() {
    m_trackFiles.clear();
    const QString extension = trackExtension();
    if (extension.isEmpty())
        return;
    const QTreeWidget& list = *m_context.ui.lsTracks;
    std::vector<std::int32_t> tracks;
    std::vector<int> numbers;
    bool hidden = false;
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list.topLevelItem(row);
        if (item->checkState(0) != Qt::Checked)
            continue;
        if (TrackOfRow(item) == kHiddenTrack) {
            hidden = true;
            continue;
        }
        tracks.push_back(TrackOfRow(item));
        numbers.push_back(TrackOfRow(item) + 1);
    }
    // The names come from the request: titles edited during the rip change none of them.
    std::vector<QString> paths =
        trackFilePaths(m_folder, m_request.fileNamePattern, m_request.disc, numbers, extension);
    if (hidden) {
        // The hidden track is number 0 ("%n" 00, "%N" 0) titled "Hidden Track", which the
        // disc's details never name: its title goes into the pattern itself.
        const QString pattern = m_request.fileNamePattern.trimmed().isEmpty()
                                    ? QLatin1String(kDefaultFileNamePattern)
                                    : m_request.fileNamePattern;
        QString withTitle;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == u'%' && i + 1 < pattern.size()) {
                if (pattern[i + 1] == u't') {
                    withTitle += HiddenTrackTitle();
                } else {
                    withTitle += pattern[i];
                    withTitle += pattern[i + 1];
                }
                ++i;
            } else {
                withTitle += pattern[i];
            }
        }
        const std::vector<QString> named =
            trackFilePaths(m_folder, withTitle, m_request.disc, {0}, extension);
        QString path = named.empty() ? QString() : named.front();
        // Never one of the disc's tracks' names.
        for (int n = 2;
             !path.isEmpty() && std::find(paths.begin(), paths.end(), path) != paths.end(); ++n)
            path = named.front().chopped(extension.size()) + QStringLiteral(" (%1)").arg(n) +
                   extension;
        tracks.push_back(kHiddenTrack);
        paths.resize(tracks.size() - 1);
        paths.push_back(path);
    }
    for (std::size_t i = 0; i < tracks.size() && i < paths.size(); ++i)
        m_trackFiles[tracks[i]] = paths[i];
}

QString FrmRipp::trackFile(std::int32_t track) const {
    const auto named = m_trackFiles.find(track);
    return named == m_trackFiles.end() ? QString() : named->second;
}

void FrmRipp::cmdStop_Click() {
    if (m_done || m_stopQuestion)
        return;
    // The job waits at its next read while the user is asked.
    if (m_job)
        m_job->setHeld(true);
    const auto question = std::make_shared<BoxCloser>();
    m_stopQuestion = question;
    MessageBox box{QStringLiteral("Are you sure that you want to cancel the ripping process?"),
                   QStringLiteral("Are you sure?"), BoxIcon::Question, BoxButtons::YesNo};
    box.closer = question;
    const BoxAnswer answer = m_context.boxes.show(box);
    m_stopQuestion.reset();
    // Closed by the rip's end (or the program's), the answer no longer matters.
    if (answer == BoxAnswer::Yes && !question->closed())
        stopJob();
    else if (m_job)
        m_job->setHeld(false);
    // The start came while the question was up: the rip begins now, or ends at once when the
    // answer was Yes.
    if (m_startAfterQuestion) {
        m_startAfterQuestion = false;
        QTimer::singleShot(0, this, &FrmRipp::RipSelectedTracks);
    }
}

void FrmRipp::stopForClose() {
    m_quiet = true;
    stopJob();
    closeStopQuestion();
    if (tmrRipp->isActive()) {
        // Not started yet: end at once rather than a second from now.
        tmrRipp->stop();
        QTimer::singleShot(0, this, &FrmRipp::RipSelectedTracks);
    }
}

void FrmRipp::closeEvent(QCloseEvent* event) {
    if (m_done)
        event->accept();
    else
        event->ignore();
}

void StopRipping(FrmMainContext& context) {
    context.state.StopRequested = true;
}

}  // namespace velmora
