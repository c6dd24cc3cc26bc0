#include "steadyslider.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace velmora {

void SteadySlider::sliderChange(SliderChange change) {
    // A hidden slider is painted whole when it is shown. The style draws the groove's fill
    // and the handle from the handle's pixel place alone, so the same rectangle means the
    // same picture. A paint still waiting draws the value there is then, whichever it is.
    if (change == SliderValueChange &&
        (!isVisible() || (!m_paintedHandle.isNull() && handleRect() == m_paintedHandle)))
        return;
    QSlider::sliderChange(change);
}

void SteadySlider::paintEvent(QPaintEvent* event) {
    m_paintedHandle = handleRect();
    QSlider::paintEvent(event);
}

QRect SteadySlider::handleRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

}  // namespace velmora
