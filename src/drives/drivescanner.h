#pragma once

// Finds the drives the engine offers: the machine's CD drives first, then every disc image
// (a *.cue sheet) in the given folders.

#include <QStringList>

#include <memory>
#include <vector>

#include "devicenodes.h"
#include "drivebackend.h"
#include "imagedrive.h"

namespace velmora {

// The machine's CD drives (listCdDeviceNodes), also those this user may not open, then one ImageDrive per *.cue file of each
// folder in `imageFolders` order (within a folder sorted by file name, case ignored). A folder
// that does not exist, or that was listed already, is passed over; a sheet that does not load
// (whatever is at a *.cue name: a file that cannot be read, a link to a device, a FIFO) is
// skipped with a warning naming the file and the reason, and that line ("<sheet> - <reason>")
// is added to *skipped (when given), so the window can tell the user too.
std::vector<std::unique_ptr<DriveBackend>> scanDrives(const QStringList& imageFolders,
                                                      QStringList* skipped = nullptr);

// The machine's CD drives alone, as scanDrives lists them first.
std::vector<std::unique_ptr<DriveBackend>> scanMachineDrives();

// The backend for one of the machine's drives, as the scan makes it.
std::unique_ptr<DriveBackend> makeCdDrive(const CdDeviceNode& node);

// The sheets scanDrives reads, in its order, without reading them.
QStringList listDiscImages(const QStringList& imageFolders);

// One sheet read: its drive, or null when it does not load; `error` says why, or what is
// damaged in a drive that loaded anyway.
struct DiscImageRead {
    QString sheet;
    std::unique_ptr<ImageDrive> drive;
    QString error;
};
DiscImageRead readDiscImage(const QString& sheet);

// What the scan does with a sheet read: warns of a damaged or skipped sheet, appends the drive
// to *drives or the line to *skipped (when given).
void takeDiscImage(DiscImageRead read, std::vector<std::unique_ptr<DriveBackend>>* drives,
                   QStringList* skipped);

}  // namespace velmora
