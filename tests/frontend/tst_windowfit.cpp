// The window fits its screen: the scale chosen for a screen shorter (or narrower) than the
// window at its scale, and the application object made at it. The scale factor is read when
// the application object is made, so the whole start is tried by this program run again with
// `--start`, which makes the application object as the program does and shows a window of the
// program's size.

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTextStream>
#include <QWindow>

#include "sanitizedchild.h"
#include "windowbehaviour.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

class TestWindowFit : public QObject {
    Q_OBJECT

private slots:
    void scaleForTheScreen_data();
    void scaleForTheScreen();
    void startFitsTheScreen_data();
    void startFitsTheScreen();
};

void TestWindowFit::scaleForTheScreen_data() {
    QTest::addColumn<QSize>("available");  // device pixels
    QTest::addColumn<qreal>("scale");      // the scale the window would get
    QTest::addColumn<qreal>("expected");

    QTest::newRow("fits at 1x") << QSize(1280, 1024) << 1.0 << 1.0;
    QTest::newRow("fits exactly") << QSize(700, 603) << 1.0 << 1.0;
    QTest::newRow("fits at 2x") << QSize(2560, 1400) << 2.0 << 2.0;
    QTest::newRow("2x on a 1280 x 1024 screen") << QSize(1280, 1024) << 2.0 << 1.69;
    QTest::newRow("2x under a panel, 1920 x 1050") << QSize(1920, 1050) << 2.0 << 1.74;
    QTest::newRow("1.5x on a laptop, 1366 x 736") << QSize(1366, 736) << 1.5 << 1.22;
    QTest::newRow("narrow and tall, 1000 x 2000 at 2x") << QSize(1000, 2000) << 2.0 << 1.42;
    QTest::newRow("1x on a netbook, 1024 x 576") << QSize(1024, 576) << 1.0 << 0.95;
    QTest::newRow("one pixel short") << QSize(700, 602) << 1.0 << 0.99;
    QTest::newRow("never below the least") << QSize(200, 150) << 1.0 << kLeastFittingScale;
    QTest::newRow("a screen that tells nothing") << QSize() << 2.0 << 2.0;
    QTest::newRow("an empty screen") << QSize(0, 0) << 2.0 << 2.0;
}

void TestWindowFit::scaleForTheScreen() {
    QFETCH(QSize, available);
    QFETCH(qreal, scale);
    QFETCH(qreal, expected);
    const qreal chosen = FittingScale(kWindowSize, available, scale);
    QCOMPARE(chosen, expected);
    QVERIFY(chosen <= scale);
    if (!available.isEmpty() && chosen > kLeastFittingScale) {
        // The whole window on the screen, and not a hundredth smaller than it must be.
        const auto sizeAt = [](qreal at) { return (QSizeF(kWindowSize) * at).toSize(); };
        QVERIFY(sizeAt(chosen).width() <= available.width());
        QVERIFY(sizeAt(chosen).height() <= available.height());
        if (chosen < scale) {
            const QSize larger = (QSizeF(kWindowSize) * (chosen + 0.01)).toSize();
            QVERIFY(larger.width() > available.width() || larger.height() > available.height());
        }
    }
}

void TestWindowFit::startFitsTheScreen_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("factor");  // QT_SCALE_FACTOR, empty for none
    // The offscreen platform's screen is 800 x 600, shorter than the window even at 1x; the
    // X server the tests run under, where there is one, is larger.
    QTest::newRow("offscreen at 2x") << u"offscreen"_s << u"2"_s;
    QTest::newRow("offscreen at 1x") << u"offscreen"_s << QString();
    QTest::newRow("X at 2x") << u"xcb"_s << u"2"_s;
    QTest::newRow("X at 1x") << u"xcb"_s << QString();
}

void TestWindowFit::startFitsTheScreen() {
    QFETCH(QString, platform);
    QFETCH(QString, factor);
    if (platform == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("no X display");
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, platform);
    if (factor.isEmpty())
        environment.remove(u"QT_SCALE_FACTOR"_s);
    else
        environment.insert(u"QT_SCALE_FACTOR"_s, factor);
    RelaxSanitizersForX(environment);
    start.setProcessEnvironment(environment);
    start.start(QCoreApplication::applicationFilePath(), {u"--start"_s});
    QVERIFY(start.waitForFinished(60000));
    const QString said = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    QVERIFY2(start.exitCode() == 0,
             qPrintable(said + QString::fromUtf8(start.readAllStandardError())));
    // "window W H | available W H | scale S | factor F", in device pixels.
    const QStringList parts = said.split(u" | "_s);
    QCOMPARE(parts.size(), 4);
    const QStringList window = parts[0].split(QLatin1Char(' '));
    const QStringList available = parts[1].split(QLatin1Char(' '));
    const qreal scale = parts[2].section(QLatin1Char(' '), 1).toDouble();
    const QSize shown(window[1].toInt(), window[2].toInt());
    const QSize screen(available[1].toInt(), available[2].toInt());
    QVERIFY2(shown.width() <= screen.width() && shown.height() <= screen.height(),
             qPrintable(said));
    // Its proportions kept, at the scale the rule gives for that screen.
    QCOMPARE(shown, (QSizeF(kWindowSize) * scale).toSize());
    const qreal asked = factor.isEmpty() ? 1.0 : factor.toDouble();
    QCOMPARE(scale, FittingScale(kWindowSize, screen, asked));
    // What the user asked for is what programs started from here are given.
    QCOMPARE(parts[3], u"factor "_s + (factor.isEmpty() ? u"unset"_s : factor));
}

namespace {

// Starts as the program does and shows a window of the program's size; says what it got.
int start(int& argc, char** argv) {
    const std::unique_ptr<QApplication> app = MakeApplicationThatFits(argc, argv);
    QWidget window;
    window.setFixedSize(kWindowSize);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    const qreal scale = window.windowHandle()->devicePixelRatio();
    const QSize shown = (QSizeF(window.size()) * scale).toSize();
    const QScreen* screen = window.screen();
    const QSize available = (QSizeF(screen->availableGeometry().size()) * scale).toSize();
    QTextStream(stdout) << "window " << shown.width() << ' ' << shown.height() << " | available "
                        << available.width() << ' ' << available.height() << " | scale " << scale
                        << " | factor "
                        << (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                ? qEnvironmentVariable("QT_SCALE_FACTOR")
                                : u"unset"_s)
                        << '\n';
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && qstrcmp(argv[1], "--start") == 0)
        return start(argc, argv);
    QApplication app(argc, argv);
    TestWindowFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowfit.moc"
