#pragma once

// Finds the drives the engine offers: the machine's CD drives first, then every disc image
// (a *.cue sheet) in the given folders.

#include <QStringList>

#include <memory>
#include <vector>

#include "devicenodes.h"
#include "drivebackend.h"

namespace velmora {

// The machine's CD drives (listCdDeviceNodes), also those this user may not open, then one ImageDrive per *.cue file of each
// folder in `imageFolders` order (within a folder sorted by file name, case ignored). A folder
// that does not exist, or that was listed already, is passed over; a sheet that does not load
// (whatever is at a *.cue name: a file that cannot be read, a link to a device, a FIFO) is
// skipped with a warning naming the file and the reason, and that line ("<sheet> - <reason>")
// is added to *skipped (when given), so the window can tell the user too.
std::vector<std::unique_ptr<DriveBackend>> scanDrives(const QStringList& imageFolders,
                                                      QStringList* skipped = nullptr);

// The backend for one of the machine's drives, as the scan makes it.
std::unique_ptr<DriveBackend> makeCdDrive(const CdDeviceNode& node);

}  // namespace velmora
