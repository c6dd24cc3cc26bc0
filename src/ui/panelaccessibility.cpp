#include "panelaccessibility.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include <algorithm>

namespace velmora {

namespace {

// A holder without children, as far as a screen reader can tell.
class HiddenControlsAccessible : public QAccessibleWidget {
public:
    explicit HiddenControlsAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::NoRole) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

class VolumeSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit VolumeSliderAccessible(VolumeSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value)
            return QString::number(slider()->volume());
        return QAccessibleWidget::text(type);
    }

    QVariant currentValue() const override { return slider()->volume(); }
    void setCurrentValue(const QVariant& value) override {
        slider()->setVolume(std::clamp(value.toInt(), 0, 100));
    }
    QVariant maximumValue() const override { return -slider()->minimum(); }
    QVariant minimumValue() const override { return -slider()->maximum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    VolumeSlider* slider() const { return static_cast<VolumeSlider*>(widget()); }
};

QAccessibleInterface* panelAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(HiddenControls::staticMetaObject.className()))
        return new HiddenControlsAccessible(static_cast<HiddenControls*>(object));
    if (className == QLatin1String(VolumeSlider::staticMetaObject.className()))
        return new VolumeSliderAccessible(static_cast<VolumeSlider*>(object));
    return nullptr;
}

}  // namespace

HiddenControls::HiddenControls(QWidget* parent) : QWidget(parent) {
    hide();
}

void InstallPanelAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(panelAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace velmora
