#pragma once

// A slider that repaints only when what it draws moves. The position slider is given a new
// value twenty times a second while a track plays, yet its handle crosses a pixel only every
// few of those; each repaint it skips is one the window need not compose again.

#include <QRect>
#include <QSlider>

namespace velmora {

class SteadySlider : public QSlider {
    Q_OBJECT

public:
    using QSlider::QSlider;

protected:
    // A new value that leaves the handle where it was last painted, or comes while the
    // slider is hidden, asks for no repaint; any other change asks as a plain slider does.
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect handleRect() const;

    QRect m_paintedHandle;  // where the last paint put the handle; null before the first
};

}  // namespace velmora
