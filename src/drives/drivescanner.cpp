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

void addPhysicalDrives(std::vector<std::unique_ptr<DriveBackend>>& drives) {
    for (const CdDeviceNode& node : listCdDeviceNodes())
        drives.push_back(makeCdDrive(node));
}

}  // namespace

std::unique_ptr<DriveBackend> makeCdDrive(const CdDeviceNode& node) {
    return std::make_unique<CdioDrive>(node.path, node.model);
}

std::vector<std::unique_ptr<DriveBackend>> scanDrives(const QStringList& imageFolders,
                                                      QStringList* skipped) {
    std::vector<std::unique_ptr<DriveBackend>> drives;
    addPhysicalDrives(drives);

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
        QFileInfoList sheets =
            dir.entryInfoList({QStringLiteral("*.cue")}, QDir::Files | QDir::System);
        std::sort(sheets.begin(), sheets.end(), [](const QFileInfo& a, const QFileInfo& b) {
            const int c = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
            return c != 0 ? c < 0 : a.fileName() < b.fileName();
        });
        for (const QFileInfo& sheet : std::as_const(sheets)) {
            QString error;
            std::unique_ptr<ImageDrive> drive = ImageDrive::open(sheet.filePath(), &error);
            if (!drive) {
                qCWarning(lcScan).noquote()
                    << "skipping disc image" << sheet.filePath() << "-" << error;
                if (skipped != nullptr)
                    *skipped << sheet.filePath() + QStringLiteral(" - ") + error;
                continue;
            }
            if (!error.isEmpty())
                qCWarning(lcScan).noquote()
                    << "disc image" << sheet.filePath() << "is damaged -" << error;
            drives.push_back(std::move(drive));
        }
    }
    return drives;
}

}  // namespace velmora
