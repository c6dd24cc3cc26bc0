#pragma once

// The program as a citizen of the desktop: the MPRIS player on the session bus, the drive
// named on the command line, and the one instance per user that later starts hand their
// drive to. main() makes one of these once the window has loaded; `BeforeWindow` runs first,
// before there is a display.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "commandline.h"
#include "drivebackend.h"

class QTimer;

namespace velmora {

class CommandDispatcher;
class Engine;
class ImageScan;
class InstanceServer;
class MprisPlayer;
struct FrmMainContext;

// Reads the command line (`arguments`, the program's name first) and, when another Velmora of
// this user runs (at InstanceSocketPath(), set in *socketPath), hands it the drive. Prints
// what there is to print. Returns the process's exit code when it is to end here (--help,
// --version, a usage error, handed over), else nothing, with the drive to select in *drive.
std::optional<int> BeforeWindow(const QStringList& arguments, QString* drive, QString* socketPath);

// Makes `drive` (a checked device node or CUE sheet) the current drive: a sheet outside the
// image folders, or a drive plugged in since the last scan, joins the list for this run.
// Reads the drive again when it is the current one already. False when it could not be
// opened after all (gone since it was checked), *problem saying why.
bool SelectDrive(FrmMainContext& context, Engine& engine, const DriveArgument& drive,
                 QString* problem);

// As many images as users commonly keep are read before the window shows, as they always
// were; past that the window does not wait for them.
inline constexpr int kImagesReadBeforeWindow = 20;

// The drives the window loads with: the machine's drives and the first
// kImagesReadBeforeWindow of the scan's images, read at once. The scan then goes on with the
// rest on its thread (the second core reads while the window is made).
std::vector<std::unique_ptr<DriveBackend>> DrivesBeforeWindow(ImageScan& scan);

// Lists the drives `scan` reads on its thread as they come: each batch joins the engine after
// every drive it has and the drive list in its place; once the scan is done, the sheets it
// skipped (all of them, those read before the window too) are told on the drive panel.
// Starts the scan. Connections end with `owner`.
void ListScannedImages(FrmMainContext& context, Engine& engine, ImageScan& scan, QObject* owner);

class DesktopIntegration : public QObject {
    Q_OBJECT

public:
    // `tick`: the window's 50 ms timer. The window owns this (its parent).
    DesktopIntegration(FrmMainContext& context, Engine& engine, CommandDispatcher& dispatcher,
                       QTimer* tick, QObject* parent);
    ~DesktopIntegration() override;

    // The MPRIS player on the session bus and the instance socket at `socketPath` (empty:
    // none), then `drive` (from the command line) selected. Nothing here keeps the program
    // from running: no bus, no socket, each is done without.
    void start(const QString& drive, const QString& socketPath);

    MprisPlayer* mpris() const { return m_mpris; }

    // What a later start handed over: the window comes to the front and the drive is
    // selected, at once or, while a rip runs or a box is open, as soon as that is over.
    void handOver(const QString& argument);

    // While `scan` runs, a drive asked for that is not listed yet waits for its end: it may be
    // among the images still to read, and one that is not joins the list after them, where it
    // would have come after a scan at start. The scan outlives this.
    void waitForScan(ImageScan* scan);

private:
    void selectPendingDrive();

    FrmMainContext& m_context;
    Engine& m_engine;
    MprisPlayer* m_mpris;
    InstanceServer* m_server = nullptr;
    QString m_pendingDrive;
    ImageScan* m_scan = nullptr;
    QString m_driveAfterScan;
};

}  // namespace velmora
