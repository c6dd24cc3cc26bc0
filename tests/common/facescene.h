#pragma once

// The face's scene as tests load it, and the names its keys give a screen reader.

#include <QString>

#include <array>

#include "movieplayer.h"

namespace velmora {

// Every key drawn on the face, by the name a screen reader says, in Tab order.
inline constexpr std::array<const char*, 21> kFaceKeyNames = {"First track",
                                                              "Previous track",
                                                              "Play",
                                                              "Pause or resume",
                                                              "Stop",
                                                              "Next track",
                                                              "Last track",
                                                              "Lock the drive",
                                                              "Open or close the tray",
                                                              "Extract: the disc's tracks",
                                                              "General options",
                                                              "CD drive",
                                                              "Output format",
                                                              "Disc: names and tags",
                                                              "Hide the panels",
                                                              "Save settings",
                                                              "Rip checked tracks",
                                                              "Help",
                                                              "Minimize",
                                                              "Close",
                                                              "Move the window"};

// Loads the program's own scene (from the source folder `dataFolder`) into `flash`; returns
// what went wrong, empty when it is ready.
inline QString LoadFaceScene(MoviePlayer& flash, const QString& dataFolder) {
    flash.LoadMovie(0, dataFolder + QStringLiteral("/Main.qml"));
    if (flash.status() == QQuickWidget::Ready)
        return {};
    return flash.errors().isEmpty() ? QStringLiteral("the face did not load")
                                    : flash.errors().first().toString();
}

}  // namespace velmora
