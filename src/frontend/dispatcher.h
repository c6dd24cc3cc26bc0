#pragma once

// The commands the movie sends, each to its action. Commands are compared exactly, in the
// order of the table; the argument is ignored, and a text that is no command is ignored
// without a word.

#include <QString>

#include <array>

class QWidget;

namespace velmora {

class FrmMainUi;
class FrontEndWindow;
struct FrmMainContext;

// The five panels the commands show and hide, in the order they are hidden.
std::array<QWidget*, 5> Panels(const FrmMainUi& ui);

class CommandDispatcher {
public:
    CommandDispatcher(FrmMainContext& context, FrontEndWindow& window)
        : m_context(context), m_window(window) {}

    void Flash_FSCommand(const QString& command, const QString& args);

private:
    void showPanel(QWidget* panel);
    void hidePanels();
    // Saves the controls and says how it went; true when saved.
    bool applySettings();
    // Puts the saved settings back into the controls, leaving the drive picked as it is.
    void loadSavedSettings();
    void toggleLock();
    void startRip();
    void playOrResume();
    // Plays the track of row `row` (1-based), then selects that row.
    void playRow(int row);
    void openOrCloseTray();

    FrmMainContext& m_context;
    FrontEndWindow& m_window;
};

}  // namespace velmora
