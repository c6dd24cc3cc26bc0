#include "ripjob.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audioengine.h"
#include "backgroundencode.h"
#include "errorreports.h"
#include "frmmaincontext.h"
#include "mainstate.h"
#include "messageboxes.h"
#include "outputfile.h"
#include "ripproof.h"
#include "tracklist.h"
#include "trackwriter.h"

namespace velmora {

namespace {

thread_local RipJob* t_job = nullptr;
thread_local ReadPace* t_pace = nullptr;
std::atomic<int> g_running{0};

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool onWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

// How long the job waits for the window at a time before it looks whether it was let go.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
// How often the job looks again at encoders it waits for.
constexpr int kEncoderWaitSliceMs = 20;

}  // namespace

void SetWindowEnabled(QWidget* window, bool enabled) {
    if (window == nullptr)
        return;
    if (QThread::currentThread() == window->thread()) {
        window->setEnabled(enabled);
        return;
    }
    QMetaObject::invokeMethod(
        window,
        [w = QPointer<QWidget>(window), enabled] {
            if (w)
                w->setEnabled(enabled);
        },
        Qt::QueuedConnection);
}

std::uintptr_t WindowIdForEngine(QWidget* window) {
    if (window == nullptr)
        return 0;
    return QThread::currentThread() == window->thread() ? window->winId() : window->internalWinId();
}

void WaitBriefly(int ms) {
    if (onWindowThread()) {
        QEventLoop pause;
        QTimer::singleShot(ms, &pause, &QEventLoop::quit);
        pause.exec();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void HearStopAfterFailedRead() {
    if (ReadPace* pace = ReadPace::onThisThread())
        pace->catchUp();
}

ReadPace* ReadPace::onThisThread() {
    return t_pace;
}

ReadPace::Scope::Scope(ReadPace* pace) : m_was(t_pace) {
    t_pace = pace;
}

ReadPace::Scope::~Scope() {
    t_pace = m_was;
}

void CatchUpWithWindow(const std::function<bool()>& giveUp) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || onWindowThread())
        return;
    // Shared with the queued call, which may run after this wait has given up.
    struct Taken {
        std::mutex mutex;
        std::condition_variable done;
        bool taken = false;
    };
    const auto taken = std::make_shared<Taken>();
    // Queued behind everything the window was sent before, so once it runs the window has
    // seen all of it.
    QMetaObject::invokeMethod(
        app,
        [taken] {
            {
                std::lock_guard lock(taken->mutex);
                taken->taken = true;
            }
            taken->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(taken->mutex);
    while (!taken->taken && !(giveUp && giveUp()))
        taken->done.wait_for(lock, kWaitSlice);
}

namespace {

QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The device and inode of the file at `path`, a link followed; false where there is none.
bool fileId(const QString& path, std::pair<std::uint64_t, std::uint64_t>* id) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *id = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
    return true;
}

}  // namespace

DiscImageFiles::DiscImageFiles(const std::vector<QString>& files) {
    for (const QString& file : files) {
        if (file.isEmpty())
            continue;
        m_paths.insert(cleanAbsolute(file));
        std::pair<std::uint64_t, std::uint64_t> id;
        if (fileId(file, &id))
            m_ids.insert(id);
    }
}

DiscImageFiles DiscImageFiles::ofEngine(AudioEngine& engine) {
    std::vector<QString> all;
    std::vector<QString> files;
    for (std::uint32_t drive = 0; engine.cdGetImageFiles(drive, &files); ++drive)
        all.insert(all.end(), files.begin(), files.end());
    return DiscImageFiles(all);
}

bool DiscImageFiles::holds(const QString& path) const {
    if (path.isEmpty())
        return false;
    if (m_paths.count(cleanAbsolute(path)) != 0)
        return true;
    std::pair<std::uint64_t, std::uint64_t> id;
    return fileId(path, &id) && m_ids.count(id) != 0;
}

RipFolders::~RipFolders() {
    removeEmpty();
}

namespace {

// The path `path` below `folder` as its components; false when it is not below it.
bool below(const QString& path, const QString& folder, QStringList* components) {
    const QString base = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    if (!path.startsWith(base) || path.size() <= base.size())
        return false;
    *components = path.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !components->isEmpty();
}

}  // namespace

bool RipFolders::make(const QString& folder, QString* reason) {
    std::lock_guard lock(m_mutex);
    if (m_opened)
        return makeInside(folder, reason);
    // The folders missing, from the one nearest the root down.
    std::vector<QString> missing;
    for (QString step = cleanAbsolute(folder);;) {
        struct stat info {};
        const QByteArray name = QFile::encodeName(step);
        if (::lstat(name.constData(), &info) == 0)
            break;
        missing.insert(missing.begin(), step);
        const QString parent = QFileInfo(step).path();
        if (parent == step)
            break;
        step = parent;
    }
    // Each made here is noted; one made meanwhile by someone else is not ours.
    for (const QString& step : missing) {
        if (::mkdir(QFile::encodeName(step).constData(), 0777) != 0)
            break;
        m_made.push_back(step);
    }
    // What stands in the way, in the words the rip has always used.
    return makeFolderWithParents(folder, reason);
}

bool RipFolders::makeInside(const QString& folder, QString* reason) {
    const QString full = cleanAbsolute(folder);
    QStringList components;
    if (!below(full, m_opened->openedPath(), &components))
        return full == m_opened->openedPath() || makeFolderWithParents(full, reason);
    // One folder after the other below the one opened: each that is missing is made there
    // and noted.
    QString path = m_opened->openedPath();
    for (qsizetype n = 1; n <= components.size(); ++n) {
        const QStringList steps = components.first(n);
        path = QDir(path).filePath(components[n - 1]);
        int error = 0;
        QString why;
        int fd = m_opened->openFolder(steps, false, &error, &why);
        if (fd < 0 && error == ENOENT) {
            fd = m_opened->openFolder(steps, true, &error, &why);
            if (fd >= 0)
                m_made.push_back(path);
        }
        if (fd < 0) {
            if (reason != nullptr)
                *reason = why;
            return false;
        }
        ::close(fd);
    }
    return true;
}

bool RipFolders::open(const QString& folder, QString* reason) {
    std::shared_ptr<RipFolder> opened = RipFolder::open(folder, reason);
    if (!opened)
        return false;
    std::lock_guard lock(m_mutex);
    m_opened = std::move(opened);
    return true;
}

void RipFolders::clearLeftovers(const QString& folder) {
    const QString full = cleanAbsolute(folder);
    {
        std::lock_guard lock(m_mutex);
        if (!m_cleared.insert(full).second)
            return;
    }
    removeLeftoverParts(full);
}

bool RipFolders::writable(const QString& folder, QString* reason) {
    const QString full = cleanAbsolute(folder);
    {
        std::lock_guard lock(m_mutex);
        if (const auto tried = m_tried.find(full); tried != m_tried.end()) {
            if (reason != nullptr)
                *reason = tried->second;
            return tried->second.isEmpty();
        }
    }
    // A hidden name of the program's own, as an encoder's file is made, so nothing of the
    // user's is ever touched, and removed at once.
    QString made;
    const OutputFile probe = createFileBeside(QDir(full).filePath(QStringLiteral("rip")), &made);
    QString why;
    if (probe.ok()) {
        ::close(probe.fd);
        removeMadeFile(made);
    } else if (probe.error == ENOENT && QFileInfo(full).isDir()) {
        // The system's own folders (/proc, /sys) say that a folder that is there is not.
        why = QStringLiteral("Cannot write in \"%1\": it takes no new files.").arg(full);
    } else {
        why =
            probe.reason.isEmpty()
                ? QStringLiteral("Cannot write in \"%1\": %2.").arg(full, systemReason(probe.error))
                : probe.reason;
    }
    std::lock_guard lock(m_mutex);
    m_tried[full] = why;
    if (reason != nullptr)
        *reason = why;
    return why.isEmpty();
}

void RipFolders::removeEmpty() {
    std::lock_guard lock(m_mutex);
    // Only ever an empty folder goes (rmdir); one that holds anything stays as it is. Below
    // the folder opened, each goes from the folder it is in as the rip met it, never through
    // a link put in its place.
    for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
        QStringList components;
        if (m_opened && below(*made, m_opened->openedPath(), &components)) {
            const QByteArray name = QFile::encodeName(components.takeLast());
            int error = 0;
            QString why;
            const int parent = m_opened->openFolder(components, false, &error, &why);
            if (parent >= 0) {
                ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
                ::close(parent);
            }
        } else {
            ::rmdir(QFile::encodeName(*made).constData());
        }
    }
    m_made.clear();
    // The rip is over: its folder is worked by name again.
    m_opened.reset();
}

RipJob::RipJob(FrmMainContext& context, RipWriters writers, RipRequest request, QString folder,
               std::vector<Track> tracks, bool background, std::shared_ptr<RipProof> proof,
               std::shared_ptr<RipFolders> folders)
    : m_context(context),
      m_writers(std::move(writers)),
      m_request(std::move(request)),
      m_folder(std::move(folder)),
      m_tracks(std::move(tracks)),
      m_background(background),
      m_proof(std::move(proof)),
      m_folders(folders ? std::move(folders) : std::make_shared<RipFolders>()) {}

RipJob::~RipJob() = default;

RipJob* RipJob::onThisThread() {
    return t_job;
}

int RipJob::running() {
    return g_running.load();
}

void RipJob::requestStop() {
    m_stop = true;
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_changed.notify_all();
}

void RipJob::setHeld(bool held) {
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_changed.notify_all();
}

void RipJob::abandon() {
    m_abandoned = true;
    requestStop();
}

int RipJob::ripped() const {
    std::lock_guard lock(m_resultMutex);
    return m_ripped;
}

std::vector<QString> RipJob::written() const {
    std::lock_guard lock(m_resultMutex);
    return m_written;
}

int RipJob::tracksWithUnreadableSectors() const {
    std::lock_guard lock(m_resultMutex);
    return int(std::count_if(m_written.begin(), m_written.end(), [this](const QString& file) {
        return std::find(m_unreadable.begin(), m_unreadable.end(), file) != m_unreadable.end();
    }));
}

int RipJob::tracksReadDifferently() const {
    std::lock_guard lock(m_resultMutex);
    return int(std::count_if(m_written.begin(), m_written.end(), [this](const QString& file) {
        return std::find(m_differ.begin(), m_differ.end(), file) != m_differ.end();
    }));
}

int RipJob::discLeftDuring() const {
    return m_discLeftDuring.load();
}

void RipJob::readFailed(int error) {
    if (error != EngineError::NoCd || m_discLeftDuring.load() != kDiscStayed)
        return;
    m_discLeftDuring = m_track;
    // Heard by the writer as a Stop: no box of its own, and the job begins no other track.
    m_context.state.StopRequested = true;
    m_stop = true;
}

void RipJob::catchUp() {
    if (m_abandoned)
        return;
    CatchUpWithWindow([this] { return m_abandoned.load(); });
    m_lastCatchUp = steadyMs();
}

bool RipJob::betweenReads() {
    ++m_reads;
    const Handle stream = m_context.state.CurrentStream;
    // Kept after every read: the stream goes with the writer's end, its report with it.
    m_context.engine.channelGetReadReport(stream, &m_read);
    const std::int64_t length = m_context.engine.streamGetLength(stream);
    const std::int64_t position = m_context.engine.channelGetPosition(stream);
    if (length > 0 && position >= 0) {
        // Rounded as the window's tick rounds it, so the two never pull the bar apart.
        const float fraction = static_cast<float>(RipProgressFraction(position, length, m_read));
        const int percent = std::clamp(int(std::nearbyint(fraction * 100.0f)), 0, 100);
        if (percent != m_percent) {
            m_percent = percent;
            emit trackProgress(percent);
        }
    }
    if (m_reads <= kCatchUpReads || steadyMs() - m_lastCatchUp >= kCatchUpMs)
        catchUp();
    std::unique_lock lock(m_mutex);
    while (m_held && !m_stop && !m_abandoned)
        m_changed.wait_for(lock, kWaitSlice);
    return !m_stop;
}

void RipJob::run() {
    ++g_running;
    t_job = this;
    const ReadPace::Scope pace(this);
    MainState& state = m_context.state;
    m_lastCatchUp = steadyMs();
    // Each track's control bits (pre-emphasis) for the filter and the tags; none when the
    // table of contents cannot be read.
    if (!m_context.engine.cdGetToc(std::uint32_t(state.CurrentDrive), &m_toc))
        m_toc.clear();
    for (const Track& entry : m_tracks) {
        if (m_stop)
            break;
        const std::int32_t track = entry.track;
        if (entry.leftOut) {
            emit trackOver(track, false);
            continue;
        }
        // One encoder works a core (they take turns, see EncoderSlots), and one track more is
        // read ahead: its encoder is started and its audio queued while the others work, so
        // it begins the moment one of them ends. More would not finish sooner, only hold
        // more memory.
        const int done = collectEncoders(std::size_t(std::max(1, QThread::idealThreadCount())));
        {
            std::lock_guard lock(m_resultMutex);
            m_ripped += done;
        }
        if (m_stop)
            break;  // stopped while waiting: the next track is not begun
        m_reads = 0;
        m_percent = -1;
        m_read = ReadReport();
        m_track = track;
        emit trackStarting(track);
        // The window names the track before its writer starts.
        catchUp();
        // Never written through: a link, FIFO, device or folder at the track's name fails
        // the track, and is left as it is.
        const QString& file = entry.file;
        const PathKind there = file.isEmpty() ? PathKind::Nothing : pathKind(file);
        if (there != PathKind::Nothing && there != PathKind::File) {
            m_context.boxes.show(
                {cannotWriteText(file, there), kApplicationTitle, BoxIcon::Error, BoxButtons::Ok});
            emit trackOver(track, false);
            continue;
        }
        // The pattern may put the file in folders of its own (artist, album), made when the
        // first file needs them.
        if (!file.isEmpty()) {
            const QString fileFolder = QDir::cleanPath(QFileInfo(file).path());
            QString problem;
            // A folder that cannot be made or written into fails every track meant for it
            // alike: told once, and its other tracks are left out without a word.
            if ((fileFolder != QDir::cleanPath(m_folder) &&
                 !m_folders->make(fileFolder, &problem)) ||
                !m_folders->writable(fileFolder, &problem)) {
                if (m_refused.insert(fileFolder).second)
                    m_context.boxes.show(
                        {problem, kApplicationTitle, BoxIcon::Error, BoxButtons::Ok});
                emit trackOver(track, false);
                continue;
            }
            // Hidden files a rip killed mid-track left there go before the first file of
            // this one.
            m_folders->clearLeftovers(fileFolder);
        }
        // The hidden track is looked at here, on the job's thread (a real drive's row was
        // listed from the table of contents alone): digital silence makes no file, and a drive
        // that cannot read before track 1 is told in the log.
        if (track == kHiddenTrack) {
            int sectors = 0;
            const bool read =
                m_context.engine.cdGetHiddenTrack(std::uint32_t(state.CurrentDrive), &sectors);
            const bool unreadable =
                !read && m_context.engine.errorGetCode() == EngineError::NotAvailable;
            if (m_proof)
                m_proof->setHiddenTrack(unreadable ? -1 : sectors);
            if (!read || sectors <= 0) {
                emit trackOver(track, false);
                continue;
            }
        }
        if (m_proof && undoesPreEmphasisOf(track))
            m_proof->setDeemphasised(track);
        // A file that was not there when the user was asked is not replaced.
        state.ReplaceTarget = entry.replace;
        // Only a track written to its end counts; a stopped or failed one does not. An
        // encoder still at work counts once it has finished its file well.
        PendingEncode pending;
        // Read twice to compare: first a test read, summed only, then the copy.
        const bool secure = m_proof && !file.isEmpty() && FindOutputFormat(m_request.format);
        bool stoppedInTest = false;
        if (secure && m_testAndCopy) {
            m_proof->beginTrack(track);
            // A test read cut short by a failure leaves nothing to compare; the copy says what
            // went wrong.
            testRead(track);
            m_proof->endTestRead(track);
            if (m_abandoned) {
                t_job = nullptr;
                --g_running;
                return;
            }
            // Stopped (or the disc gone) during the test read: nothing of the track is written.
            stoppedInTest = m_stop;
        }
        bool whole = false;
        bool background = false;
        // A Stop heard before the writer starts is the writer's to hear, as always: it cuts
        // the track short.
        if (!stoppedInTest) {
            if (m_proof)
                m_proof->beginTrack(track);
            whole = ripTrack(entry, m_background ? &pending : nullptr);
            background = pending.encoder != 0 || pending.codec;
        }
        // The track is read again while its reads disagree or the database says it does not
        // match, up to the re-reads allowed; each read again writes the file anew, so the
        // file placed is the read that stood.
        for (int again = 0;
             secure && !m_abandoned && !m_stop && m_discLeftDuring.load() == kDiscStayed &&
             (whole || (background && !pending.stopped));
             ++again) {
            m_proof->endTrack(track, file, true, m_read);
            if (readStands(track, again >= m_reReads) || again >= m_reReads)
                break;
            dropRead(pending);
            m_proof->readAgain(track);
            // The file there now is this rip's own.
            state.ReplaceTarget = true;
            m_reads = 0;
            m_percent = -1;
            m_read = ReadReport();
            emit trackProgress(0);
            pending = PendingEncode();
            m_proof->beginTrack(track);
            whole = ripTrack(entry, m_background ? &pending : nullptr);
            background = pending.encoder != 0 || pending.codec;
        }
        if (m_abandoned) {
            // Let go while this track was read: a rip begun since may share the window's
            // state and the checksums' tap, so nothing more is touched; the encoders of this
            // rip were ended with the Stop.
            if (pending.codec)
                pending.codec->abort();
            t_job = nullptr;
            --g_running;
            return;
        }
        if (m_discLeftDuring.load() == track) {
            // The track was not finished: what was written of it goes, and so does its
            // encoder.
            whole = false;
            if (pending.codec)
                pending.codec->abort();
            if (pending.encoder != 0)
                m_context.engine.encodeAbort(pending.encoder);
            // Collected with the others, as stopped: its file goes, nothing is said of it.
            pending.stopped = true;
            // Only a file this track made or was let replace; one kept on the user's word
            // stays.
            if (!file.isEmpty() && (there == PathKind::Nothing || entry.replace) &&
                pathKind(file) == PathKind::File)
                removeMadeFile(file);
            if (!pending.tempFile.isEmpty())
                removeMadeFile(pending.tempFile);
        }
        if (!m_read.unreadable.empty()) {
            std::lock_guard lock(m_resultMutex);
            m_unreadable.push_back(file);
        }
        if (m_proof)
            m_proof->endTrack(track, file, whole || (background && !pending.stopped), m_read);
        emit trackOver(track, whole || (background && !pending.stopped));
        if (background) {
            emit encoderQueued(pending.outfile);
            m_pending.push_back(pending);
        } else if (whole && (!tagsFiles() || tagFile(file, track + 1))) {
            std::lock_guard lock(m_resultMutex);
            ++m_ripped;
            m_written.push_back(file);
        }
    }
    if (!m_abandoned)
        state.ReplaceTarget = true;
    // The window's message waits until every file is complete.
    const int done = collectEncoders(0);
    {
        std::lock_guard lock(m_resultMutex);
        m_ripped += done;
    }
    t_job = nullptr;
    emit finished();
    --g_running;
}

namespace {

// A test read: the track's stream read to its end, what it gives going to the checksums
// (RipStream's tap) and nowhere else.
class TestReadOutput final : public TrackOutput {
public:
    TestReadOutput(const MainState& state, std::int32_t track)
        : TrackOutput(track), m_state(state) {}

    bool open(Handle, RipStream&) override { return true; }
    RipStream::PositionAfter positionAfter() const override {
        return RipStream::PositionAfter::EveryRead;
    }
    int readBytes() const override { return 20000; }  // what the WAV writer reads at a time
    PcmSink& sink() override { return m_discard; }
    void finish(const TrackRead& read) override {
        m_whole = read.pumped && read.end == PcmPumpEnd::Ended && !m_state.StopRequested &&
                  read.toTheEnd();
    }
    bool afterCleanup() override { return m_whole; }

private:
    const MainState& m_state;
    PcmDiscard m_discard;
    bool m_whole = false;
};

}  // namespace

bool RipJob::testRead(std::int32_t track) {
    TestReadOutput output(m_context.state, track);
    return WriteTrack(m_context, output);
}

bool RipJob::readStands(std::int32_t track, bool last) {
    bool agrees = true;
    if (m_testAndCopy) {
        agrees = m_proof->lastReadAgrees();
        if (!agrees && last) {
            m_proof->markReadsDiffer();
            std::lock_guard lock(m_resultMutex);
            m_differ.push_back(trackFileOf(track));
        }
    }
    if (!agrees || m_reReads == 0)
        return agrees;
    // Only the database's own word of a mismatch reads the track again: a disc it does not
    // know, or a database out of reach, leaves the read as it is.
    const std::optional<ArVerdict> verdict = m_proof->verdictNow(
        track, m_proof->lastReadSums(), [this] { return m_stop.load() || m_abandoned.load(); });
    return !verdict || verdict->kind != ArVerdict::Kind::Mismatch;
}

void RipJob::dropRead(PendingEncode& pending) {
    // An encoder still at work on the read given up: ended, and its file goes; the read
    // again makes its own.
    if (pending.codec)
        pending.codec->abort();
    if (pending.encoder != 0)
        m_context.engine.encodeAbort(pending.encoder);
    if (!pending.tempFile.isEmpty())
        removeMadeFile(pending.tempFile);
}

QString RipJob::trackFileOf(std::int32_t track) const {
    for (const Track& entry : m_tracks) {
        if (entry.track == track)
            return entry.file;
    }
    return {};
}

int RipJob::collectEncoders(std::size_t keep) {
    int whole = 0;
    for (;;) {
        // A stopped rip waits for none of its encoders, not even one started after the Stop.
        // The disc leaving is no Stop: the tracks read before it still finish their files.
        const bool userStop = m_stop && m_discLeftDuring.load() == kDiscStayed;
        if (userStop)
            endEncoders();
        auto it = m_pending.begin();
        while (it != m_pending.end()) {
            if (m_writers.encodeDone && !m_writers.encodeDone(*it)) {
                ++it;
                continue;
            }
            // Once the user has stopped the rip, nothing more is said of its encoders. Asked
            // after the encoder is seen done: a Stop is set before it kills the encoders.
            it->stopped = it->stopped || userStop;
            if (m_writers.finishEncode && m_writers.finishEncode(*it) &&
                (!tagsFiles() || tagFile(it->outfile, trackNumberOf(it->outfile)))) {
                ++whole;
                std::lock_guard lock(m_resultMutex);
                m_written.push_back(it->outfile);
            }
            emit encoderCollected(it->outfile, it->stopped);
            it = m_pending.erase(it);
        }
        if (m_pending.size() <= keep)
            return whole;
        emit waiting();
        WaitBriefly(kEncoderWaitSliceMs);
    }
}

void RipJob::endEncoders() {
    // Killed, not waited for: a hung encoder (or one a wrapper script started) would hold
    // the rip for minutes. Files finished before stay; those cut off are not counted.
    m_context.engine.encodeAbort(0);
    for (const PendingEncode& pending : m_pending) {
        if (pending.codec)
            pending.codec->abort();
    }
}

bool RipJob::tagsFiles() const {
    const OutputFormat* row = FindOutputFormat(m_request.format);
    if (row == nullptr)
        return false;
    switch (row->tags) {
        case TagKind::None:
            return false;
        case TagKind::WmaBoxes:
            // The boxes' own texts are the encoder's tags, as they always were.
            return m_request.wmaDiscTags();
        case TagKind::AfterFile:
            return true;
    }
    return false;
}

bool RipJob::tagFile(const QString& path, int number) {
    if (!m_writers.tags)
        return true;
    QString error;
    if (m_writers.tags(path, m_request.disc, number, flagsOf(number), &error))
        return true;
    m_context.boxes.show(
        {QStringLiteral("The tags could not be written into %1.\n%2").arg(path, error),
         kApplicationTitle, BoxIcon::Error, BoxButtons::Ok});
    return false;
}

bool RipJob::filtersInTheEncoderFeed() const {
    const OutputFormat* row = FindOutputFormat(m_request.format);
    return row != nullptr && row->encoder == EncoderKind::OutsideEncoder;
}

bool RipJob::undoesPreEmphasisOf(std::int32_t track) const {
    return m_request.undoPreEmphasis && track >= 0 && std::size_t(track) < m_toc.size() &&
           m_toc[std::size_t(track)].preEmphasis;
}

TrackFlags RipJob::flagsOf(int number) const {
    TrackFlags flags;
    const std::int32_t track = number - 1;
    flags.preEmphasis = track >= 0 && std::size_t(track) < m_toc.size() &&
                        m_toc[std::size_t(track)].preEmphasis && !undoesPreEmphasisOf(track);
    return flags;
}

int RipJob::trackNumberOf(const QString& path) const {
    for (const Track& entry : m_tracks) {
        if (entry.file == path)
            return entry.track + 1;
    }
    return -1;  // not the rip's: no number, and not the hidden track's 0
}

bool RipJob::ripTrack(const Track& entry, PendingEncode* pending) {
    const RipRequest& request = m_request;
    const std::int32_t track = entry.track;
    // As the engine's track: the hidden track (-1) is kCdHiddenTrack.
    const QString origfile = QString::number(std::uint32_t(track));
    const QString& file = entry.file;
    if (file.isEmpty())
        return false;  // nothing to write
    // Every read of the track (again too) starts the filter afresh; a test read has none.
    m_deemphasis.reset();
    m_undoing = undoesPreEmphasisOf(track);
    struct Undone {
        bool& undoing;
        ~Undone() { undoing = false; }
    } undone{m_undoing};
    const OutputFormat* row = FindOutputFormat(request.format);
    if (row == nullptr)
        return false;  // no format chosen
    switch (row->encoder) {
        case EncoderKind::WavWriter:
            return m_writers.wav(file, track);
        case EncoderKind::Wma:
            // No rate to give when the encoder offered none: the row is left out.
            if (!request.wmaBitrate)
                return false;
            // Boxes left as they start would tag every file "Title": the disc's tags go in
            // once the file is complete instead.
            return m_writers.wma(
                file, track, *request.wmaBitrate,
                request.wmaDiscTags() ? std::vector<WmaTag>{} : request.wmaTagsToWrite());
        case EncoderKind::OutsideEncoder: {
            // A format that fixes its rate (iPod Default) always starts the constant-rate
            // encoder at it; the others take the rate and the kind chosen on their panel.
            const OutsideEncoderChoice choice = request.outsideEncoderChoice();
            const bool constant = row->fixedRate != nullptr || choice.constantRate;
            const QString key =
                QLatin1String(constant ? row->constantRateKey : row->variableRateKey);
            const QString rate =
                row->fixedRate != nullptr ? QLatin1String(row->fixedRate) : choice.rate;
            return m_writers.converter(origfile, key, rate, file, true, pending);
        }
        case EncoderKind::Codec: {
            TrackEncoderSettings settings;
            settings.format = row->codec == CodecKind::Flac ? TrackEncoderSettings::Format::Flac
                                                            : TrackEncoderSettings::Format::Opus;
            settings.flacLevel = request.flacLevel;
            settings.flacVerify = request.flacVerify;
            settings.opusKbps = request.opusKbps;
            settings.opusSpeech = request.opusSpeech;
            return m_writers.codec && m_writers.codec(file, track, settings, pending);
        }
    }
    return false;
}

}  // namespace velmora
