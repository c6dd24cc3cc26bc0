#pragma once

// The command line: velmora [--help] [--version] [DEVICE|IMAGE.cue]. Read before anything
// needs a display, so --help and --version work on a console alone.

#include <QString>
#include <QStringList>

namespace velmora {

// What a drive argument names, checked as the drive list would take it.
struct DriveArgument {
    enum class Kind { None, Device, Image };
    Kind kind = Kind::None;
    // Absolute: a device's node as the kernel names it (/dev/sr0 for /dev/cdrom), a sheet's
    // path as given, made absolute.
    QString path;
    // Why it is not a drive, in the system's words where it has them; empty when it is one.
    QString reason;
    bool ok() const { return kind != Kind::None; }
};

// Checks `argument` (relative to `workingFolder` unless absolute): a CD drive's device node,
// or a CUE sheet that loads as a disc image. Nothing is kept open.
// `cdNodes`: the machine's CD drives' nodes (listCdDeviceNodes' paths).
DriveArgument CheckDriveArgument(const QString& argument, const QString& workingFolder,
                                 const QStringList& cdNodes);
// The same over the machine's own drives.
DriveArgument CheckDriveArgument(const QString& argument, const QString& workingFolder);

// The message for an argument that is no drive: "velmora: <path>: not a CD drive or a
// readable CUE sheet (<reason>)".
QString DriveArgumentMessage(const QString& argument, const DriveArgument& checked);

struct StartRequest {
    // Whether the program ends here (help, version, a usage error), and with which code.
    bool exit = false;
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
    // The drive to select at start; empty for the first, as without an argument.
    QString drive;
};

// `arguments` as the process got them, the program's name first. The X and Qt options the
// application reads itself (-platform, -display, -style ...) are let through.
StartRequest ReadCommandLine(const QStringList& arguments, const QString& workingFolder);

// The version as "Velmora 1.2.3".
QString VersionText();

}  // namespace velmora
