#pragma once

// The window's own behaviour: where the movie and the panels go, moving the borderless
// window, the help page and the format panel that follows the chosen format.

#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class QApplication;
class QUrl;
class QWidget;

namespace velmora {

class FrmMainUi;
class MessageBoxes;
class MoviePlayer;
class SkinEngine;

// The window's size in pixels at a scale of 1: the face's own.
inline constexpr QSize kWindowSize(700, 603);

// The least scale a window is shrunk to so that it fits its screen: below it the text of the
// face and the panels could no longer be read.
inline constexpr qreal kLeastFittingScale = 0.5;

// The scale to draw a window of `window` pixels (at a scale of 1) at, on a screen whose
// available area is `available` device pixels, when the window would get `scale`: `scale`
// itself when the window fits at it, otherwise the largest scale at which the whole window
// fits, in whole hundredths rounded down, and never below kLeastFittingScale. Both sides keep
// their proportion. A screen that tells no area (an empty size) keeps `scale`.
qreal FittingScale(QSize window, QSize available, qreal scale);

// The application object, made so that the window fits the primary screen's available area
// (twice the scale on a laptop's screen would make it taller than the screen). Qt reads its
// scale factor once, when the application object is made: when the window does not fit, the
// object is made again at a factor that makes it fit, and the environment is given back as it
// was, so programs started from here get the user's own factor.
std::unique_ptr<QApplication> MakeApplicationThatFits(int& argc, char** argv);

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
