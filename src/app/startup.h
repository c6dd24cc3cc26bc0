#pragma once

// The start-up steps of the main window that stand on their own.

#include <QString>

#include <cstdint>

class QCoreApplication;
class QListWidget;
class QSlider;
class QWidget;

namespace velmora {

class AudioEngine;
class MessageBoxes;

// The box shown when the engine does not start, and what happens afterwards.
struct InitFailure {
    QString text;
    bool loadingGoesOn = false;  // otherwise the process ends before the window shows
};

// The box text and outcome for an initialisation error code.
InitFailure initFailureFor(int code);

// Starts the engine on the first output device at 44100 Hz. On failure shows the "Digital
// output" box for the engine's error code and returns whether loading may go on; returns
// true when the engine started.
bool InitDigitalOutput(AudioEngine& engine, MessageBoxes& boxes, std::uintptr_t window);

// SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a terminal) end the program
// through its event loop, so the window's shutdown runs: drives unlocked, the engine freed.
// A box on show is answered first as Escape answers it (a box waits for its answer in a loop
// of its own, and would hold the end until someone came), then the next one it brought; then
// `window` is closed through its own path, which lets a running rip stop at its track and
// closes once it has; then the application quits. Call after the application object exists;
// a later call only names another window.
void QuitOnTerminationSignals(QCoreApplication& app, QWidget& window);

// The sliders show no value tip while they move.
void DisableSliderToolTips(QSlider* slider);

// The hidden plain track list lines its columns up on two tab stops.
void SetTrackListTabStops(QListWidget* lstTracks);

// The WMA tag names: the names the WMA writer gives the eight tag boxes.
inline const QString kWMATagList =
    QStringLiteral("Title,Author,WM/AlbumTitle,Description,Rating,Copyright,WM/Genre,WM/Year");

}  // namespace velmora
