#pragma once

// What the command dispatcher asks of the main window itself: the actions that belong to
// the window as a whole, or to subsystems the front end does not know.

#include <QString>

namespace velmora {

class FrontEndWindow {
public:
    virtual ~FrontEndWindow() = default;

    // Unloads the window: its shutdown runs and the program ends.
    virtual void unload() = 0;
    virtual void minimize() = 0;
    // Moves the window with the mouse while the left button is held.
    virtual void dragWindow() = 0;
    virtual void openHelp() = 0;
    // Every setting back from the store into the controls.
    virtual void loadSettings() = 0;
    // The controls into the store. False when some value could not be written, with what
    // went wrong in words in *problem.
    virtual bool saveSettings(QString* problem) = 0;
    // Whether the controls hold a choice that differs from the settings last loaded into them
    // or saved from them.
    virtual bool settingsChanged() const = 0;
    // Shows the rip window modally; returns once it has closed.
    virtual void showRipWindow() = 0;
};

}  // namespace velmora
