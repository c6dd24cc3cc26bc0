#include <QFrame>
#include <QGroupBox>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "frmmainui.h"
#include "movieplayer.h"
#include "recordingmessageboxes.h"
#include "skinengine.h"
#include "windowbehaviour.h"

using namespace velmora;

class TestWindowBehaviour : public QObject {
    Q_OBJECT

private slots:
    void loadInterfacePlacesAndStyles();
    void formatPanelFollowsTheSelectedOption();
    void dragMovesTheWindowWithTheMouse();
    void dragWithTheButtonUpMovesNothing_data();
    void dragWithTheButtonUpMovesNothing();
    void helpOpensThePageOrSaysWhereItIs_data();
    void helpOpensThePageOrSaysWhereItIs();
};

namespace {

// The stacking order among siblings: the later, the more in front.
int stackIndex(QWidget* widget) {
    return int(widget->parentWidget()->children().indexOf(widget));
}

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
    // The movie covers everything until a command shows a panel; until then none is there to
    // see or to reach.
    for (QWidget* panel :
         {static_cast<QWidget*>(ui.frMain), static_cast<QWidget*>(ui.frCDInfo),
          static_cast<QWidget*>(ui.frFileFormat), static_cast<QWidget*>(ui.frGeneralOptions)}) {
        QVERIFY(panel->isHidden());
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
    // The panel in front, which must also be the only one not hidden.
    auto front = [&ui] {
        int best = 0;
        for (int k = 1; k < 5; ++k) {
            if (stackIndex(ui.frFormatSettings[k]) > stackIndex(ui.frFormatSettings[best]))
                best = k;
        }
        for (int k = 0; k < 5; ++k) {
            if (ui.frFormatSettings[k]->isHidden() != (k != best))
                return -1;
        }
        return best;
    };
    QCOMPARE(front(), 4);                    // none chosen yet: the last one made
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

// A frameless window at (50, 50), shown, with the mouse 10 pixels into it.
static bool showFramelessUnderTheMouse(QWidget& window) {
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window.resize(200, 100);
    window.move(50, 50);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    QCursor::setPos(window.mapToGlobal(QPoint(10, 10)));
    return true;
}

// Without a window system that moves windows (the offscreen one here), the window follows
// the mouse itself until the button is released.
void TestWindowBehaviour::dragMovesTheWindowWithTheMouse() {
    QWidget window;
    QVERIFY(showFramelessUnderTheMouse(window));
    const QPoint start = window.pos();
    const QPoint grip = QCursor::pos();

    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    DragWindow(&window);
    auto move = [&window](QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, QPointF(window.mapFromGlobal(global)), QPointF(global),
                          Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    };
    move(grip + QPoint(30, 20), Qt::LeftButton);
    QCOMPARE(window.pos(), start + QPoint(30, 20));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    move(grip + QPoint(90, 90), Qt::NoButton);
    QCOMPARE(window.pos(), start + QPoint(30, 20));
}

// A drag asked for with the button up (from the keyboard) has no release to end it: without a
// window manager it must not wait for the next press and move the window then; and a drag
// that began with the button down ends when a move comes with the button up.
void TestWindowBehaviour::dragWithTheButtonUpMovesNothing_data() {
    QTest::addColumn<bool>("pressedFirst");
    QTest::newRow("asked with the button up") << false;
    QTest::newRow("button let go outside the window") << true;
}

void TestWindowBehaviour::dragWithTheButtonUpMovesNothing() {
    QFETCH(bool, pressedFirst);
    QWidget window;
    QVERIFY(showFramelessUnderTheMouse(window));
    const QPoint start = window.pos();
    auto move = [&window](QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(window.mapToGlobal(at)),
                          Qt::NoButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    };
    if (pressedFirst) {
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
        DragWindow(&window);
        // The release went to another program; the next move here comes with no button held.
        move(QPoint(12, 12), Qt::NoButton);
    } else {
        DragWindow(&window);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window.pos(), start);

    // A later drag inside the window (selecting text, moving a slider) leaves it in place.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    move(QPoint(60, 50), Qt::LeftButton);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 50));
    QCOMPARE(window.pos(), start);
}

void TestWindowBehaviour::helpOpensThePageOrSaysWhereItIs_data() {
    QTest::addColumn<bool>("pageThere");
    QTest::addColumn<bool>("viewer");
    QTest::addColumn<bool>("opened");
    QTest::newRow("page and viewer") << true << true << true;
    QTest::newRow("no viewer") << true << false << false;
    QTest::newRow("no page") << false << true << false;
}

void TestWindowBehaviour::helpOpensThePageOrSaysWhereItIs() {
    QFETCH(bool, pageThere);
    QFETCH(bool, viewer);
    QFETCH(bool, opened);
    QTemporaryDir folder;
    const QString page = folder.filePath(QStringLiteral("Help.html"));
    if (pageThere) {
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QList<QUrl> asked;
    RecordingMessageBoxes boxes;
    OpenHelp(folder.path(), boxes, [&](const QUrl& url) {
        asked << url;
        return viewer;
    });
    if (pageThere)
        QCOMPARE(asked, QList<QUrl>({QUrl::fromLocalFile(page)}));
    if (opened) {
        QVERIFY(boxes.shown().empty());
        return;
    }
    QCOMPARE(boxes.shown().size(), 1u);
    const MessageBox& box = boxes.shown().front();
    QCOMPARE(box.title, QStringLiteral("Help"));
    QVERIFY2(box.text.endsWith(u'\n' + page), qPrintable(box.text));
    QCOMPARE(box.buttons, BoxButtons::Ok);
}

QTEST_MAIN(TestWindowBehaviour)
#include "tst_windowbehaviour.moc"
