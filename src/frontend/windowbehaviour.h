#pragma once

// The window's own behaviour: where the movie and the panels go, moving the borderless
// window, the help page and the format panel that follows the chosen format.

#include <QString>

#include <functional>

class QUrl;
class QWidget;

namespace velmora {

class FrmMainUi;
class MessageBoxes;
class MoviePlayer;
class SkinEngine;

// Puts the movie in front over the whole 700 x 603 window and loads it, places the panels
// (hidden until a command shows one), loads the skin and styles the panels and the track
// list with it.
void LoadInterface(FrmMainUi& ui, MoviePlayer& Flash, SkinEngine& skin,
                   const QString& programFolder);

// Moves `window` with the mouse while the left button is held, as a caption bar would. With
// the button up (a drag asked for from the keyboard) and no window manager to do it, nothing
// moves.
void DragWindow(QWidget* window);

// Opens a file or address with the desktop's viewer; false when none would take it.
using UrlOpener = std::function<bool(const QUrl&)>;
bool OpenUrlWithDesktop(const QUrl& url);

// Opens the help page beside the program with `open`; when the page is missing or nothing
// opens it, a box says which file the help page is.
void OpenHelp(const QString& programFolder, MessageBoxes& boxes,
              const UrlOpener& open = OpenUrlWithDesktop);

// Whenever an output format option becomes the selected one, by a click or by the program,
// its settings panel comes to the front and the others are hidden behind it.
void ConnectFormatPanels(FrmMainUi& ui);

}  // namespace velmora
