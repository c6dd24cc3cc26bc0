#include "startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "audioengine.h"
#include "frmripp.h"
#include "messageboxes.h"

namespace velmora {

namespace {

const QString kLongText = QStringLiteral(
    "Error: Couldn't Initialize Digital Output, The program will not work "
    "correclty.\nThe sound device may not be installed correclty.\n");
const QString kShortText = QStringLiteral("Error: Couldn't Initialize Digital Output.\n");

}  // namespace

InitFailure initFailureFor(int code) {
    struct Row {
        int code;
        const char* name;
        bool shortText;
        bool goesOn;
    };
    static constexpr Row kRows[] = {
        {EngineError::Mem, "BASS_ERROR_MEM", false, false},
        {EngineError::Driver, "BASS_ERROR_DRIVER", false, false},
        {EngineError::Format, "BASS_ERROR_FORMAT", false, false},
        {EngineError::Already, "BASS_ERROR_ALREADY", true, true},
        {EngineError::No3D, "BASS_ERROR_NO3D", false, false},
        {EngineError::Device, "BASS_ERROR_DEVICE", false, true},
        {EngineError::Unknown, "BASS_ERROR_UNKNOWN", false, false},
    };
    // A code missing from the table keeps this row: the long text, and loading ends.
    // EngineError::Already, for one, gives the short text with "Error Code:BASS_ERROR_ALREADY" and
    // loading goes on.
    Row row{code, "BASS_ERROR_UNKNOWN2", false, false};
    for (const Row& known : kRows) {
        if (known.code == code)
            row = known;
    }
    const QString codeLine = QStringLiteral("Error Code:") + QLatin1String(row.name);
    return {(row.shortText ? kShortText : kLongText) + codeLine, row.goesOn};
}

bool InitDigitalOutput(AudioEngine& engine, MessageBoxes& boxes, std::uintptr_t window) {
    if (engine.init(1, 44100, 0, window, nullptr))
        return true;
    const InitFailure failure = initFailureFor(engine.errorGetCode());
    boxes.show({failure.text, QStringLiteral("Digital output"), BoxIcon::Error, BoxButtons::Ok});
    return failure.loadingGoesOn;
}

void DisableSliderToolTips(QSlider* slider) {
    // Qt sliders have no value tip of their own; make sure no tip is set either, so nothing
    // pops up over the thumb while it moves.
    slider->setToolTip(QString());
}

void SetTrackListTabStops(QListWidget* /*lstTracks*/) {
    // The plain list never shows and Qt list items draw no tab stops: there is nothing to
    // line up. The step keeps its place among the start-up steps.
}

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal) {
    const char byte = static_cast<char>(signal);
    // Only async-signal-safe calls may stand in this handler; errno is put back because the
    // interrupted code may be about to read it.
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

namespace {

QPointer<QWidget> g_windowToClose;

// One step towards the end, taken again every tenth of a second until the program has gone.
void EndStep(QCoreApplication& app, bool closeAsked) {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog != nullptr && qobject_cast<FrmRipp*>(dialog) == nullptr) {
        dialog->reject();  // as Escape: the safe answer
    } else if (g_windowToClose != nullptr && g_windowToClose->isVisible()) {
        // With the rip window up, the window stops the rip and closes after it: asked once.
        if (!closeAsked || dialog == nullptr)
            g_windowToClose->close();
        closeAsked = true;
    } else {
        app.quit();
    }
    QTimer::singleShot(100, &app, [&app, closeAsked] { EndStep(app, closeAsked); });
}

}  // namespace

void QuitOnTerminationSignals(QCoreApplication& app, QWidget& window) {
    g_windowToClose = &window;
    if (g_signalPipe[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
        }
        EndStep(app, false);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

}  // namespace velmora
