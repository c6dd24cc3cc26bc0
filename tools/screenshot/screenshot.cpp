// velmora-screenshot: the picture of the main window the software centre's entry shows.
//
//   velmora-screenshot PROGRAM_FOLDER OUT.png
//
// Builds the real window over the drives of PROGRAM_FOLDER/discs (the build's demo disc) as
// the program does at start-up, lets the face load, clicks Extract as a user would (the demo
// disc's tracks) and saves what the window shows. Run on
// Qt's offscreen platform by the build; the sound is a silent output of the tests' own, so no
// sound server is needed, and the settings and the user's folders are temporary ones, so the
// picture is the same on every machine.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <cstdio>

#include "drivescanner.h"
#include "engine.h"
#include "frmmain.h"
#include "movieplayer.h"
#include "programpaths.h"
#include "recordingmessageboxes.h"
#include "virtualclockoutput.h"

namespace {

int fail(const QString& message) {
    QTextStream(stderr) << "velmora-screenshot: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return fail(QStringLiteral("usage: velmora-screenshot PROGRAM_FOLDER OUT.png"));

    QTemporaryDir home;
    if (!home.isValid())
        return fail(QStringLiteral("no temporary folder: %1").arg(home.errorString()));
    velmora::ProgramPaths paths;
    paths.programFolder = QDir(args[1]).absolutePath();
    paths.configFolder = home.filePath(QStringLiteral("config"));
    paths.dataFolder = home.filePath(QStringLiteral("data"));

    velmora::Engine engine(std::make_unique<velmora::VirtualClockProvider>(),
                           velmora::scanDrives({paths.programFolder + QStringLiteral("/discs")}));
    velmora::RecordingMessageBoxes boxes;
    velmora::FrmMain window(engine, boxes, paths);
    if (!window.Form_Load())
        return fail(QStringLiteral("the window did not load"));
    window.show();
    // The face loads on the event loop; give it its first frames.
    QElapsedTimer waited;
    waited.start();
    while (window.Flash->status() == QQuickWidget::Loading && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (window.Flash->status() != QQuickWidget::Ready)
        return fail(QStringLiteral("the face did not load from %1").arg(paths.programFolder));
    QQuickItem* extract =
        window.Flash->rootObject()->findChild<QQuickItem*>(QStringLiteral("IDC_FS_ShowExtract"));
    if (extract == nullptr)
        return fail(QStringLiteral("the face has no Extract button"));
    const QPointF middle =
        extract->mapToScene(QPointF(extract->width() / 2, extract->height() / 2));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      window.Flash->mapTo(&window, middle.toPoint()));
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    if (!window.grab().save(args[2], "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(args[2]));
    window.close();
    return 0;
}
