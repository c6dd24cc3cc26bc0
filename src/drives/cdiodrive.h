#pragma once

// A real CD drive (/dev/sr0 ...) through libcdio, libcdio-paranoia and the Linux CD-ROM
// ioctls.
//
// The device is opened only for each operation (O_RDONLY | O_NONBLOCK, so a missing disc does
// not block), because Linux refuses to eject or unlock a drive that someone else holds open:
// before a door action the drive's own readers give up their handles, and take new ones at
// their next read. The lock is what this drive last set (Linux cannot report it).
//
// The table of contents and CD-TEXT are read once per disc and read again when the drive
// reports the disc changed, the tray opened or the disc gone. Audio is read through paranoia;
// a read the drive cannot recover, or a disc taken out, makes the read fail with an engine
// error code. Every call is safe from any thread, and readers may outlive the drive.
//
// The device may also be any other source libcdio opens (a BIN/CUE image, for instance): the
// door calls then fail and the disc counts as in when its table of contents can be read.

#include <QByteArray>

#include <memory>

#include "drivebackend.h"

namespace velmora {

class CdioDrive final : public DriveBackend {
public:
    explicit CdioDrive(const QByteArray& device);
    ~CdioDrive() override;
    CdioDrive(const CdioDrive&) = delete;
    CdioDrive& operator=(const CdioDrive&) = delete;

    // Sends libcdio's messages to Qt logging (category "velmora.cdio") instead of standard
    // error. Idempotent; every CdioDrive does it.
    static void routeLibraryLog();

    QByteArray device() const;

    // The drive's vendor and model and its device, "HL-DT-ST DVDRAM GH24NSD1 (/dev/sr0)", or
    // the device alone when the drive does not say.
    QByteArray description() const override;
    int info(CdInfo& info) override;
    int door(std::uint32_t action) override;
    bool doorIsOpen() override;
    bool doorIsLocked() override;
    bool isReady() override;
    int toc(std::vector<TocEntry>& tracks) override;
    QByteArray cdText() override;
    std::unique_ptr<TrackReader> openTrack(int track, int* error) override;

private:
    struct State;
    class Reader;
    std::shared_ptr<State> m_state;
};

}  // namespace velmora
