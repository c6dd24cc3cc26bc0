#pragma once

// What a screen reader is told about two of the window's own controls, where Qt's own
// description would mislead.
//
// The window's button array lies beneath the movie, which draws and does all it does: the
// buttons are kept in a hidden holder (`HiddenControls`) whose description has no children,
// so a screen reader never lists buttons nobody can see or press.
//
// The volume slider runs from -100 (loud, at the top) to 0 (silent): its description gives
// the volume instead, 0 (silent) to 100 (loud), the way round its label counts, and a value
// set through it sets the slider the same way round.

#include <QSlider>
#include <QWidget>

namespace velmora {

// A hidden widget holding controls that stay out of the accessibility tree.
class HiddenControls : public QWidget {
    Q_OBJECT

public:
    explicit HiddenControls(QWidget* parent);
};

// The volume slider: a plain slider whose accessible value is the volume.
class VolumeSlider : public QSlider {
    Q_OBJECT

public:
    using QSlider::QSlider;

    // The volume the slider shows, 0 (silent) to 100 (loud), and back.
    int volume() const { return -value(); }
    void setVolume(int volume) { setValue(-volume); }
};

// Installs the descriptions above with Qt's accessibility; once per process, before the
// first control is made.
void InstallPanelAccessibility();

}  // namespace velmora
