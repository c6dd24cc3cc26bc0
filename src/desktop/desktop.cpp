#include "desktop.h"

#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <utility>

#include "drives.h"
#include "drivescanner.h"
#include "engine.h"
#include "frmmaincontext.h"
#include "frmmainui.h"
#include "imagedrive.h"
#include "imagescan.h"
#include "mpris.h"
#include "singleinstance.h"

namespace velmora {

namespace {

void printTo(std::FILE* stream, const QString& text) {
    if (text.isEmpty())
        return;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The engine's number of the drive that reads `path`, -1 when none does.
int findDrive(Engine& engine, const QString& path) {
    const QString wanted = QFileInfo(path).canonicalFilePath();
    if (wanted.isEmpty())
        return -1;
    for (std::uint32_t drive = 0; engine.cdGetDriveDescription(drive) != nullptr; ++drive) {
        const QString source = engine.cdGetDriveSource(drive);
        if (!source.isEmpty() && engine.cdDriveIsPresent(drive) &&
            QFileInfo(source).canonicalFilePath() == wanted)
            return int(drive);
    }
    return -1;
}

}  // namespace

std::optional<int> BeforeWindow(const QStringList& arguments, QString* drive, QString* socketPath) {
    const StartRequest request = ReadCommandLine(arguments, QDir::currentPath());
    printTo(stdout, request.standardOutput);
    printTo(stderr, request.standardError);
    if (request.exit)
        return request.exitCode;
    // Asked only now: --help and --version need no runtime folder, nor a word about one.
    *socketPath = InstanceSocketPath();
    if (!socketPath->isEmpty()) {
        switch (HandOverToRunningInstance(*socketPath, request.drive)) {
            case HandOverResult::Delivered:
                return 0;
            case HandOverResult::NoAnswer:
                printTo(stderr, QStringLiteral("velmora: a Velmora already running did not "
                                               "answer; starting another\n"));
                break;
            case HandOverResult::NoInstance:
                break;
        }
    }
    *drive = request.drive;
    return std::nullopt;
}

bool SelectDrive(FrmMainContext& context, Engine& engine, const DriveArgument& drive,
                 QString* problem) {
    int number = findDrive(engine, drive.path);
    if (number < 0 && drive.kind == DriveArgument::Kind::Device) {
        engine.cdRescanDrives();  // plugged in since the list was made
        number = findDrive(engine, drive.path);
    }
    if (number < 0) {
        std::unique_ptr<DriveBackend> backend;
        if (drive.kind == DriveArgument::Kind::Image) {
            QString error;
            backend = ImageDrive::open(drive.path, &error);
            if (!backend) {
                *problem = error;
                return false;
            }
        } else {
            backend = makeCdDrive(CdDeviceNode{QFile::encodeName(drive.path), {}});
        }
        number = int(engine.addDrive(std::move(backend)));
    }
    // The list takes in a drive it did not have, leaving the current one current.
    RefreshDriveList(context);
    QComboBox& list = *context.ui.cmbCDDrives;
    const int index = list.findData(std::uint32_t(number));
    if (index < 0) {
        *problem = QStringLiteral("the drive is not in the list");
        return false;
    }
    // As a pick in the list does: the chosen drive is read, again if it was chosen already.
    if (index == list.currentIndex())
        cmbCDDrives_Click(context);
    else
        list.setCurrentIndex(index);
    return true;
}

std::vector<std::unique_ptr<DriveBackend>> DrivesBeforeWindow(ImageScan& scan) {
    std::vector<std::unique_ptr<DriveBackend>> drives = scanMachineDrives();
    scan.readNow(kImagesReadBeforeWindow, &drives);
    scan.start();
    return drives;
}

void ListScannedImages(FrmMainContext& context, Engine& engine, ImageScan& scan, QObject* owner) {
    const auto listFound = [&context, &engine, &scan] {
        std::vector<std::unique_ptr<DriveBackend>> drives = scan.takeFound();
        if (drives.empty())
            return;
        // Only appended: the numbers a rip or playback holds stay those of their drives.
        std::uint32_t first = 0;
        for (std::size_t i = 0; i < drives.size(); ++i) {
            const std::uint32_t number = engine.addDrive(std::move(drives[i]));
            if (i == 0)
                first = number;
        }
        ListAddedDrives(context, first);
    };
    const auto tellSkipped = [&context, &scan, owner] {
        ShowSkippedImages(context, owner, scan.skipped());
    };
    QObject::connect(&scan, &ImageScan::found, owner, listFound);
    QObject::connect(&scan, &ImageScan::finished, owner, tellSkipped);
    // The scan may have begun earlier and handed over already (a box's event loop runs the
    // queue), or read everything before the window.
    listFound();
    if (scan.isDone())
        tellSkipped();
    scan.start();
}

DesktopIntegration::DesktopIntegration(FrmMainContext& context, Engine& engine,
                                       CommandDispatcher& dispatcher, QTimer* tick, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_engine(engine),
      m_mpris(new MprisPlayer(context, dispatcher, tick, this)) {
    if (tick != nullptr)
        connect(tick, &QTimer::timeout, this, &DesktopIntegration::selectPendingDrive);
}

DesktopIntegration::~DesktopIntegration() = default;

void DesktopIntegration::start(const QString& drive, const QString& socketPath) {
    m_mpris->registerOnSessionBus();
    if (!socketPath.isEmpty()) {
        m_server = new InstanceServer(this);
        if (m_server->listen(socketPath))
            connect(m_server, &InstanceServer::handedOver, this, &DesktopIntegration::handOver);
        else
            qDebug("Another Velmora listens for later starts; this one does not.");
    }
    if (!drive.isEmpty()) {
        m_pendingDrive = drive;
        selectPendingDrive();
    }
}

void DesktopIntegration::handOver(const QString& argument) {
    m_mpris->raise();
    if (argument.isEmpty())
        return;
    // The later start made its argument absolute; a relative one would be read against this
    // process's folder, which is not what its user meant.
    if (!QDir::isAbsolutePath(argument)) {
        printTo(stderr, QStringLiteral("velmora: a handed-over drive name was not absolute; "
                                       "it is ignored\n"));
        return;
    }
    const DriveArgument checked = CheckDriveArgument(argument, QDir::rootPath());
    if (!checked.ok()) {
        printTo(stderr, DriveArgumentMessage(argument, checked) + u'\n');
        return;
    }
    m_pendingDrive = checked.path;
    selectPendingDrive();
}

void DesktopIntegration::waitForScan(ImageScan* scan) {
    m_scan = scan;
    if (m_scan == nullptr)
        return;
    connect(m_scan, &ImageScan::finished, this, [this] {
        if (m_driveAfterScan.isEmpty())
            return;
        m_pendingDrive = std::exchange(m_driveAfterScan, QString());
        selectPendingDrive();
    });
}

void DesktopIntegration::selectPendingDrive() {
    // A rip keeps its drive to the end, and a box open waits for its answer: the drive
    // follows once the window takes input again (the tick looks).
    if (m_pendingDrive.isEmpty() || !m_mpris->windowTakesInput())
        return;
    const QString path = std::exchange(m_pendingDrive, QString());
    // A later wish replaces one waiting for the scan.
    m_driveAfterScan.clear();
    const DriveArgument checked = CheckDriveArgument(path, QDir::rootPath());
    if (checked.ok() && m_scan != nullptr && !m_scan->isDone() &&
        findDrive(m_engine, checked.path) < 0) {
        m_driveAfterScan = path;
        return;
    }
    QString problem = checked.reason;
    if (!checked.ok() || !SelectDrive(m_context, m_engine, checked, &problem))
        printTo(stderr, DriveArgumentMessage(path, DriveArgument{{}, {}, problem}) + u'\n');
    m_mpris->announceChanges();
}

}  // namespace velmora
