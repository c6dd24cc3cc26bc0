// The cd* calls: drives, doors, tables of contents, CD-TEXT.

#include "enginerecords.h"

#include <algorithm>
#include <limits>

namespace velmora {

// ------------------------------------------------------------------------------------------
// Drives

const char* Engine::cdGetDriveDescription(std::uint32_t number) {
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith<const char*>(EngineError::Device, nullptr);
    std::lock_guard lock(d->mutex);
    // The bytes are kept in the drive's record because the caller gets a bare pointer into them;
    // it holds until the next call for the same drive replaces the text.
    d->description = d->backend->description();
    return succeedWith(d->description.constData());
}

int Engine::cdGetDriveLetter(std::uint32_t number) {
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith(EngineError::Device, -1);
    const int own = d->backend->letter();
    // A negative letter from the backend means it has none of its own, so one is made from the
    // drive number, counting A as 0: drive 0 gives 3 (D), drive 2 gives 5 (F).
    return succeedWith(own >= 0 ? own : 3 + static_cast<int>(number));  // D, E, ...
}

const char* Engine::cdGetDriveProblem(std::uint32_t number) {
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith<const char*>(EngineError::Device, nullptr);
    std::lock_guard lock(d->mutex);
    d->problem = d->backend->problem();
    // Null comes back both for a drive without a problem and for a number without a drive; only
    // the latter is reported as a failure.
    return succeedWith(d->problem.isEmpty() ? nullptr : d->problem.constData());
}

bool Engine::cdSetReadOffset(std::uint32_t number, int samples) {
    Drive* d = drive(number);
    if (d == nullptr)
        return fail(EngineError::Device);
    std::lock_guard lock(d->mutex);
    if (!d->backend->setReadOffset(samples))
        return fail(EngineError::NotAvailable);
    return succeed();
}

void Engine::setDriveSource(DriveLister lister, DriveMaker maker) {
    // A rescan holds this same mutex while it calls the two functions, so they are never swapped
    // in the middle of one.
    std::lock_guard lock(m_drivesMutex);
    m_driveLister = std::move(lister);
    m_driveMaker = std::move(maker);
}

std::uint32_t Engine::addDrive(std::unique_ptr<DriveBackend> backend) {
    std::lock_guard lock(m_drivesMutex);
    auto d = std::make_unique<Drive>();
    d->backend = std::move(backend);
    m_drives.push_back(std::move(d));
    // Taken while the mutex is still held, so another append cannot come between: with three
    // drives there already, the new one is number 3.
    return static_cast<std::uint32_t>(m_drives.size() - 1);
}

QString Engine::cdGetDriveSource(std::uint32_t number) const {
    const Drive* d = drive(number);
    if (d == nullptr)
        return {};
    // Both never change once the backend is made, so no drive lock is needed.
    const QByteArray node = d->backend->node();
    return node.isEmpty() ? d->backend->imagePath() : QString::fromLocal8Bit(node);
}

int Engine::cdRescanDrives() {
    // Held for the whole rescan, the lister and maker included. Neither may call back into an
    // engine method that looks up a drive, as that would wait for this mutex forever.
    std::lock_guard lock(m_drivesMutex);
    if (m_driveLister && m_driveMaker) {
        const QList<CdDeviceNode> nodes = m_driveLister();
        QList<QByteArray> known;
        for (const auto& d : m_drives) {
            const QByteArray node = d->backend->node();  // never changes
            known.append(node);
            if (node.isEmpty())
                continue;  // a disc image
            // A drive whose node has gone keeps its record and number and is only marked absent,
            // so pointers from drive() stay valid and the mark returns with the node.
            d->present = std::any_of(nodes.begin(), nodes.end(),
                                     [&node](const CdDeviceNode& n) { return n.path == node; });
        }
        for (const CdDeviceNode& node : nodes) {
            if (known.contains(node.path))
                continue;
            auto d = std::make_unique<Drive>();
            d->backend = m_driveMaker(node);
            // Nothing is recorded for a node the maker gives no backend for, so the next rescan
            // tries it again.
            if (!d->backend)
                continue;
            // Keeps a path the lister names twice from becoming two drives.
            known.append(node.path);
            m_drives.push_back(std::move(d));
        }
    }
    // Counts absent drives and disc images too: two drives, one of them now gone, plus one new
    // node give 3.
    return succeedWith(static_cast<int>(m_drives.size()));
}

bool Engine::cdDriveIsPresent(std::uint32_t number) {
    // Only the mark is read, not the drive, so this does not wait for a read that holds the
    // drive's own mutex.
    std::lock_guard lock(m_drivesMutex);
    if (number >= m_drives.size())
        return fail(EngineError::Device);
    return succeedWith(m_drives[number]->present.load());
}

bool Engine::cdGetInfo(std::uint32_t number, CdInfo* info) {
    Drive* d = drive(number);
    if (d == nullptr)
        return fail(EngineError::Device);
    // The caller states its record's size beforehand; a smaller one is refused because the copy
    // below writes a whole CdInfo.
    if (info == nullptr || info->size < sizeof(CdInfo))
        return fail(EngineError::IllegalParam);
    CdInfo filled;
    filled.size = info->size;
    int error = EngineError::Unknown;
    {
        std::lock_guard lock(d->mutex);
        error = d->backend->info(filled);
    }
    if (error != EngineError::Ok)
        return fail(error);  // the caller's record stays as it was
    // Set again in case the backend changed it while filling the record.
    filled.size = info->size;
    *info = filled;
    return succeed();
}

bool Engine::cdDoor(std::uint32_t number, std::uint32_t action) {
    Drive* d = drive(number);
    if (d == nullptr)
        return fail(EngineError::Device);
    if (action > DoorUnlock)
        return fail(EngineError::IllegalParam);
    int error = EngineError::Unknown;
    {
        std::lock_guard lock(d->mutex);
        error = d->backend->door(action);
    }
    return error == EngineError::Ok ? succeed() : fail(error);
}

bool Engine::askDrive(std::uint32_t number, bool (DriveBackend::*question)()) {
    Drive* d = drive(number);
    if (d == nullptr)
        return fail(EngineError::Device);
    std::lock_guard lock(d->mutex);
    // False may be the drive's answer or mean there is no such drive; only the second is a
    // failure.
    return succeedWith((d->backend.get()->*question)());
}

bool Engine::cdDoorIsOpen(std::uint32_t number) {
    return askDrive(number, &DriveBackend::doorIsOpen);
}

bool Engine::cdDoorIsLocked(std::uint32_t number) {
    return askDrive(number, &DriveBackend::doorIsLocked);
}

bool Engine::cdIsReady(std::uint32_t number) {
    return askDrive(number, &DriveBackend::isReady);
}

// Hands the error back instead of reporting it, so each caller can pair it with its own failure
// value.
int Engine::readToc(std::uint32_t number, std::vector<TocEntry>& toc) {
    Drive* d = drive(number);
    if (d == nullptr)
        return EngineError::Device;
    std::lock_guard lock(d->mutex);
    return d->backend->toc(toc);
}

int Engine::cdGetTracks(std::uint32_t number) {
    std::vector<TocEntry> toc;
    const int error = readToc(number, toc);
    if (error != EngineError::Ok)
        return failWith(error, -1);
    return succeedWith(static_cast<int>(toc.size()));
}

int Engine::cdGetTrackLength(std::uint32_t number, std::uint32_t track) {
    std::vector<TocEntry> toc;
    const int error = readToc(number, toc);
    if (error != EngineError::Ok)
        return failWith(error, -1);
    // Tracks count from 0 here: a table of 12 entries takes 0 to 11.
    if (track >= toc.size())
        return failWith(EngineError::CdTrack, -1);
    // Multiplied in 64 bits so that the range check sees the true product. With sectors of 2352
    // bytes, 913045 still fit an int and one more does not.
    const std::int64_t bytes = static_cast<std::int64_t>(toc[track].sectorCount) * kSectorBytes;
    if (bytes < 0 || bytes > std::numeric_limits<int>::max())
        return failWith(EngineError::NotAvailable, -1);
    return succeedWith(static_cast<int>(bytes));
}

bool Engine::cdGetToc(std::uint32_t number, std::vector<TocEntry>* toc) {
    std::vector<TocEntry> entries;
    const int error = readToc(number, entries);
    if (error != EngineError::Ok)
        return failWith(error, false);
    // A null pointer is allowed and merely asks whether the table can be read.
    if (toc != nullptr)
        *toc = std::move(entries);
    return succeedWith(true);
}

bool Engine::cdGetCodes(std::uint32_t number, DiscCodes* codes) {
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith(EngineError::Device, false);
    DiscCodes found;
    int error = EngineError::Ok;
    {
        std::lock_guard lock(d->mutex);
        error = d->backend->codes(found);
    }
    if (error != EngineError::Ok)
        return failWith(error, false);
    if (codes != nullptr)
        *codes = std::move(found);
    return succeedWith(true);
}

const char* Engine::cdGetID(std::uint32_t number, std::uint32_t id) {
    Drive* d = drive(number);
    if (d == nullptr)
        return failWith<const char*>(EngineError::Device, nullptr);
    if (id != kCdIdText)
        return failWith<const char*>(EngineError::IllegalType, nullptr);
    std::lock_guard lock(d->mutex);
    // Asked of the backend directly, since cdIsReady() would lock the mutex already held here. It
    // also tells a missing disc from one without CD-TEXT.
    if (!d->backend->isReady())
        return failWith<const char*>(EngineError::NoCd, nullptr);
    QByteArray block = d->backend->cdText();
    if (block.isEmpty())
        return failWith<const char*>(EngineError::NotAvailable, nullptr);
    // Whoever walks the block stops at an empty entry: make sure there is one.
    if (!block.endsWith('\0'))
        block.append('\0');
    // The block now ends in two zeros, one closing the last text and one standing as the empty
    // entry: "AB" without a zero gains both, "AB" with one gains only this.
    block.append('\0');
    // Replaced only on success, so a failed call leaves the block handed out earlier intact.
    d->idBlock = block;
    return succeedWith(d->idBlock.constData());
}

}  // namespace velmora
