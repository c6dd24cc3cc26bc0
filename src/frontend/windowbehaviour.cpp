#include "windowbehaviour.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dispatcher.h"
#include "frmmainui.h"
#include "messageboxes.h"
#include "movieplayer.h"
#include "skinengine.h"

namespace velmora {

namespace {

constexpr int kWidth = kWindowSize.width();
constexpr int kHeight = kWindowSize.height();

// Moves a window after the mouse until the left button is released, for window systems
// that do not move windows for us (or not while the button was pressed elsewhere). It lives
// only as long as the button that started it stays down: a move with the button up, or any
// other press, ends it too, so it can never lie in wait for a later drag.
class MouseDrag : public QObject {
public:
    explicit MouseDrag(QWidget* window)
        : QObject(window), m_window(window), m_offset(QCursor::pos() - window->pos()) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (m_over)
            return false;
        switch (event->type()) {
            case QEvent::MouseMove: {
                auto* move = static_cast<QMouseEvent*>(event);
                if (!(move->buttons() & Qt::LeftButton))
                    end();
                else if (m_window != nullptr)
                    m_window->move(move->globalPosition().toPoint() - m_offset);
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseButtonRelease:
                end();
                break;
            default:
                break;
        }
        return false;
    }

private:
    void end() {
        m_over = true;
        QCoreApplication::instance()->removeEventFilter(this);
        deleteLater();
    }

    bool m_over = false;

private:
    QPointer<QWidget> m_window;
    QPoint m_offset;
};

}  // namespace

qreal FittingScale(QSize window, QSize available, qreal scale) {
    if (window.isEmpty() || available.isEmpty())
        return scale;
    const auto fits = [&](qreal at) {
        return std::ceil(window.width() * at) <= available.width() &&
               std::ceil(window.height() * at) <= available.height();
    };
    if (fits(scale))
        return scale;
    const qreal largest = std::min(qreal(available.width()) / window.width(),
                                   qreal(available.height()) / window.height());
    qreal hundredths = std::floor(largest * 100) / 100;
    while (hundredths > kLeastFittingScale && !fits(hundredths))
        hundredths -= 0.01;
    return std::max(hundredths, kLeastFittingScale);
}

std::unique_ptr<QApplication> MakeApplicationThatFits(int& argc, char** argv) {
    // The application object takes its own options (-platform ...) out of the arguments; a
    // second one must see them as the first did.
    const int givenCount = argc;
    const std::vector<char*> given(argv, argv + argc + 1);
    auto app = std::make_unique<QApplication>(argc, argv);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return app;
    const qreal scale = screen->devicePixelRatio();
    const QSize available = (QSizeF(screen->availableGeometry().size()) * scale).toSize();
    const qreal fitting = FittingScale(kWindowSize, available, scale);
    if (fitting >= scale)
        return app;

    const char* const name = "QT_SCALE_FACTOR";
    const bool wasSet = qEnvironmentVariableIsSet(name);
    const QByteArray asked = qgetenv(name);
    bool known = false;
    const double askedFactor = asked.toDouble(&known);
    const double factor = (known && askedFactor > 0 ? askedFactor : 1.0) * fitting / scale;
    app.reset();
    qputenv(name, QByteArray::number(factor, 'g', 6));
    argc = givenCount;
    std::copy(given.begin(), given.end(), argv);
    app = std::make_unique<QApplication>(argc, argv);
    if (wasSet)
        qputenv(name, asked);
    else
        qunsetenv(name);
    return app;
}

void LoadInterface(FrmMainUi& ui, MoviePlayer& Flash, SkinEngine& skin,
                   const QString& programFolder) {
    Flash.move(0, 0);
    Flash.raise();
    Flash.resize(kWidth, kHeight);
    ui.frmMain->setFixedSize(kWidth, kHeight);
    Flash.LoadMovie(0, programFolder + QStringLiteral("/Main.qml"));

    ui.frMain->move(180, 235);
    ui.frCDInfo->move(180, 180);
    ui.frFileFormat->move(180, 180);
    ui.frGeneralOptions->move(180, 180);
    ui.frDisc->move(180, 180);
    // Beneath the movie they could not be seen, but Tab would still walk into them; they are
    // hidden until a command shows one.
    for (QWidget* panel : Panels(ui))
        panel->setVisible(false);

    skin.loadSkin(programFolder + QStringLiteral("/Skin.skf"));
    skin.attach(ui.frMain, 2);
    skin.attach(ui.frCDInfo, 1);
    skin.attach(ui.frGeneralOptions, 1);
    skin.attach(ui.frFileFormat, 1);
    skin.attach(ui.frDisc, 1);
    skin.attach(ui.lsTracks, 0);
    skin.apply();

    ui.lsTracks->setFrameShape(QFrame::StyledPanel);
    ui.lsTracks->setFrameShadow(QFrame::Sunken);
}

void DragWindow(QWidget* window) {
    QWindow* handle = window->windowHandle();
    if (handle != nullptr && handle->startSystemMove())
        return;
    // Following the mouse ourselves makes sense only while the button is down: a drag asked
    // for from the keyboard has no button to end it.
    if (QGuiApplication::mouseButtons() & Qt::LeftButton)
        new MouseDrag(window);
}

bool OpenUrlWithDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void OpenHelp(const QString& programFolder, MessageBoxes& boxes, const UrlOpener& open) {
    const QString page = programFolder + QStringLiteral("/Help.html");
    if (QFileInfo(page).isFile() && open(QUrl::fromLocalFile(page)))
        return;
    // No viewer (or no page): the user can still open it by hand, so say where it is.
    boxes.show({QStringLiteral("The help page could not be opened here. You can open it in "
                               "any web browser; it is the file:\n") +
                    QDir::toNativeSeparators(page),
                QStringLiteral("Help"), BoxIcon::Information, BoxButtons::Ok});
}

namespace {

// Only the panel in front is there to see and to reach; the ones behind it are hidden, so
// Tab never walks into settings nobody can see.
void bringFormatPanelToFront(FrmMainUi& ui, std::size_t front) {
    ui.frFormatSettings[front]->setVisible(true);
    ui.frFormatSettings[front]->raise();
    for (std::size_t k = 0; k < ui.frFormatSettings.size(); ++k) {
        if (k != front)
            ui.frFormatSettings[k]->setVisible(false);
    }
    ui.frFormatSettings[front]->update();
}

}  // namespace

void ConnectFormatPanels(FrmMainUi& ui) {
    // Until an option is chosen the OGG panel lies in front, as it did before FLAC and Opus
    // were added after it.
    constexpr std::size_t kOggPanel = 4;
    std::size_t front = kOggPanel;
    for (std::size_t k = 0; k < ui.optExtractMode.size(); ++k) {
        if (ui.optExtractMode[k]->isChecked())
            front = k;
        QObject::connect(ui.optExtractMode[k], &QRadioButton::toggled, ui.frFileFormat,
                         [&ui, k](bool selected) {
                             if (selected)
                                 bringFormatPanelToFront(ui, k);
                         });
    }
    bringFormatPanelToFront(ui, front);
}

}  // namespace velmora
