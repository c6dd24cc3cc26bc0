#include "drivescanner.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

#include "cdiodrive.h"
#include "devicenodes.h"
#include "imagedrive.h"

namespace velmora {

namespace {

Q_LOGGING_CATEGORY(lcScan, "velmora.drives")

}  // namespace

std::unique_ptr<DriveBackend> makeCdDrive(const CdDeviceNode& node) {
    return std::make_unique<CdioDrive>(node.path, node.model);
}

std::vector<std::unique_ptr<DriveBackend>> scanMachineDrives() {
    std::vector<std::unique_ptr<DriveBackend>> drives;
    for (const CdDeviceNode& node : listCdDeviceNodes())
        drives.push_back(makeCdDrive(node));
    return drives;
}

QStringList listDiscImages(const QStringList& imageFolders) {
    QStringList sheets;
    QSet<QString> foldersSeen;
    for (const QString& folder : imageFolders) {
        const QDir dir(folder);
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (folder.isEmpty() || canonical.isEmpty() || !dir.exists() ||
            foldersSeen.contains(canonical))
            continue;
        foldersSeen.insert(canonical);

        // Every entry of a sheet's name but folders and hidden files, also those that cannot
        // be read or are not files: each is either listed or told, never passed over in
        // silence.
        QFileInfoList found =
            dir.entryInfoList({QStringLiteral("*.cue")}, QDir::Files | QDir::System);
        std::sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
            const int c = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a.fileName() < b.fileName();
        });
        for (const QFileInfo& sheet : std::as_const(found))
            sheets << sheet.filePath();
    }
    return sheets;
}

DiscImageRead readDiscImage(const QString& sheet) {
    DiscImageRead read;
    read.sheet = sheet;
    read.drive = ImageDrive::open(sheet, &read.error);
    return read;
}

void takeDiscImage(DiscImageRead read, std::vector<std::unique_ptr<DriveBackend>>* drives,
                   QStringList* skipped) {
    if (!read.drive) {
        qCWarning(lcScan).noquote() << "skipping disc image" << read.sheet << "-" << read.error;
        if (skipped != nullptr)
            *skipped << read.sheet + QStringLiteral(" - ") + read.error;
        return;
    }
    if (!read.error.isEmpty())
        qCWarning(lcScan).noquote() << "disc image" << read.sheet << "is damaged -" << read.error;
    drives->push_back(std::move(read.drive));
}

std::vector<std::unique_ptr<DriveBackend>> scanDrives(const QStringList& imageFolders,
                                                      QStringList* skipped) {
    std::vector<std::unique_ptr<DriveBackend>> drives = scanMachineDrives();
    for (const QString& sheet : listDiscImages(imageFolders))
        takeDiscImage(readDiscImage(sheet), &drives, skipped);
    return drives;
}

}  // namespace velmora
