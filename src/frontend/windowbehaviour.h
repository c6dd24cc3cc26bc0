#pragma once

// The window's own behaviour: where the movie and the panels go, moving the borderless
// window, the help page and the format panel that follows the chosen format.

#include <QString>

class QWidget;

namespace velmora {

class FrmMainUi;
class MoviePlayer;
class SkinEngine;

// Puts the movie in front over the whole 700 x 603 window and loads it, places the panels,
// loads the skin and styles the panels and the track list with it.
void LoadInterface(FrmMainUi& ui, MoviePlayer& Flash, SkinEngine& skin,
                   const QString& programFolder);

// Moves `window` with the mouse while the left button is held, as a caption bar would.
void DragWindow(QWidget* window);

// Opens the help page beside the program with the desktop's viewer; a missing page or
// viewer says nothing.
void OpenHelp(const QString& programFolder);

// Whenever an output format option becomes the selected one, by a click or by the program,
// its settings panel comes to the front.
void ConnectFormatPanels(FrmMainUi& ui);

}  // namespace velmora
