#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "frmmainui.h"
#include "movieplayer.h"
#include "skinengine.h"
#include "windowbehaviour.h"

using namespace velmora;

class TestWindowBehaviour : public QObject {
    Q_OBJECT

private slots:
    void loadInterfacePlacesAndStyles();
    void formatPanelFollowsTheSelectedOption();
    void dragMovesTheWindowWithTheMouse();
    void helpOpensThePageBesideTheProgram();
};

namespace {

// The stacking order among siblings: the later, the more in front.
int stackIndex(QWidget* widget) {
    return int(widget->parentWidget()->children().indexOf(widget));
}

struct UrlCatcher : QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

void TestWindowBehaviour::loadInterfacePlacesAndStyles() {
    QTemporaryDir folder;
    QFile skinFile(folder.filePath(QStringLiteral("Skin.skf")));
    QVERIFY(skinFile.open(QIODevice::WriteOnly));
    skinFile.write("#frMain { background: rgb(1, 2, 3); }");
    skinFile.close();

    QWidget window;
    auto* flash = new MoviePlayer(&window);
    FrmMainUi ui;
    ui.setupUi(&window);
    SkinEngine skin;
    skin.setup(2);
    skin.setup(1);
    LoadInterface(ui, *flash, skin, folder.path());

    QCOMPARE(flash->geometry(), QRect(0, 0, 700, 603));
    QCOMPARE(window.size(), QSize(700, 603));
    QCOMPARE(ui.frMain->pos(), QPoint(180, 235));
    for (QWidget* panel :
         {static_cast<QWidget*>(ui.frCDInfo), static_cast<QWidget*>(ui.frFileFormat),
          static_cast<QWidget*>(ui.frGeneralOptions)})
        QCOMPARE(panel->pos(), QPoint(180, 180));
    // The movie covers everything until a command raises a panel.
    for (QWidget* panel :
         {static_cast<QWidget*>(ui.frMain), static_cast<QWidget*>(ui.frCDInfo),
          static_cast<QWidget*>(ui.frFileFormat), static_cast<QWidget*>(ui.frGeneralOptions)}) {
        QVERIFY(!panel->isHidden());
        QVERIFY(stackIndex(panel) < stackIndex(flash));
    }
    QVERIFY(ui.frMain->styleSheet().contains(QLatin1String("rgb(1, 2, 3)")));
    QCOMPARE(ui.lsTracks->styleSheet(), ui.frMain->styleSheet());
    QCOMPARE(ui.lsTracks->frameShadow(), QFrame::Sunken);
    QCOMPARE(flash->source(), QUrl::fromLocalFile(folder.filePath(QStringLiteral("Main.qml"))));
}

void TestWindowBehaviour::formatPanelFollowsTheSelectedOption() {
    QWidget window;
    FrmMainUi ui;
    ui.setupUi(&window);
    ConnectFormatPanels(ui);
    auto front = [&ui] {
        int best = 0;
        for (int k = 1; k < 5; ++k) {
            if (stackIndex(ui.frFormatSettings[k]) > stackIndex(ui.frFormatSettings[best]))
                best = k;
        }
        return best;
    };
    ui.optExtractMode[1]->setChecked(true);  // as settings code selects it: no click
    QCOMPARE(front(), 1);
    ui.optExtractMode[4]->click();
    QCOMPARE(front(), 4);
    ui.optExtractMode[0]->click();
    QCOMPARE(front(), 0);

    // The format options and the CBR/VBR options are separate choices: a click on the chosen
    // format keeps it, and choosing a format leaves the bit rate modes as they are.
    ui.optMP3CBR->click();
    ui.optOGGVBR->click();
    ui.optExtractMode[0]->click();
    QVERIFY(ui.optExtractMode[0]->isChecked());
    ui.optExtractMode[3]->click();
    QVERIFY(ui.optMP3CBR->isChecked());
    QVERIFY(ui.optOGGVBR->isChecked());
    QVERIFY(!ui.optExtractMode[0]->isChecked());
}

// Without a window system that moves windows (the offscreen one here), the window follows
// the mouse itself until the button is released.
void TestWindowBehaviour::dragMovesTheWindowWithTheMouse() {
    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.resize(200, 100);
    window.move(50, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCursor::setPos(window.mapToGlobal(QPoint(10, 10)));
    const QPoint start = window.pos();
    const QPoint grip = QCursor::pos();

    DragWindow(&window);
    auto move = [&window](QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, QPointF(window.mapFromGlobal(global)), QPointF(global),
                          Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    };
    move(grip + QPoint(30, 20), Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(30, 20));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(grip), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    move(grip + QPoint(90, 90), Qt::NoButton);
    QCOMPARE(window.pos(), start + QPoint(30, 20));
}

void TestWindowBehaviour::helpOpensThePageBesideTheProgram() {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    OpenHelp(QStringLiteral("/opt/velmora"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.opened,
             QList<QUrl>({QUrl::fromLocalFile(QStringLiteral("/opt/velmora/Help.html"))}));
}

QTEST_MAIN(TestWindowBehaviour)
#include "tst_windowbehaviour.moc"
