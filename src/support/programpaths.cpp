#include "programpaths.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace velmora {

QStringList ProgramPaths::imageFolders() const {
    QStringList folders;
    if (!programFolder.isEmpty())
        folders << programFolder + QStringLiteral("/discs");
    if (!dataFolder.isEmpty())
        folders << dataFolder + QStringLiteral("/discs");
    return folders;
}

ProgramPaths ProgramPaths::find() {
    ProgramPaths paths;
    // The one place that asks where the program is.
    paths.programFolder = QCoreApplication::applicationDirPath();
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        paths.configFolder = config + QStringLiteral("/velmora");
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        paths.dataFolder = data + QStringLiteral("/velmora");
    // The log sits beside the program's folder, named after it.
    paths.errorLog = paths.programFolder + QStringLiteral(" Errors.log");
    return paths;
}

}  // namespace velmora
