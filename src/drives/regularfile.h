#pragma once

// Opening a file that came from outside (a CUE sheet, or a data file a sheet names) only when
// it is a regular file.

#include <QFile>
#include <QString>

namespace velmora {

// Why a file was not opened.
struct OpenFailure {
    bool notRegular = false;  // something other than a regular file is there
    QString why;              // "no such file", "not a regular file", or the system's reason
};

// Opens `path` for reading into `file` when it is a regular file or a link to one. A FIFO in
// its place would block the open until a writer came, and a device such as /dev/zero would
// never end; neither is opened. The type is checked before opening and again on the open
// descriptor, since something else may be put in its place in between, and the open does not
// block. False when the file was not opened; *failure (when given) then says why.
bool openRegularFile(const QString& path, QFile& file, OpenFailure* failure);

}  // namespace velmora
