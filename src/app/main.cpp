#include <QApplication>
#include <QDir>

#include "drivescanner.h"
#include "engine.h"
#include "frmmain.h"
#include "qaudiosinkoutput.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    // Names given without a folder (the movie, the skin, the encoders) resolve beside the
    // program.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    velmora::Engine engine(std::make_unique<velmora::QAudioSinkProvider>(),
                           velmora::scanDrives(velmora::defaultImageFolders()));
    velmora::FrmMain window(engine);
    window.load();
    window.show();
    return app.exec();
}
