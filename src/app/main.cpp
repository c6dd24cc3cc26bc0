#include <QApplication>

#include <memory>
#include <optional>

#include "desktop.h"
#include "drives.h"
#include "drivescanner.h"
#include "engine.h"
#include "facerenderer.h"
#include "firststart.h"
#include "frmmain.h"
#include "imagescan.h"
#include "messageboxes.h"
#include "positiontick.h"
#include "programpaths.h"
#include "pulseoutput.h"
#include "startup.h"
#include "windowbehaviour.h"

int main(int argc, char* argv[]) {
    // The command line, and a hand-over to a Velmora already running, need no display.
    QString drive;
    QString socketPath;
    {
        QCoreApplication early(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("velmora"));
        if (const std::optional<int> exitCode =
                velmora::BeforeWindow(QCoreApplication::arguments(), &drive, &socketPath))
            return *exitCode;
    }
    // At a scale at which the window fits the screen.
    const std::unique_ptr<QApplication> app = velmora::MakeApplicationThatFits(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    // The desktop entry's name, so a Wayland compositor matches the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));
    // Before the face is made: the renderer is fixed when its first scene is.
    velmora::UseFaceRenderer();

    const velmora::ProgramPaths paths = velmora::ProgramPaths::find();
    velmora::MakeDemoDiscAtFirstStart(paths);
    // The first images are read before the window, so it comes up on the first drive with its
    // disc; many more are read behind the shown window and join the list as they come.
    velmora::ImageScan imageScan(paths.imageFolders());
    velmora::Engine engine(std::make_unique<velmora::PulseOutputProvider>(),
                           velmora::DrivesBeforeWindow(imageScan));
    engine.setEncoderFolder(paths.programFolder);
    engine.setDriveSource([] { return velmora::listCdDeviceNodes(); }, velmora::makeCdDrive);
    velmora::QtMessageBoxes boxes;
    velmora::FrmMain frmMain(engine, boxes, paths);
    boxes.setParent(&frmMain);
    if (!frmMain.Form_Load())
        return 1;
    // A quit that does not come through the window (the session ending) still unlocks the
    // drives and releases the engine.
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, &frmMain, &QWidget::close);
    velmora::QuitOnTerminationSignals(*app, frmMain);
    frmMain.show();
    velmora::DesktopIntegration desktop(frmMain.context(), engine, frmMain.dispatcher,
                                        frmMain.positionTick->tmrPlaybackPosition, &frmMain);
    // Lists the images read behind the window, and tells the sheets skipped once all are read.
    velmora::ListScannedImages(frmMain.context(), engine, imageScan, &frmMain);
    desktop.waitForScan(&imageScan);
    desktop.start(drive, socketPath);
    return app->exec();
}
