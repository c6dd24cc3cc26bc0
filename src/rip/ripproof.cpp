#include "ripproof.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "audioengine.h"
#include "outputfile.h"
#include "playlist.h"
#include "ripstream.h"

namespace velmora {

namespace {

// The engine's CD-TEXT block: entries ending in NUL, an empty one last.
QByteArray cdTextBlock(const char* text) {
    if (text == nullptr)
        return {};
    const char* p = text;
    while (*p != '\0')
        p += std::strlen(p) + 1;
    return QByteArray(text, p - text + 1);
}

}  // namespace

DiscMetadata DiscMetadataOfDrive(AudioEngine& engine, std::uint32_t drive) {
    const int tracks = engine.cdGetTracks(drive);
    return metadataFromCdText(cdTextBlock(engine.cdGetID(drive, kCdIdText)), std::max(0, tracks));
}

struct RipProof::Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ArLookup lookup;

    void take(const ArLookup& result) {
        {
            std::lock_guard lock(mutex);
            lookup = result;
            finished = true;
        }
        done.notify_all();
    }
};

RipProof::RipProof(AudioEngine& engine) : m_engine(engine) {}

RipProof::~RipProof() {
    RipStream::clearTapOf(m_sums.get());
}

void RipProof::begin(std::uint32_t drive, int readOffset, const QUrl& server, int timeoutMs) {
    m_drive = drive;
    m_disc = RipLogDisc();
    m_tracks.clear();
    m_tickets.clear();
    m_earlier.clear();
    m_earlierOf = -1;
    m_answer = std::make_shared<Answer>();
    m_timeoutMs = timeoutMs;
    m_layoutAsked = false;
    {
        const std::lock_guard lock(m_layoutMutex);
        m_layout.reset();
    }
    m_disc.when = QDateTime::currentDateTime();
    if (const char* name = m_engine.cdGetDriveDescription(drive))
        m_disc.drive = QString::fromUtf8(name);
    // Only a real drive takes an offset; an image is read as it is.
    m_disc.image = !m_engine.cdSetReadOffset(drive, readOffset);
    m_disc.readOffset = m_disc.image ? 0 : readOffset;
    if (!m_engine.cdGetToc(drive, &m_disc.toc))
        m_disc.toc.clear();
    if (!m_engine.cdGetCodes(drive, &m_disc.codes))
        m_disc.codes = DiscCodes();
    m_disc.ids = accurateRipIds(m_disc.toc);
    m_fetch.reset();
    m_asked = m_disc.ids && !server.isEmpty();
    if (m_asked) {
        // Made only when asked: the network's set-up is not free.
        m_fetch = std::make_unique<AccurateRipFetch>();
        m_fetch->setTimeout(timeoutMs);
        // Kept for the job's thread as well, which may need the answer before the rip's end.
        AccurateRipFetch* fetch = m_fetch.get();
        QObject::connect(fetch, &AccurateRipFetch::finished, fetch,
                         [answer = m_answer, fetch] { answer->take(fetch->result()); });
        m_fetch->start(server, *m_disc.ids);
        if (m_fetch->isFinished())
            m_answer->take(m_fetch->result());
    }
}

void RipProof::takeLayout() {
    if (m_layoutAsked)
        return;
    m_layoutAsked = true;
    // On the job's thread: a real drive searches its sub-channel for the pregaps, which takes
    // a command or more a track.
    DiscLayout layout;
    if (!m_engine.cdGetLayout(m_drive, &layout))
        return;
    const std::lock_guard lock(m_layoutMutex);
    m_layout = std::move(layout);
}

void RipProof::beginTrack(std::int32_t track) {
    const auto n = std::size_t(track);
    std::size_t lastAudio = 0;
    for (std::size_t i = 0; i < m_disc.toc.size() && m_disc.toc[i].audio; ++i)
        lastAudio = i;
    std::int64_t samples =
        n < m_disc.toc.size()
            ? std::int64_t(std::max(0, m_disc.toc[n].sectorCount)) * kSamplesPerSector
            : 0;
    // The hidden track (the audio before track 1) is neither the first nor the last track:
    // its sums skip nothing.
    if (track < 0)
        samples = std::int64_t(std::max(0, m_hiddenSectors)) * kSamplesPerSector;
    // Summed on a thread of its own: on a disc image, whose reads come at memory speed, the
    // sums would otherwise cost the rip most of a second pass over its bytes.
    if (!m_sums)
        m_sums = std::make_unique<BackgroundChecksums>();
    m_sums->start(n == 0, n == lastAudio, samples);
    m_trackOpen = true;
    takeLayout();
    // Earlier reads belong to the track they were made of only.
    if (m_earlierOf != track) {
        m_earlier.clear();
        m_earlierTested = false;
        m_earlierOf = track;
    }
    BackgroundChecksums* sums = m_sums.get();
    RipStream::setTap([sums](const char* data, qsizetype bytes) { sums->add(data, bytes); }, sums);
}

void RipProof::setHiddenTrack(int sectors) {
    m_hiddenSectors = sectors;
    if (sectors < 0)
        m_disc.hiddenTrackUnreadable = true;
}

void RipProof::endTrack(std::int32_t track, const QString& file, bool whole,
                        const ReadReport& read) {
    RipStream::clearTapOf(m_sums.get());
    if (!m_trackOpen)
        return;
    m_trackOpen = false;
    RipLogTrack t;
    t.number = track + 1;
    t.file = file;
    t.whole = whole;
    t.read = read;
    t.deemphasised = m_deemphasised.count(track) > 0;
    // The sums are collected at the end: the thread finishes this track's while the next
    // one is read.
    std::vector<std::size_t> tickets;
    if (m_earlierOf == track) {
        tickets = std::move(m_earlier);
        t.tested = m_earlierTested;
    }
    m_earlier.clear();
    m_earlierTested = false;
    m_earlierOf = -1;
    tickets.push_back(m_sums->endTrack());
    m_tickets.push_back(std::move(tickets));
    m_tracks.push_back(t);
}

void RipProof::endTestRead(std::int32_t track) {
    RipStream::clearTapOf(m_sums.get());
    if (!m_trackOpen)
        return;
    m_trackOpen = false;
    m_earlierOf = track;
    m_earlier = {m_sums->endTrack()};
    m_earlierTested = true;
}

void RipProof::readAgain(std::int32_t track) {
    if (m_tracks.empty() || m_tracks.back().number != track + 1)
        return;
    m_earlier = std::move(m_tickets.back());
    m_earlierTested = m_tracks.back().tested;
    m_earlierOf = track;
    m_tickets.pop_back();
    m_tracks.pop_back();
}

TrackChecksums RipProof::lastReadSums() {
    if (m_tickets.empty() || !m_sums)
        return {};
    return m_sums->resultOf(m_tickets.back().back());
}

bool RipProof::lastReadAgrees() {
    if (m_tickets.empty() || !m_sums)
        return false;
    const std::vector<std::size_t>& reads = m_tickets.back();
    const TrackChecksums last = m_sums->resultOf(reads.back());
    return std::any_of(reads.begin(), reads.end() - 1, [&](std::size_t ticket) {
        const TrackChecksums earlier = m_sums->resultOf(ticket);
        return earlier.samples == last.samples && earlier.crc == last.crc;
    });
}

void RipProof::markReadsDiffer() {
    if (!m_tracks.empty())
        m_tracks.back().readsDiffer = true;
}

std::optional<ArVerdict> RipProof::verdictNow(std::int32_t track, const TrackChecksums& sums,
                                              const std::function<bool()>& giveUp) {
    if (!m_asked || !m_disc.ids || !m_answer)
        return std::nullopt;
    ArLookup lookup;
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        m_fetch->waitForFinished();
        lookup = m_fetch->result();
    } else {
        // The fetch runs on the window's thread and ends by its own time limit; the wait
        // looks now and then whether the rip still wants the answer.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(std::max(0, m_timeoutMs) + 2000);
        std::unique_lock lock(m_answer->mutex);
        while (!m_answer->finished && !(giveUp && giveUp()) &&
               std::chrono::steady_clock::now() < until)
            m_answer->done.wait_for(lock, std::chrono::milliseconds(100));
        if (!m_answer->finished)
            return std::nullopt;
        lookup = m_answer->lookup;
    }
    // The database holds no hidden tracks: nothing to match, so nothing to read again for.
    if (lookup.status == ArLookup::Status::Failed || track < 0)
        return std::nullopt;
    return accurateRipVerdict(lookup, *m_disc.ids, track + 1, sums);
}

QString RipProof::finish(const QString& folder, const DiscMetadata& metadata, bool replace,
                         const RipOutcome& outcome, QString* error) {
    RipStream::clearTapOf(m_sums.get());
    ArLookup lookup;
    if (!m_disc.ids) {
        lookup.message = QStringLiteral("the disc's table of contents could not be read");
    } else if (!m_asked) {
        lookup.message = QStringLiteral("no database address is set");
    } else {
        m_fetch->waitForFinished();
        lookup = m_fetch->result();
    }
    {
        // The pregaps and the kind of disc, when the job found them (a job let go while the
        // drive searched never did).
        const std::lock_guard lock(m_layoutMutex);
        const bool sameDisc =
            m_layout && m_layout->toc.size() == m_disc.toc.size() &&
            std::equal(m_disc.toc.begin(), m_disc.toc.end(), m_layout->toc.begin(),
                       [](const TocEntry& a, const TocEntry& b) {
                           return a.firstSector == b.firstSector && a.sectorCount == b.sectorCount;
                       });
        if (sameDisc) {
            m_disc.toc = m_layout->toc;
            m_disc.pregaps = m_layout->pregaps;
            m_disc.kind = m_layout->kind;
        } else if (!m_disc.image) {
            m_disc.pregaps = PregapSource::NotRead;
        }
    }
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        RipLogTrack& t = m_tracks[i];
        t.sums = m_sums->resultOf(m_tickets[i].back());
        t.readCrcs.clear();
        if (m_tickets[i].size() > 1) {
            for (const std::size_t ticket : m_tickets[i])
                t.readCrcs.push_back(m_sums->resultOf(ticket).crc);
        }
        const auto n = std::size_t(t.number - 1);
        const std::int64_t sectors = t.number == 0           ? m_hiddenSectors
                                     : n < m_disc.toc.size() ? m_disc.toc[n].sectorCount
                                                             : -1;
        t.whole = t.whole && sectors >= 0 && t.sums.samples == sectors * kSamplesPerSector;
    }
    // In the disc's order, the hidden track (number 0, whose row comes after the disc's)
    // first: the sheet makes it track 1's INDEX 00 in a file of its own. The sums were
    // collected above, by the tickets' order.
    std::stable_sort(
        m_tracks.begin(), m_tracks.end(),
        [](const RipLogTrack& a, const RipLogTrack& b) { return a.number < b.number; });
    for (RipLogTrack& t : m_tracks) {
        if (t.number == 0)
            t.verdict.reason = QStringLiteral("the database holds no hidden tracks");
        else if (m_disc.ids)
            t.verdict = accurateRipVerdict(lookup, *m_disc.ids, t.number, t.sums);
        else
            t.verdict.reason = lookup.message;
    }
    // The log and the sheet name only the files this rip made that are there: a track that
    // failed, was cut short or left out made none, even where a file of its name was there
    // before (kept, or not replaced after all).
    std::set<QString> written;
    for (const QString& file : outcome.written)
        written.insert(QDir::cleanPath(QFileInfo(file).absoluteFilePath()));
    std::erase_if(m_tracks, [&written](const RipLogTrack& t) {
        return written.count(QDir::cleanPath(QFileInfo(t.file).absoluteFilePath())) == 0 ||
               !QFileInfo::exists(t.file);
    });
    m_disc.tracks = m_tracks;
    m_disc.notRipped.clear();
    for (const std::int32_t track : outcome.ticked) {
        const int number = track + 1;
        if (std::none_of(m_tracks.begin(), m_tracks.end(),
                         [number](const RipLogTrack& t) { return t.number == number; }))
            m_disc.notRipped.push_back(number);
    }
    // Beside the files: a file-name pattern may put them in folders of their own (artist,
    // album), and the sheet must sit where the names it gives lead to the files. Files spread
    // over several folders keep the log in the rip's folder, the sheet naming them by path.
    QString besideFiles;
    for (const RipLogTrack& t : m_tracks) {
        const QString parent = QFileInfo(t.file).absolutePath();
        if (besideFiles.isEmpty()) {
            besideFiles = parent;
        } else if (besideFiles != parent) {
            besideFiles.clear();
            break;
        }
    }
    const QString logFolder = besideFiles.isEmpty() ? folder : besideFiles;
    // Hidden files a rip killed while writing its log left there go first.
    removeLeftoverParts(logFolder);
    // Signed, so a log read back can be told apart from one edited since.
    const QByteArray log = signedRipLog(ripLogText(m_disc, metadata).toUtf8());
    const QByteArray cue = cueSheetText(m_disc, metadata, logFolder);
    // The log and the sheet take one name: the album's, or the first "<album> (N)" under which
    // neither stands in the way. A plain file is replaced only on the user's word, and never
    // one a disc image reads (a rip of an image into its own folder keeps the image's sheet).
    const QString album = ripFileStem(metadata.album, QStringLiteral(".log"));
    const QDir into(logFolder);
    const auto mayTake = [&](const QString& name) {
        const QString path = into.filePath(name);
        const PathKind kind = pathKind(path);
        return kind == PathKind::Nothing || (kind == PathKind::File && replace &&
                                             !(outcome.untouchable && outcome.untouchable(path)));
    };
    QString stem = album;
    for (int n = 2; n < 100; ++n) {
        if (mayTake(stem + QStringLiteral(".log")) && mayTake(stem + QStringLiteral(".cue")) &&
            (!outcome.playlist || besideFiles.isEmpty() || mayTake(stem + QStringLiteral(".m3u"))))
            break;
        stem = QStringLiteral("%1 (%2)").arg(album).arg(n);
    }
    const QString logPath =
        writeBesideRip(logFolder, stem, QStringLiteral(".log"), log, replace, error);
    if (logPath.isEmpty())
        return {};
    // The sheet takes the log's name, so the two stay a pair.
    QString cueError;
    if (writeBesideRip(logFolder, QFileInfo(logPath).completeBaseName(), QStringLiteral(".cue"),
                       cue, replace, &cueError)
            .isEmpty())
        *error = cueError;
    if (outcome.playlist) {
        // m_tracks holds only the files made and there, in the disc's order.
        std::vector<PlaylistTrack> listed;
        for (const RipLogTrack& t : m_tracks)
            listed.push_back({t.file, t.sums.samples, metadata.trackArtist(t.number),
                              metadata.trackTitle(t.number)});
        QStringList placed;
        for (const RipLogTrack& t : m_tracks)
            placed << t.file;
        QString playlistError;
        writePlaylists(listed, placed, QFileInfo(logPath).completeBaseName(), replace,
                       &playlistError);
        if (error->isEmpty())
            *error = playlistError;
    }
    return logPath;
}

RipLogWindow::RipLogWindow(const QString& path, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RipLogWindow"));
    setWindowTitle(QFileInfo(path).fileName());
    resize(720, 520);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("txtRipLog"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_checksum = new QLabel(this);
    m_checksum->setObjectName(QStringLiteral("lblLogChecksum"));
    m_checksum->setWordWrap(true);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.read(4 << 20);
        m_text->setPlainText(QString::fromUtf8(bytes));
        // Read back as it is now: a log changed since the rip no longer matches its checksum.
        switch (ripLogSignature(bytes)) {
            case RipLogSignature::Matches:
                m_checksum->setText(QStringLiteral("The log's checksum matches: %1 is as the rip "
                                                   "wrote it.")
                                        .arg(QFileInfo(path).fileName()));
                break;
            case RipLogSignature::Edited:
                m_checksum->setText(QStringLiteral("The log's checksum does not match: %1 was "
                                                   "changed after the rip.")
                                        .arg(QFileInfo(path).fileName()));
                break;
            case RipLogSignature::Unsigned:
                m_checksum->setText(
                    QStringLiteral("%1 has no checksum.").arg(QFileInfo(path).fileName()));
                break;
        }
    } else {
        m_text->setPlainText(file.errorString());
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_checksum);
    layout->addWidget(buttons);
}

QString RipLogWindow::text() const {
    return m_text->toPlainText();
}

QString RipLogWindow::checksumText() const {
    return m_checksum->text();
}

}  // namespace velmora
