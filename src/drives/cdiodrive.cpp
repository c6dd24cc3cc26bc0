#include "cdiodrive.h"

#include <QLoggingCategory>

#define DO_NOT_WANT_PARANOIA_COMPATIBILITY
#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "cdtextblock.h"

namespace velmora {

namespace {

// libcdio's debug chatter is off unless asked for with QT_LOGGING_RULES.
Q_LOGGING_CATEGORY(lcCdio, "velmora.cdio", QtInfoMsg)

// Between the last audio track of the first session and the data track of the next session
// (an Enhanced CD) lie the first session's lead-out and the next one's lead-in and pregap,
// which belong to no track.
constexpr int kSessionGap = 11400;
// How often paranoia re-reads a sector before giving up on it.
constexpr int kReadRetries = 20;

void logToQt(cdio_log_level_t level, const char message[]) {
    const char* text = message != nullptr ? message : "";
    switch (level) {
        case CDIO_LOG_DEBUG:
            qCDebug(lcCdio, "%s", text);
            break;
        case CDIO_LOG_INFO:
            qCInfo(lcCdio, "%s", text);
            break;
        case CDIO_LOG_WARN:
            qCWarning(lcCdio, "%s", text);
            break;
        case CDIO_LOG_ERROR:
        case CDIO_LOG_ASSERT:
            qCCritical(lcCdio, "%s", text);
            break;
    }
}

int engineErrorOf(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return EngineError::Device;  // the drive is gone (unplugged)
        case ENOMEDIUM:
            return EngineError::NoCd;
        default:
            return EngineError::NotAvailable;  // busy, locked, not supported, refused
    }
}

// A short-lived descriptor for the ioctls. O_NONBLOCK: opening must not wait for a disc, nor
// make the kernel lock the door as an open for reading would.
class DeviceFile {
public:
    explicit DeviceFile(const QByteArray& device)
        : m_fd(::open(device.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
          m_error(m_fd < 0 ? errno : 0) {}
    ~DeviceFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int openError() const { return m_error; }
    // The ioctl's result, or -1 with errno set.
    int control(unsigned long request, long argument) const {
        return m_fd >= 0 ? ::ioctl(m_fd, request, argument) : (errno = m_error, -1);
    }

private:
    int m_fd;
    int m_error;
};

struct CdioCloser {
    void operator()(CdIo_t* cdio) const { cdio_destroy(cdio); }
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioCloser>;

// A device node goes to the system's CD-ROM driver; anything else to whichever of libcdio's
// image drivers takes it.
driver_id_t driverFor(const QByteArray& device) {
    struct stat info {};
    if (::stat(device.constData(), &info) == 0 && S_ISBLK(info.st_mode))
        return DRIVER_DEVICE;
    return DRIVER_UNKNOWN;
}

CdioPtr openCdio(const QByteArray& device) {
    CdioDrive::routeLibraryLog();
    return CdioPtr(cdio_open(device.constData(), driverFor(device)));
}

// What the drive's capabilities mode page (0x2A) adds to libcdio's capability bits.
struct CapabilitiesPage {
    bool valid = false;
    bool method2 = false;        // reads CD-R/RW written in fixed packets ("method 2")
    bool accurate = false;       // CD-DA stream is accurate: reads restart at the exact sector
    std::uint32_t maxSpeed = 0;  // KB/s
    std::uint32_t cache = 0;     // KB
};

CapabilitiesPage parseCapabilitiesPage(const std::uint8_t* data, std::size_t length,
                                       std::size_t pageAt) {
    CapabilitiesPage page;
    constexpr std::size_t kNeeded = 16;  // through the buffer size field
    if (pageAt > length || length - pageAt < kNeeded)
        return page;
    const std::uint8_t* p = data + pageAt;
    if ((p[0] & 0x3F) != CDIO_MMC_CAPABILITIES_PAGE || p[1] + 2u < kNeeded)
        return page;
    page.valid = true;
    page.method2 = (p[2] & 0x04) != 0;
    page.accurate = (p[5] & 0x02) != 0;
    page.maxSpeed = static_cast<std::uint32_t>(p[8] << 8 | p[9]);
    page.cache = static_cast<std::uint32_t>(p[12] << 8 | p[13]);
    return page;
}

CapabilitiesPage readCapabilitiesPage(CdIo_t* cdio) {
    // The 10-byte MODE SENSE first (an 8-byte header), then the 6-byte one (a 4-byte header)
    // for older drives; either header says how long the block descriptors before the page are.
    std::uint8_t buffer[256] = {};
    if (mmc_mode_sense_10(cdio, buffer, sizeof buffer, CDIO_MMC_CAPABILITIES_PAGE) ==
        DRIVER_OP_SUCCESS) {
        const std::size_t length =
            std::min<std::size_t>(sizeof buffer, (buffer[0] << 8 | buffer[1]) + 2u);
        const std::size_t descriptors = static_cast<std::size_t>(buffer[6] << 8 | buffer[7]);
        const CapabilitiesPage page = parseCapabilitiesPage(buffer, length, 8 + descriptors);
        if (page.valid)
            return page;
    }
    std::memset(buffer, 0, sizeof buffer);
    // The 6-byte command's allocation length is one byte.
    if (mmc_mode_sense_6(cdio, buffer, 255, CDIO_MMC_CAPABILITIES_PAGE) == DRIVER_OP_SUCCESS) {
        const std::size_t length = std::min<std::size_t>(255, buffer[0] + 1u);
        return parseCapabilitiesPage(buffer, length, 4u + buffer[3]);
    }
    return {};
}

QByteArray trimmedField(const char* field, std::size_t size) {
    return QByteArray(field, static_cast<qsizetype>(strnlen(field, size))).simplified();
}

// Paranoia reports trouble through a callback without a context pointer; reads run on one
// thread at a time per reader, so a flag of the calling thread is enough.
thread_local bool t_sectorSkipped = false;

void paranoiaCallback(long /*position*/, paranoia_cb_mode_t mode) {
    if (mode == PARANOIA_CB_SKIP)
        t_sectorSkipped = true;
}

}  // namespace

// ------------------------------------------------------------------------------------------

struct CdioDrive::State {
    enum class Media { Ready, Unknown, TrayOpen, NotReady, Failed };
    enum class Disc { NotRead, Read, Unreadable };

    std::mutex mutex;
    QByteArray device;
    QByteArray description;
    bool locked = false;
    bool infoKnown = false;
    CdInfo info;

    Disc disc = Disc::NotRead;
    quint64 discCount = 0;  // counts the discs seen; a reader reads only its own
    std::vector<TocEntry> toc;
    QByteArray cdText;
    std::set<Reader*> readers;

    // Everything below runs with the mutex held.

    Media media();
    // The disc as the drive last reported it is no longer there: forget what was read of it.
    void forgetDisc();
    // Follows the drive's status; false when no disc can be in.
    bool followMedia();
    // Reads the table of contents and CD-TEXT unless known. EngineError::Ok or NoCd.
    int readDisc();
    int readyDisc() {
        if (!followMedia())
            return EngineError::NoCd;
        return readDisc();
    }
    void releaseReaders();
};

class CdioDrive::Reader final : public TrackReader {
public:
    Reader(std::shared_ptr<State> state, quint64 discCount, int firstSector, int sectors)
        : m_state(std::move(state)),
          m_discCount(discCount),
          m_firstSector(firstSector),
          m_sectors(sectors) {
        m_state->readers.insert(this);  // the caller holds the mutex
    }

    ~Reader() override {
        std::lock_guard lock(m_state->mutex);
        m_state->readers.erase(this);
        release();
    }

    // Opens libcdio, the CD-DA layer and paranoia. The state's mutex is held.
    int acquire() {
        if (m_paranoia != nullptr)
            return EngineError::Ok;
        m_cdio = openCdio(m_state->device).release();
        if (m_cdio == nullptr)
            return EngineError::NoCd;
        m_cdda = cdio_cddap_identify_cdio(m_cdio, CDDA_MESSAGE_FORGETIT, nullptr);
        if (m_cdda == nullptr || cdio_cddap_open(m_cdda) != 0) {
            release();
            return EngineError::NotAvailable;
        }
        m_paranoia = cdio_paranoia_init(m_cdda);
        if (m_paranoia == nullptr) {
            release();
            return EngineError::Mem;
        }
        // Full checking, but a sector that stays unreadable is given up on (and reported)
        // rather than retried for ever. The cache model stays at its default: shrinking it
        // makes paranoia skip sectors it could verify.
        cdio_paranoia_modeset(m_paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        m_next = -1;
        return EngineError::Ok;
    }

    // Gives up every handle on the device, in the reverse order of acquire(). The state's
    // mutex is held.
    void release() {
        if (m_paranoia != nullptr)
            cdio_paranoia_free(m_paranoia);
        if (m_cdda != nullptr)
            cdio_cddap_close_no_free_cdio(m_cdda);
        if (m_cdio != nullptr)
            cdio_destroy(m_cdio);
        m_paranoia = nullptr;
        m_cdda = nullptr;
        m_cdio = nullptr;
        m_next = -1;
    }

    int read(int sector, int count, char* out) override {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->followMedia() || m_state->discCount != m_discCount) {
            release();
            return EngineError::NoCd;
        }
        if (sector < 0 || count < 0 || out == nullptr ||
            static_cast<qint64>(sector) + count > m_sectors)
            return EngineError::Position;
        if (count == 0)
            return EngineError::Ok;
        if (const int error = acquire(); error != EngineError::Ok)
            return error;

        if (m_next != sector) {
            cdio_paranoia_seek(m_paranoia, m_firstSector + sector, SEEK_SET);
            m_next = sector;
        }
        for (int i = 0; i < count; ++i) {
            t_sectorSkipped = false;
            const std::int16_t* samples =
                cdio_paranoia_read_limited(m_paranoia, paranoiaCallback, kReadRetries);
            if (samples == nullptr || t_sectorSkipped) {
                release();
                if (!m_state->followMedia() || m_state->discCount != m_discCount)
                    return EngineError::NoCd;
                qCWarning(lcCdio).noquote()
                    << m_state->device << "cannot read sector" << m_firstSector + sector + i;
                return EngineError::NotAvailable;
            }
            char* to = out + static_cast<std::ptrdiff_t>(i) * kCdSectorBytes;
            // Paranoia gives samples in the machine's byte order; decoded audio is little-endian.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(to, samples, kCdSectorBytes);
            } else {
                for (int s = 0; s < kCdSectorBytes / 2; ++s) {
                    const auto v = static_cast<std::uint16_t>(samples[s]);
                    to[2 * s] = static_cast<char>(v & 0xFF);
                    to[2 * s + 1] = static_cast<char>(v >> 8);
                }
            }
            ++m_next;
        }
        return EngineError::Ok;
    }

private:
    std::shared_ptr<State> m_state;
    quint64 m_discCount;
    int m_firstSector;
    int m_sectors;
    CdIo_t* m_cdio = nullptr;
    cdrom_drive_t* m_cdda = nullptr;
    cdrom_paranoia_t* m_paranoia = nullptr;
    int m_next = -1;  // the track's sector paranoia delivers next, -1 when unknown
};

CdioDrive::State::Media CdioDrive::State::media() {
    const DeviceFile file(device);
    const int status = file.control(CDROM_DRIVE_STATUS, CDSL_CURRENT);
    if (status < 0) {
        // Not a CD-ROM device (an image libcdio reads, say): only reading the disc tells.
        return (errno == ENOTTY || errno == EINVAL || errno == ENOSYS) && file.isOpen()
                   ? Media::Unknown
                   : Media::Failed;
    }
    switch (status) {
        case CDS_DISC_OK:
            // Set once per change of disc, also when the drive was not asked in between.
            if (file.control(CDROM_MEDIA_CHANGED, CDSL_CURRENT) == 1)
                forgetDisc();
            return Media::Ready;
        case CDS_TRAY_OPEN:
            return Media::TrayOpen;
        case CDS_NO_INFO:
            return Media::Unknown;
        default:
            return Media::NotReady;
    }
}

void CdioDrive::State::forgetDisc() {
    if (disc != Disc::NotRead)
        ++discCount;
    disc = Disc::NotRead;
    toc.clear();
    cdText.clear();
    releaseReaders();
}

bool CdioDrive::State::followMedia() {
    const Media m = media();
    if (m == Media::Ready || m == Media::Unknown)
        return true;
    forgetDisc();
    return false;
}

int CdioDrive::State::readDisc() {
    if (disc == Disc::Read)
        return EngineError::Ok;
    if (disc == Disc::Unreadable)
        return EngineError::NoCd;  // until the disc changes

    const CdioPtr cdio = openCdio(device);
    if (!cdio)
        return EngineError::NoCd;  // a passing failure: try again next time
    const track_t first = cdio_get_first_track_num(cdio.get());
    const track_t count = cdio_get_num_tracks(cdio.get());
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 ||
        first + count - 1 > 99) {
        disc = Disc::Unreadable;  // blank or not a CD
        return EngineError::NoCd;
    }

    lsn_t sessionStart = CDIO_INVALID_LSN;
    if (cdio_get_last_session(cdio.get(), &sessionStart) != DRIVER_OP_SUCCESS)
        sessionStart = CDIO_INVALID_LSN;

    std::vector<TocEntry> tracks;
    for (int i = 0; i < count; ++i) {
        const auto number = static_cast<track_t>(first + i);
        const lsn_t start = cdio_get_track_lsn(cdio.get(), number);
        const track_t after = i + 1 < count ? static_cast<track_t>(number + 1)
                                            : static_cast<track_t>(CDIO_CDROM_LEADOUT_TRACK);
        const lsn_t end = cdio_get_track_lsn(cdio.get(), after);
        TocEntry entry;
        entry.audio = cdio_get_track_format(cdio.get(), number) == TRACK_FORMAT_AUDIO;
        entry.firstSector = start == CDIO_INVALID_LSN ? 0 : start;
        entry.sectorCount = -1;
        if (start != CDIO_INVALID_LSN && end != CDIO_INVALID_LSN && end > start) {
            int sectors = end - start;
            const bool nextIsData =
                i + 1 < count &&
                cdio_get_track_format(cdio.get(), static_cast<track_t>(number + 1)) !=
                    TRACK_FORMAT_AUDIO;
            if (entry.audio && nextIsData && end == sessionStart && sectors > kSessionGap)
                sectors -= kSessionGap;
            entry.sectorCount = sectors;
        }
        tracks.push_back(entry);
    }

    std::vector<CdTextFields> numbers(tracks.size() + 1);
    if (cdtext_t* text = cdio_get_cdtext(cdio.get())) {  // owned by cdio
        const auto field = [&](cdtext_field_t key, int track) {
            return QString::fromUtf8(cdtext_get_const(text, key, static_cast<track_t>(track)));
        };
        for (std::size_t n = 0; n < numbers.size(); ++n) {
            const int track = n == 0 ? 0 : first + static_cast<int>(n) - 1;
            CdTextFields& f = numbers[n];
            f.title = field(CDTEXT_FIELD_TITLE, track);
            f.performer = field(CDTEXT_FIELD_PERFORMER, track);
            f.songwriter = field(CDTEXT_FIELD_SONGWRITER, track);
            f.composer = field(CDTEXT_FIELD_COMPOSER, track);
            f.arranger = field(CDTEXT_FIELD_ARRANGER, track);
            f.message = field(CDTEXT_FIELD_MESSAGE, track);
        }
    }

    toc = std::move(tracks);
    cdText = CdTextBlock::build(numbers);
    disc = Disc::Read;
    return EngineError::Ok;
}

void CdioDrive::State::releaseReaders() {
    for (Reader* r : readers)
        r->release();
}

// ------------------------------------------------------------------------------------------

void CdioDrive::routeLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(logToQt); });
}

CdioDrive::CdioDrive(const QByteArray& device) : m_state(std::make_shared<State>()) {
    routeLibraryLog();
    m_state->device = device;
    m_state->description = device;
    if (const CdioPtr cdio = openCdio(device)) {
        cdio_hwinfo_t hw{};
        if (cdio_get_hwinfo(cdio.get(), &hw)) {
            const QByteArray name = (trimmedField(hw.psz_vendor, sizeof hw.psz_vendor) + ' ' +
                                     trimmedField(hw.psz_model, sizeof hw.psz_model))
                                        .trimmed();
            if (!name.isEmpty())
                m_state->description = name + " (" + device + ')';
        }
    }
}

CdioDrive::~CdioDrive() = default;

QByteArray CdioDrive::device() const {
    return m_state->device;  // never changes
}

QByteArray CdioDrive::description() const {
    return m_state->description;  // never changes
}

int CdioDrive::info(CdInfo& info) {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->infoKnown) {
        const CdioPtr cdio = openCdio(m_state->device);
        if (!cdio)
            return EngineError::NotAvailable;
        cdio_drive_read_cap_t read = 0;
        cdio_drive_write_cap_t write = 0;
        cdio_drive_misc_cap_t misc = 0;
        cdio_get_drive_cap(cdio.get(), &read, &write, &misc);
        if ((misc & CDIO_DRIVE_CAP_ERROR) != 0) {  // "unknown" still comes with what is known
            read = 0;
            misc = 0;
        }
        const CapabilitiesPage page = readCapabilitiesPage(cdio.get());

        CdInfo found;
        const auto set = [&](bool on, std::uint32_t bit) {
            if (on)
                found.rwflags |= bit;
        };
        set(read & CDIO_DRIVE_CAP_READ_CD_R, kCdReadCdR);
        set(read & CDIO_DRIVE_CAP_READ_CD_RW, kCdReadCdRw);
        set(page.method2, kCdReadCdRw2);
        set(read & CDIO_DRIVE_CAP_READ_DVD_ROM, kCdReadDvd);
        set(read & (CDIO_DRIVE_CAP_READ_DVD_R | CDIO_DRIVE_CAP_READ_DVD_PR), kCdReadDvdR);
        set(read & CDIO_DRIVE_CAP_READ_DVD_RAM, kCdReadDvdRam);
        set(read & CDIO_DRIVE_CAP_READ_MODE2_FORM1, kCdReadMode2Form1);
        set(read & CDIO_DRIVE_CAP_READ_MODE2_FORM2, kCdReadMode2Form2);
        set(misc & CDIO_DRIVE_CAP_MISC_MULTI_SESSION, kCdReadMultiSession);
        set(read & CDIO_DRIVE_CAP_READ_CD_DA, kCdReadCdda);
        set(page.accurate, kCdReadAccurate);
        found.canopen = (misc & CDIO_DRIVE_CAP_MISC_EJECT) != 0 ? 1 : 0;
        found.canlock = (misc & CDIO_DRIVE_CAP_MISC_LOCK) != 0 ? 1 : 0;
        found.maxspeed = page.maxSpeed;
        found.cache = page.cache;
        // Every drive that reads CD audio through MMC reads the lead-in's CD-TEXT as well.
        found.cdtext = (read & CDIO_DRIVE_CAP_READ_CD_DA) != 0 ? 1 : 0;
        m_state->info = found;
        m_state->infoKnown = true;
    }
    const std::uint32_t size = info.size;
    info = m_state->info;
    info.size = size;
    return EngineError::Ok;
}

int CdioDrive::door(std::uint32_t action) {
    if (action > DoorUnlock)
        return EngineError::IllegalParam;
    std::lock_guard lock(m_state->mutex);
    if (action == DoorOpen && m_state->locked)
        return EngineError::NotAvailable;
    // Linux ejects and unlocks only a drive nobody else holds open.
    m_state->releaseReaders();
    const DeviceFile file(m_state->device);
    if (!file.isOpen())
        return engineErrorOf(file.openError());
    int result = -1;
    switch (action) {
        case DoorOpen:
            result = file.control(CDROMEJECT, 0);
            if (result >= 0)
                m_state->forgetDisc();
            break;
        case DoorClose:
            result = file.control(CDROMCLOSETRAY, 0);
            break;
        case DoorLock:
        case DoorUnlock:
            result = file.control(CDROM_LOCKDOOR, action == DoorLock ? 1 : 0);
            if (result >= 0)
                m_state->locked = action == DoorLock;
            break;
    }
    if (result < 0) {
        const int error = errno;
        qCInfo(lcCdio).noquote() << m_state->device << "door action" << action
                                 << "failed:" << std::strerror(error);
        return engineErrorOf(error);
    }
    return EngineError::Ok;
}

bool CdioDrive::doorIsOpen() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->media() != State::Media::TrayOpen)
        return false;
    m_state->forgetDisc();
    return true;
}

bool CdioDrive::doorIsLocked() {
    std::lock_guard lock(m_state->mutex);
    return m_state->locked;
}

bool CdioDrive::isReady() {
    std::lock_guard lock(m_state->mutex);
    return m_state->readyDisc() == EngineError::Ok;
}

int CdioDrive::toc(std::vector<TocEntry>& tracks) {
    std::lock_guard lock(m_state->mutex);
    if (const int error = m_state->readyDisc(); error != EngineError::Ok)
        return error;
    tracks = m_state->toc;
    return EngineError::Ok;
}

QByteArray CdioDrive::cdText() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->readyDisc() != EngineError::Ok)
        return {};
    return m_state->cdText;
}

std::unique_ptr<TrackReader> CdioDrive::openTrack(int track, int* error) {
    int ignored = EngineError::Ok;
    if (error == nullptr)
        error = &ignored;
    // Declared before the lock: a reader that failed to start is destroyed after the lock is
    // released, since its destructor takes the lock itself.
    std::unique_ptr<Reader> reader;
    std::lock_guard lock(m_state->mutex);
    if (const int e = m_state->readyDisc(); e != EngineError::Ok) {
        *error = e;
        return nullptr;
    }
    if (track < 0 || static_cast<std::size_t>(track) >= m_state->toc.size()) {
        *error = EngineError::CdTrack;
        return nullptr;
    }
    const TocEntry& entry = m_state->toc[static_cast<std::size_t>(track)];
    if (!entry.audio) {
        *error = EngineError::NotAudio;
        return nullptr;
    }
    if (entry.sectorCount < 0) {
        *error = EngineError::NotAvailable;
        return nullptr;
    }
    reader =
        std::make_unique<Reader>(m_state, m_state->discCount, entry.firstSector, entry.sectorCount);
    if (const int e = reader->acquire(); e != EngineError::Ok) {
        *error = e;
        return nullptr;
    }
    *error = EngineError::Ok;
    return reader;
}

}  // namespace velmora
