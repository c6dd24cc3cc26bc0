// The face drawn at twice the scale (or at the fraction of it that makes the window fit a
// screen) shows what it shows at 1x: every icon of the real face (Main.qml from the source
// tree), drawn at the scale and brought back to 1x, matches the same icon drawn at 1x.
// The scale factor is read once, when the application object is made, so each scale is drawn
// by a process of its own: this program run again with `--draw`.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include "facerenderer.h"
#include "movieplayer.h"
#include "sanitizedchild.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

// A drawer's exit code when the renderer asked for cannot be had here.
constexpr int kRendererMissing = 77;

struct Icon {
    QString name;  // the control it belongs to
    QRect box;     // in the face's own (1x) pixels
};

const char* const kEnabled[] = {"PlayEnabled", "PreviousEnabled", "NextEnabled", "BeginEnabled",
                                "EndEnabled",  "StopEnabled",     "PauseEnabled"};

// The nearest named item above `item`: the control an icon belongs to.
QString ownerName(QQuickItem* item) {
    for (QQuickItem* up = item->parentItem(); up != nullptr; up = up->parentItem()) {
        if (!up->objectName().isEmpty() && up->objectName() != QLatin1String("icon"))
            return up->objectName();
    }
    return u"a disc mark"_s;
}

// Draws the face with `renderer` ("chosen": as the program chooses; "software"; "opengl") at
// the scale of this process, writes the picture to `picture` and each icon's box to standard
// output, one "name|x y w h" a line.
int drawFace(const QString& picture, const QString& renderer) {
    if (renderer == QLatin1String("chosen")) {
        UseFaceRenderer();
    } else if (renderer == QLatin1String("software")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    } else {
        if (!ProbeOpenGlRenderer())
            return kRendererMissing;
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    }
    QWidget window;
    window.resize(700, 603);
    auto* flash = new MoviePlayer(&window);
    flash->resize(700, 603);
    for (const char* name : kEnabled)
        flash->SetVariable(u"_root."_s + QLatin1String(name), u"1"_s);
    flash->LoadMovie(0, QStringLiteral(VELMORA_DATA_DIR "/Main.qml"));
    if (flash->status() != QQuickWidget::Ready)
        return 2;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 3;
    QTest::qWait(50);
    const QImage image = flash->grabFramebuffer();
    if (image.isNull() || !image.save(picture))
        return 4;
    QTextStream out(stdout);
    const QList<QQuickItem*> icons =
        flash->rootObject()->findChildren<QQuickItem*>(u"icon"_s, Qt::FindChildrenRecursively);
    for (QQuickItem* icon : icons) {
        if (!icon->isVisible())
            continue;
        const QRect box = icon->mapRectToScene(icon->boundingRect()).toAlignedRect();
        out << ownerName(icon) << '|' << box.x() << ' ' << box.y() << ' ' << box.width() << ' '
            << box.height() << '\n';
    }
    return 0;
}

}  // namespace

class TestFaceScale : public QObject {
    Q_OBJECT

private slots:
    void iconsMatchAtEachScale_data();
    void iconsMatchAtEachScale();

private:
    // Runs a drawer at `scale`; the picture, and the icons' boxes in `icons`.
    QImage draw(const QString& platform, const QString& renderer, qreal scale, QList<Icon>* icons);

    QTemporaryDir m_folder;
};

QImage TestFaceScale::draw(const QString& platform, const QString& renderer, qreal scale,
                           QList<Icon>* icons) {
    const QString picture =
        m_folder.filePath(u"%1-%2-%3x.png"_s.arg(platform, renderer).arg(scale));
    QProcess drawer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_SCALE_FACTOR"_s, QString::number(scale));
    environment.insert(u"QT_QPA_PLATFORM"_s, platform);
    environment.insert(u"QT_ENABLE_HIGHDPI_SCALING"_s, u"1"_s);
    // The drawer's own leaks are not what this test looks at; the face's are checked by the
    // tests that draw it in their own process.
    if (platform == u"xcb"_s)
        RelaxSanitizersForX(environment, ChildStacks::Quick);
    drawer.setProcessEnvironment(environment);
    drawer.start(QCoreApplication::applicationFilePath(), {u"--draw"_s, picture, renderer});
    if (!drawer.waitForFinished(60000) || drawer.exitStatus() != QProcess::NormalExit)
        return {};
    if (drawer.exitCode() == kRendererMissing)
        return QImage(1, 1, QImage::Format_Mono);  // told apart by its size
    if (drawer.exitCode() != 0) {
        qWarning("drawer at %gx ended with %d: %s", scale, drawer.exitCode(),
                 drawer.readAllStandardError().constData());
        return {};
    }
    const QStringList lines = QString::fromUtf8(drawer.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char('|'));
        const QStringList numbers = parts.value(1).split(QLatin1Char(' '));
        if (numbers.size() == 4)
            icons->append({parts.at(0), QRect(numbers[0].toInt(), numbers[1].toInt(),
                                              numbers[2].toInt(), numbers[3].toInt())});
    }
    return QImage(picture).convertToFormat(QImage::Format_RGB32);
}

void TestFaceScale::iconsMatchAtEachScale_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<qreal>("scale");
    // Offscreen, and on the X server the tests run under where there is one (OpenGL drawn by
    // the processor there).
    for (const char* platform : {"offscreen", "xcb"}) {
        for (const qreal scale : {2.0, 1.69}) {
            const QByteArray at =
                QByteArray(" on ") + platform + " at " + QByteArray::number(scale) + "x";
            QTest::newRow("the program's choice" + at)
                << QString::fromLatin1(platform) << u"chosen"_s << scale;
            QTest::newRow("software" + at)
                << QString::fromLatin1(platform) << u"software"_s << scale;
            QTest::newRow("OpenGL" + at) << QString::fromLatin1(platform) << u"opengl"_s << scale;
        }
    }
}

void TestFaceScale::iconsMatchAtEachScale() {
    QFETCH(QString, platform);
    QFETCH(QString, renderer);
    QFETCH(qreal, scale);
    if (platform == QLatin1String("xcb") && qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("no X display");
    QVERIFY(m_folder.isValid());
    QList<Icon> icons;
    QList<Icon> iconsScaled;
    const QImage at1x = draw(platform, renderer, 1, &icons);
    const QImage scaled = draw(platform, renderer, scale, &iconsScaled);
    if (at1x.size() == QSize(1, 1) || scaled.size() == QSize(1, 1))
        QSKIP("this renderer cannot be had here");
    QCOMPARE(at1x.size(), QSize(700, 603));
    QCOMPARE(scaled.size(), (QSizeF(700, 603) * scale).toSize());
    // Every control's icon and the disc marks; the same ones at either scale.
    QVERIFY2(icons.size() >= 20, qPrintable(QString::number(icons.size())));
    QCOMPARE(iconsScaled.size(), icons.size());

    // Each pixel of an icon at 1x against the mean of its pixels at the scale, and the other way.
    // Edges are smoothed differently at each scale, and a shape at half a pixel lands on a whole
    // one at 1x but on a blend of two when back: a pixel matches when each of its channels lies
    // between the least and the most of the other picture's pixels beside it, within the
    // tolerance. An icon not drawn at one scale misses by far more, over its whole strokes.
    constexpr int kTolerance = 80;
    const QImage back = scaled.scaled(700, 603, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // How far the pixel at (x, y) of `one` lies outside what its neighbours in `other` span.
    const auto miss = [](const QImage& one, const QImage& other, int x, int y) {
        const QRgb pixel = one.pixel(x, y);
        int off = 0;
        for (const int shift : {16, 8, 0}) {  // red, green, blue
            const auto channel = [shift](QRgb rgb) { return int(rgb >> shift) & 0xff; };
            int least = 255;
            int most = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!other.valid(x + dx, y + dy))
                        continue;
                    const int value = channel(other.pixel(x + dx, y + dy));
                    least = std::min(least, value);
                    most = std::max(most, value);
                }
            }
            const int value = channel(pixel);
            off = std::max({off, least - value, value - most});
        }
        return off;
    };
    QStringList unlike;
    for (const Icon& icon : icons) {
        int far = 0;
        int worst = 0;
        for (int y = icon.box.top(); y <= icon.box.bottom(); ++y) {
            for (int x = icon.box.left(); x <= icon.box.right(); ++x) {
                const int off = std::max(miss(at1x, back, x, y), miss(back, at1x, x, y));
                worst = std::max(worst, off);
                if (off > kTolerance)
                    ++far;
            }
        }
        if (far > 0)
            unlike << u"%1 (%2 of %3 pixels off, at worst by %4)"_s.arg(icon.name)
                          .arg(far)
                          .arg(icon.box.width() * icon.box.height())
                          .arg(worst);
    }
    if (!unlike.isEmpty()) {
        at1x.save(QDir::temp().filePath(u"velmora-face-1x.png"_s));
        back.save(QDir::temp().filePath(u"velmora-face-scaled-back.png"_s));
    }
    QVERIFY2(unlike.isEmpty(), qPrintable(u"icons unlike at the scale: "_s + unlike.join(u", "_s) +
                                          u" (pictures in the temporary folder)"_s));
}

int main(int argc, char* argv[]) {
    if (argc == 4 && qstrcmp(argv[1], "--draw") == 0) {
        QApplication app(argc, argv);
        return drawFace(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    TestFaceScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_facescale.moc"
