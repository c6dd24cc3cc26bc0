#pragma once

// What the main window's routines are handed: the engine, the message boxes, the movie's
// variables, the window's controls and its state record. The routines of every subsystem take this
// instead of the window itself, so each can be tested over a bare set of controls.

namespace velmora {

class AudioEngine;
class FrmMainUi;
class MessageBoxes;
class MovieVariables;
struct MainState;

struct FrmMainContext {
    AudioEngine& engine;
    MessageBoxes& boxes;
    MovieVariables& movie;
    FrmMainUi& ui;
    MainState& state;
};

}  // namespace velmora
