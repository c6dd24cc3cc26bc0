#include "imagedrive.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <mutex>

#include "cuesheet.h"
#include "regularfile.h"

namespace velmora {

namespace {
Q_LOGGING_CATEGORY(lcImage, "velmora.image")
}  // namespace

struct ImageDrive::State {
    std::mutex mutex;
    QString cuePath;
    QByteArray description;
    bool trayOpen = false;
    bool locked = false;
    // Counts the times the disc was taken out; a reader works only within its own count.
    quint64 discCount = 0;
    std::shared_ptr<const CueSheet> sheet;  // null: no disc (tray open or sheet unreadable)
    QByteArray cdText;
    // The data files of the last sheet read: still the image's while the tray is open.
    std::vector<QString> dataFiles;

    void keepDataFiles(const CueSheet& read) {
        dataFiles.clear();
        for (const CueTrack& t : read.tracks()) {
            for (const QString& file : {t.file, t.pauseFile}) {
                if (!file.isEmpty() &&
                    std::find(dataFiles.begin(), dataFiles.end(), file) == dataFiles.end())
                    dataFiles.push_back(file);
            }
        }
    }

    // The disc a reader made at `count` may still read.
    bool discStillIn(quint64 count) {
        std::lock_guard lock(mutex);
        return !trayOpen && sheet && discCount == count;
    }
};

class ImageDrive::Reader final : public TrackReader {
public:
    Reader(std::shared_ptr<State> state, quint64 discCount, const CueTrack& track)
        : m_state(std::move(state)), m_discCount(discCount), m_track(track) {}

    // The file may have been swapped for a FIFO or a device since the sheet was read: that
    // is never opened, as it could block or never end.
    bool openFile() { return openRegularFile(m_track.file, m_file, nullptr); }

    int read(int sector, int count, char* out) override {
        if (!m_state->discStillIn(m_discCount))
            return EngineError::NoCd;
        if (sector < 0 || count < 0 || out == nullptr ||
            static_cast<qint64>(sector) + count > m_track.sectors)
            return EngineError::Position;
        if (count == 0)
            return EngineError::Ok;
        const qint64 bytes = static_cast<qint64>(count) * kCdSectorBytes;
        if (!m_file.seek(m_track.offset + static_cast<qint64>(sector) * kCdSectorBytes))
            return EngineError::NotAvailable;
        qint64 done = 0;
        while (done < bytes) {
            const qint64 got = m_file.read(out + done, bytes - done);
            if (got <= 0)
                break;
            done += got;
        }
        if (done != bytes) {
            qCWarning(lcImage).noquote()
                << "short read from" << QFileInfo(m_track.file).fileName() << "at sector" << sector
                << "of a track of" << m_track.sectors << "sectors";
            return EngineError::NotAvailable;
        }
        return EngineError::Ok;
    }

private:
    std::shared_ptr<State> m_state;
    quint64 m_discCount;
    CueTrack m_track;
    QFile m_file;
};

ImageDrive::ImageDrive(std::shared_ptr<State> state) : m_state(std::move(state)) {}

ImageDrive::~ImageDrive() = default;

std::unique_ptr<ImageDrive> ImageDrive::open(const QString& cuePath, QString* error) {
    auto sheet = std::make_shared<CueSheet>();
    if (!sheet->load(cuePath, error))
        return nullptr;
    if (error != nullptr)
        *error = sheet->problems().join(QStringLiteral("; "));
    auto state = std::make_shared<State>();
    state->cuePath = sheet->path();
    state->description = "Disc image " + QFileInfo(cuePath).fileName().toUtf8();
    state->cdText = sheet->cdTextBlock();
    state->keepDataFiles(*sheet);
    state->sheet = std::move(sheet);
    return std::unique_ptr<ImageDrive>(new ImageDrive(std::move(state)));
}

QString ImageDrive::cuePath() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->cuePath;
}

std::vector<QString> ImageDrive::imageFiles() const {
    std::lock_guard lock(m_state->mutex);
    std::vector<QString> files{m_state->cuePath};
    files.insert(files.end(), m_state->dataFiles.begin(), m_state->dataFiles.end());
    return files;
}

QByteArray ImageDrive::description() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->description;
}

int ImageDrive::info(CdInfo& info) {
    info.rwflags = kCdReadCdR | kCdReadCdRw | kCdReadCdda | kCdReadAccurate;
    info.canopen = 1;
    info.canlock = 1;
    info.maxspeed = kMaxSpeed;
    info.cache = kCacheSize;
    info.cdtext = 1;
    return EngineError::Ok;
}

int ImageDrive::door(std::uint32_t action) {
    std::unique_lock lock(m_state->mutex);
    switch (action) {
        case DoorOpen:
            if (m_state->locked)
                return EngineError::NotAvailable;
            if (!m_state->trayOpen) {
                m_state->trayOpen = true;
                ++m_state->discCount;
                m_state->sheet.reset();
                m_state->cdText.clear();
            }
            return EngineError::Ok;
        case DoorClose: {
            if (!m_state->trayOpen)
                return EngineError::Ok;
            const QString path = m_state->cuePath;
            lock.unlock();
            // The disc goes back in: whatever the image holds now.
            auto sheet = std::make_shared<CueSheet>();
            QString error;
            const bool loaded = sheet->load(path, &error);
            if (!loaded)
                qCWarning(lcImage).noquote() << "disc image" << path << "no longer loads:" << error;
            else if (!sheet->problems().isEmpty())
                qCWarning(lcImage).noquote()
                    << "disc image" << path << "is damaged:" << sheet->problems().join(u"; ");
            lock.lock();
            if (!m_state->trayOpen)
                return EngineError::Ok;  // closed by another caller meanwhile
            m_state->trayOpen = false;
            if (loaded) {
                m_state->cdText = sheet->cdTextBlock();
                m_state->keepDataFiles(*sheet);
                m_state->sheet = std::move(sheet);
            }
            return EngineError::Ok;
        }
        case DoorLock:
            m_state->locked = true;
            return EngineError::Ok;
        case DoorUnlock:
            m_state->locked = false;
            return EngineError::Ok;
        default:
            return EngineError::IllegalParam;
    }
}

bool ImageDrive::doorIsOpen() {
    std::lock_guard lock(m_state->mutex);
    return m_state->trayOpen;
}

bool ImageDrive::doorIsLocked() {
    std::lock_guard lock(m_state->mutex);
    return m_state->locked;
}

bool ImageDrive::isReady() {
    std::lock_guard lock(m_state->mutex);
    return !m_state->trayOpen && m_state->sheet != nullptr;
}

int ImageDrive::toc(std::vector<TocEntry>& tracks) {
    std::shared_ptr<const CueSheet> sheet;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->trayOpen || !m_state->sheet)
            return EngineError::NoCd;
        sheet = m_state->sheet;
    }
    tracks.clear();
    tracks.reserve(sheet->tracks().size());
    for (const CueTrack& t : sheet->tracks()) {
        TocEntry e;
        e.firstSector = t.firstSector;
        e.sectorCount = t.sectors;
        e.audio = t.audio;
        e.pregap = t.pregap;
        e.preEmphasis = t.preEmphasis;
        e.copyPermitted = t.copyPermitted;
        e.fourChannels = t.fourChannels;
        tracks.push_back(e);
    }
    return EngineError::Ok;
}

int ImageDrive::codes(DiscCodes& codes) {
    std::shared_ptr<const CueSheet> sheet;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->trayOpen || !m_state->sheet)
            return EngineError::NoCd;
        sheet = m_state->sheet;
    }
    codes = DiscCodes();
    codes.catalog = sheet->catalog().toStdString();
    for (const CueTrack& t : sheet->tracks())
        codes.isrc.push_back(t.isrc.toStdString());
    return EngineError::Ok;
}

QByteArray ImageDrive::cdText() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->trayOpen || !m_state->sheet)
        return {};
    return m_state->cdText;
}

std::shared_ptr<const CueSheet> ImageDrive::sheetInDrive(quint64* discCount, int* error) const {
    std::lock_guard lock(m_state->mutex);
    if (m_state->trayOpen || !m_state->sheet) {
        *error = EngineError::NoCd;
        return nullptr;
    }
    *discCount = m_state->discCount;
    return m_state->sheet;
}

std::unique_ptr<TrackReader> ImageDrive::openReader(quint64 discCount, const CueTrack& track,
                                                    int* error) const {
    auto reader = std::make_unique<Reader>(m_state, discCount, track);
    if (!reader->openFile()) {
        qCWarning(lcImage).noquote() << "cannot open" << track.file;
        *error = EngineError::NoCd;
        return nullptr;
    }
    *error = EngineError::Ok;
    return reader;
}

std::unique_ptr<TrackReader> ImageDrive::openTrack(int track, int* error) {
    int ignored = EngineError::Ok;
    if (error == nullptr)
        error = &ignored;
    quint64 discCount = 0;
    const std::shared_ptr<const CueSheet> sheet = sheetInDrive(&discCount, error);
    if (!sheet)
        return nullptr;
    if (track < 0 || static_cast<std::size_t>(track) >= sheet->tracks().size()) {
        *error = EngineError::CdTrack;
        return nullptr;
    }
    const CueTrack& t = sheet->tracks()[static_cast<std::size_t>(track)];
    if (!t.audio || t.sectorBytes != kCdSectorBytes) {
        *error = EngineError::NotAudio;
        return nullptr;
    }
    return openReader(discCount, t, error);
}

std::unique_ptr<TrackReader> ImageDrive::openHiddenTrack(int* sectors, int* error) {
    *sectors = 0;
    quint64 discCount = 0;
    const std::shared_ptr<const CueSheet> sheet = sheetInDrive(&discCount, error);
    if (!sheet)
        return nullptr;
    const CueTrack& first = sheet->tracks().front();
    if (!first.audio || first.pregap <= 0 || first.pauseFile.isEmpty() ||
        first.sectorBytes != kCdSectorBytes) {
        *error = EngineError::CdTrack;
        return nullptr;
    }
    CueTrack hidden = first;
    hidden.file = first.pauseFile;
    hidden.offset = first.pauseOffset;
    hidden.sectors = first.pregap;
    std::unique_ptr<TrackReader> reader = openReader(discCount, hidden, error);
    if (reader)
        *sectors = hidden.sectors;
    return reader;
}

}  // namespace velmora
