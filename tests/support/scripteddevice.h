#pragma once

// A CD drive's kernel side as a test scripts it, for CdioDrive (cddevice.h): what the status
// ioctls answer, the disc change time, how door actions and the capabilities questions end,
// and which audio reads fail. libcdio reads the disc from `source` (a disc image), so the
// table of contents, CD-TEXT and audio are real. Every call is counted; the clock moves only
// when the test moves it.
//
// The tray follows the door actions that succeed: an eject makes the status CDS_TRAY_OPEN,
// closing the tray CDS_DISC_OK (or CDS_NO_DISC when `source` is empty).

#include <QByteArray>

#include <linux/cdrom.h>

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "cddevice.h"

namespace velmora {

class ScriptedDevice final : public CdDevice {
public:
    struct Counts {
        int opens = 0;
        int closes = 0;
        int status = 0;   // CDROM_DRIVE_STATUS
        int changes = 0;  // CDROM_TIMED_MEDIA_CHANGE and CDROM_MEDIA_CHANGED
        int ejects = 0;
        int trayCloses = 0;
        int locks = 0;
        int capabilities = 0;  // CDROM_GET_CAPABILITY
        int pages = 0;         // MODE SENSE of the capabilities page
        int audioOpens = 0;
    };

    explicit ScriptedDevice(QByteArray source) : disc(std::move(source)) {}

    // The script. Errors are errno values, 0 for success.
    QByteArray disc;  // the image libcdio reads
    int openError = 0;
    int status = CDS_DISC_OK;     // or minus an errno
    std::int64_t changeTime = 1;  // the drive's last disc change, ms
    int timedError = 0;           // e.g. ENOTTY: a kernel without the timed question
    bool changedFlag = false;     // CDROM_MEDIA_CHANGED's answer (cleared once asked)
    int ejectError = 0;
    int closeError = 0;
    int lockError = 0;
    int capabilityMask = 0;    // or minus an errno
    QByteArray page;           // the capabilities page; empty: MODE SENSE fails with EIO
    std::set<int> badSectors;  // absolute sectors whose reads fail
    std::int64_t now = 0;      // the clock, ms
    // Told each lock or unlock the kernel carried out; outlives the device, which its drive
    // owns.
    std::function<void(bool)> lockSeen;

    Counts counts;
    std::vector<std::pair<int, int>> reads;  // (first sector, sectors) of every audio read

    QByteArray source() const override { return disc; }
    int open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    int driveStatus() override;
    int mediaChanged() override;
    int timedMediaChange(std::int64_t& lastChangeMs) override;
    int eject() override;
    int closeTray() override;
    int lockDoor(bool locked) override;
    int capability() override;
    int capabilitiesPage(std::uint8_t* bytes, int size) override;
    bool audioRead(int lsn, int sectors) override;
    void audioOpened() override { ++counts.audioOpens; }
    std::int64_t nowMs() const override { return now; }

private:
    bool m_open = false;
};

}  // namespace velmora
