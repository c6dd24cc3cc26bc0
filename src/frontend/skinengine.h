#pragma once

// Styles the main window's panels from the skin file beside the program (a Qt style sheet).
// The window makes it at creation and calls it in a fixed order: the set-up calls, then the
// skin file, then the widgets to style, then apply().

#include <QString>

#include <vector>

namespace velmora {

class SkinEngine {
public:
    // The set-up numbers, in the order given; they must come before a skin is loaded.
    void setup(int value) { m_setup.push_back(value); }
    const std::vector<int>& setupCalls() const { return m_setup; }

private:
    std::vector<int> m_setup;
};

}  // namespace velmora
