#include "windowbehaviour.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include "frmmainui.h"
#include "movieplayer.h"
#include "skinengine.h"

namespace velmora {

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 603;

// Moves a window after the mouse until the left button is released, for window systems
// that do not move windows for us (or not while the button was pressed elsewhere).
class MouseDrag : public QObject {
public:
    explicit MouseDrag(QWidget* window)
        : QObject(window), m_window(window), m_offset(QCursor::pos() - window->pos()) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) {
            auto* move = static_cast<QMouseEvent*>(event);
            if (m_window != nullptr && (move->buttons() & Qt::LeftButton))
                m_window->move(move->globalPosition().toPoint() - m_offset);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPoint m_offset;
};

}  // namespace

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

    skin.loadSkin(programFolder + QStringLiteral("/Skin.skf"));
    skin.attach(ui.frMain, 2);
    skin.attach(ui.frCDInfo, 1);
    skin.attach(ui.frGeneralOptions, 1);
    skin.attach(ui.frFileFormat, 1);
    skin.attach(ui.lsTracks, 0);
    skin.apply();

    ui.lsTracks->setFrameShape(QFrame::StyledPanel);
    ui.lsTracks->setFrameShadow(QFrame::Sunken);
}

void DragWindow(QWidget* window) {
    QWindow* handle = window->windowHandle();
    if (handle != nullptr && handle->startSystemMove())
        return;
    new MouseDrag(window);
}

void OpenHelp(const QString& programFolder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(programFolder + QStringLiteral("/Help.html")));
}

void ConnectFormatPanels(FrmMainUi& ui) {
    for (std::size_t k = 0; k < ui.optExtractMode.size(); ++k) {
        QObject::connect(ui.optExtractMode[k], &QRadioButton::toggled, ui.frFileFormat,
                         [&ui, k](bool selected) {
                             if (!selected)
                                 return;
                             ui.frFormatSettings[k]->raise();
                             ui.frFormatSettings[k]->update();
                         });
    }
}

}  // namespace velmora
