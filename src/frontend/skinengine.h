#pragma once

// Styles the main window's panels from the skin file beside the program, a Qt style sheet.
// The window makes it at creation and calls it in a fixed order: the set-up calls, then the
// skin file, then the widgets to style with their kind, then apply().

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

namespace velmora {

class SkinEngine {
public:
    // Set-up numbers, in the order given. They must come before a skin is loaded; the
    // engine keeps them and styles the same whatever they are.
    void setup(int value) { m_setup.push_back(value); }
    const std::vector<int>& setupCalls() const { return m_setup; }

    // Reads the skin; false (and no skin) when the file cannot be read. A missing skin
    // leaves the widgets in the desktop's own style.
    bool loadSkin(const QString& path);
    // A widget to style; `kind` tells a main panel (2), a settings panel (1) or a list (0).
    void attach(QWidget* widget, int kind);
    // Applies the skin to every attached widget.
    void apply();

    const QString& styleSheet() const { return m_styleSheet; }

private:
    struct Attached {
        QPointer<QWidget> widget;
        int kind;
    };
    std::vector<int> m_setup;
    QString m_styleSheet;
    std::vector<Attached> m_attached;
};

}  // namespace velmora
