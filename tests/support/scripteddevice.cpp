#include "scripteddevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora {

int ScriptedDevice::open() {
    if (m_open)
        return 0;
    ++counts.opens;
    if (openError != 0)
        return openError;
    m_open = true;
    return 0;
}

void ScriptedDevice::close() {
    if (m_open)
        ++counts.closes;
    m_open = false;
}

int ScriptedDevice::driveStatus() {
    ++counts.status;
    return m_open ? status : -EBADF;
}

int ScriptedDevice::mediaChanged() {
    ++counts.changes;
    if (!m_open)
        return -EBADF;
    const bool changed = changedFlag;
    changedFlag = false;
    return changed ? 1 : 0;
}

int ScriptedDevice::timedMediaChange(std::int64_t& lastChangeMs) {
    ++counts.changes;
    if (!m_open)
        return -EBADF;
    if (timedError != 0)
        return -timedError;
    lastChangeMs = changeTime;
    return 0;
}

int ScriptedDevice::eject() {
    ++counts.ejects;
    if (!m_open)
        return -EBADF;
    if (ejectError != 0)
        return -ejectError;
    status = CDS_TRAY_OPEN;
    return 0;
}

int ScriptedDevice::closeTray() {
    ++counts.trayCloses;
    if (!m_open)
        return -EBADF;
    if (closeError != 0)
        return -closeError;
    status = disc.isEmpty() ? CDS_NO_DISC : CDS_DISC_OK;
    ++changeTime;
    return 0;
}

int ScriptedDevice::lockDoor(bool locked) {
    ++counts.locks;
    if (!m_open)
        return -EBADF;
    if (lockError != 0)
        return -lockError;
    if (lockSeen)
        lockSeen(locked);
    return 0;
}

int ScriptedDevice::capability() {
    ++counts.capabilities;
    return m_open ? capabilityMask : -EBADF;
}

int ScriptedDevice::capabilitiesPage(std::uint8_t* bytes, int size) {
    ++counts.pages;
    if (page.isEmpty())
        return -EIO;
    const int n = std::min(size, static_cast<int>(page.size()));
    std::memcpy(bytes, page.constData(), static_cast<std::size_t>(n));
    return n;
}

bool ScriptedDevice::audioRead(int lsn, int sectors) {
    reads.emplace_back(lsn, sectors);
    return std::none_of(badSectors.begin(), badSectors.end(),
                        [&](int bad) { return bad >= lsn && bad < lsn + sectors; });
}

}  // namespace velmora
