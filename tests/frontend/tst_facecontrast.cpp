// The face can be read: every text of the real face (Main.qml from the source tree) stands at
// least 4.5:1 against what it is drawn on, and every focus ring at least 3:1 against what it
// lies on (WCAG's contrast ratio, from relative luminance). The pairs are read from the scene
// itself: each text's own colour against the pixels drawn round it, each ring's pixels
// against the same pixels before the control had the focus; at rest, and with each control in
// turn holding the focus (its lit colours).

#include <QPainterPath>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "movieplayer.h"

using namespace Qt::Literals::StringLiterals;

using namespace velmora;

namespace {

double relativeLuminance(QRgb rgb) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The control an item belongs to: the nearest item above (or the item) with a command.
QString controlOf(const QQuickItem* item) {
    for (const QQuickItem* up = item; up != nullptr; up = up->parentItem()) {
        if (up->activeFocusOnTab() && !up->objectName().isEmpty())
            return up->objectName();
    }
    return QString();
}

// The middle pixel (by luminance) of those just outside `box`: what a text is drawn on.
QRgb backgroundAround(const QImage& image, const QRect& box) {
    const QRect ring = box.adjusted(-2, -2, 2, 2).intersected(image.rect());
    std::vector<QRgb> pixels;
    for (int x = ring.left(); x <= ring.right(); ++x) {
        pixels.push_back(image.pixel(x, ring.top()));
        pixels.push_back(image.pixel(x, ring.bottom()));
    }
    for (int y = ring.top() + 1; y < ring.bottom(); ++y) {
        pixels.push_back(image.pixel(ring.left(), y));
        pixels.push_back(image.pixel(ring.right(), y));
    }
    std::sort(pixels.begin(), pixels.end(),
              [](QRgb a, QRgb b) { return relativeLuminance(a) < relativeLuminance(b); });
    return pixels.empty() ? qRgb(0, 0, 0) : pixels[pixels.size() / 2];
}

QString name(QRgb rgb) {
    return QColor(rgb).name();
}

}  // namespace

class TestFaceContrast : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void textAndFocusRings_data();
    void textAndFocusRings();

private:
    QImage picture();

    std::unique_ptr<QWidget> m_window;
    MoviePlayer* m_flash = nullptr;
    QImage m_atRest;
};

void TestFaceContrast::initTestCase() {
    m_window = std::make_unique<QWidget>();
    m_window->resize(700, 603);
    m_flash = new MoviePlayer(m_window.get());
    m_flash->resize(700, 603);
    for (const char* variable : {"PlayEnabled", "PreviousEnabled", "NextEnabled", "BeginEnabled",
                                 "EndEnabled", "StopEnabled", "PauseEnabled"})
        m_flash->SetVariable(u"_root."_s + QLatin1String(variable), u"1"_s);
    m_flash->LoadMovie(0, QStringLiteral(VELMORA_DATA_DIR "/Main.qml"));
    QVERIFY(m_flash->status() == QQuickWidget::Ready);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_atRest = picture();
    QCOMPARE(m_atRest.size(), QSize(700, 603));
}

void TestFaceContrast::cleanupTestCase() {
    m_window.reset();
}

QImage TestFaceContrast::picture() {
    QTest::qWait(20);
    return m_flash->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

void TestFaceContrast::textAndFocusRings_data() {
    QTest::addColumn<QString>("focused");  // the control holding the focus, empty for none
    QTest::newRow("at rest") << QString();
    QList<QQuickItem*> items = m_flash->rootObject()->findChildren<QQuickItem*>();
    for (const QQuickItem* item : std::as_const(items)) {
        if (item->activeFocusOnTab() && item->isEnabled() && !item->objectName().isEmpty())
            QTest::newRow(qPrintable(item->objectName())) << item->objectName();
    }
}

void TestFaceContrast::textAndFocusRings() {
    QFETCH(QString, focused);
    QQuickItem* root = m_flash->rootObject();
    QImage image = m_atRest;
    QQuickItem* control = nullptr;
    // The control's rectangles as they were before it had the focus: whether each showed, and
    // its border.
    struct Drawn {
        QQuickItem* rectangle;
        bool visible;
        qreal borderWidth;
        QColor borderColour;
    };
    std::vector<Drawn> before;
    if (!focused.isEmpty()) {
        control = root->findChild<QQuickItem*>(focused);
        QVERIFY(control != nullptr);
        for (QQuickItem* item : control->findChildren<QQuickItem*>()) {
            if (!item->inherits("QQuickRectangle"))
                continue;
            const QObject* border = item->property("border").value<QObject*>();
            before.push_back({item, item->isVisible(), border->property("width").toReal(),
                              border->property("color").value<QColor>()});
        }
        control->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasActiveFocus());
        image = picture();
    }

    // Every text the user can read now (a disabled control's is exempt), or at a focus only
    // those of the focused control, whose colours change with it.
    QStringList faint;
    int texts = 0;
    const QList<QQuickItem*> items = root->findChildren<QQuickItem*>();
    for (const QQuickItem* item : items) {
        if (!item->inherits("QQuickText") || !item->isVisible() ||
            item->property("text").toString().trimmed().isEmpty())
            continue;
        if (control != nullptr && controlOf(item) != focused)
            continue;
        bool enabled = true;
        for (const QQuickItem* up = item; up != nullptr; up = up->parentItem())
            enabled = enabled && up->isEnabled() && up->opacity() == 1.0;
        if (!enabled)
            continue;
        ++texts;
        const QRgb ink = item->property("color").value<QColor>().rgb();
        const QRect box = item->mapRectToScene(item->boundingRect()).toAlignedRect();
        const QRgb ground = backgroundAround(image, box);
        const double ratio = contrast(ink, ground);
        if (ratio < 4.5)
            faint << u"\"%1\" %2 on %3: %4:1"_s
                         .arg(item->property("text").toString(), name(ink), name(ground))
                         .arg(ratio, 0, 'f', 2);
    }
    QVERIFY(texts > 0 || control != nullptr);
    QVERIFY2(faint.isEmpty(), qPrintable(faint.join(u"; "_s)));
    if (control == nullptr)
        return;

    // The ring: the borders that showed, or changed, with the focus. Each is sampled along the
    // straight middle of its sides, against what was drawn there before the focus came.
    int rings = 0;
    QStringList weak;
    for (const Drawn& drawn : before) {
        const QObject* border = drawn.rectangle->property("border").value<QObject*>();
        const qreal width = border->property("width").toReal();
        const QColor colour = border->property("color").value<QColor>();
        const bool shows = drawn.rectangle->isVisible() && width > 0 && colour.alpha() > 0;
        // A ring is a border at least two pixels wide drawn anew or changed, not part of the
        // control's icon; a rectangle that merely showed counts only when it is nothing but its
        // border (a filled one draws no border of its own).
        const bool bare = drawn.rectangle->property("color").value<QColor>().alpha() == 0;
        const bool changed =
            (!drawn.visible && bare) || drawn.borderWidth != width || drawn.borderColour != colour;
        bool inIcon = false;
        for (const QQuickItem* up = drawn.rectangle; up != control; up = up->parentItem())
            inIcon = inIcon || up->objectName() == QLatin1String("icon");
        if (!shows || !changed || width < 2 || inIcon)
            continue;
        ++rings;
        // Along the middle of the border, round its corners too.
        const QRectF box = drawn.rectangle->mapRectToScene(drawn.rectangle->boundingRect());
        const qreal middle = width / 2;
        const qreal radius =
            std::max<qreal>(0, drawn.rectangle->property("radius").toReal() - middle);
        QPainterPath outline;
        outline.addRoundedRect(box.adjusted(middle, middle, -middle, -middle), radius, radius);
        std::vector<QPoint> samples;
        const int count = std::max(8, int(outline.length()));
        for (int k = 0; k < count; ++k) {
            const QPointF at = outline.pointAtPercent(qreal(k) / count);
            samples.emplace_back(int(std::floor(at.x())), int(std::floor(at.y())));
        }
        QVERIFY(!samples.empty());
        double weakest = 21;
        QRgb under = 0;
        int drawnAsRing = 0;
        for (const QPoint& along : samples) {
            // The pixel beside the line that the ring covers most: an edge is smoothed.
            QPoint pixel = along;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint beside = along + QPoint(dx, dy);
                    if (image.valid(beside) && image.valid(pixel) &&
                        contrast(image.pixel(beside), colour.rgb()) <
                            contrast(image.pixel(pixel), colour.rgb()))
                        pixel = beside;
                }
            }
            if (!image.valid(pixel))
                continue;
            const QRgb was = m_atRest.pixel(pixel);
            const double ratio = contrast(colour.rgb(), was);
            if (ratio < weakest) {
                weakest = ratio;
                under = was;
            }
            if (contrast(image.pixel(pixel), colour.rgb()) < 1.2)
                ++drawnAsRing;
        }
        // It is drawn where it should be, over most of its sides.
        QVERIFY2(drawnAsRing * 2 > int(samples.size()),
                 qPrintable(u"%1 of %2"_s.arg(drawnAsRing).arg(samples.size())));
        if (weakest < 3.0)
            weak
                << u"ring %1 on %2: %3:1"_s.arg(colour.name(), name(under)).arg(weakest, 0, 'f', 2);
    }
    QVERIFY2(rings > 0, "no focus ring");
    QVERIFY2(weak.isEmpty(), qPrintable(weak.join(u"; "_s)));
}

QTEST_MAIN(TestFaceContrast)
#include "tst_facecontrast.moc"
