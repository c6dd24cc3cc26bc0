#pragma once

// Which of Qt Quick's renderers draws the face. Through OpenGL, the QQuickWidget makes the
// whole window compose through OpenGL at every update of any widget on it; where OpenGL is
// itself drawn by the processor (Mesa's llvmpipe in a virtual machine, a remote desktop, a
// display server without a GPU) that costs far more than drawing the face with Qt Quick's
// own software renderer. That one smooths edges and gradients a little differently, so with
// a GPU, Qt's choice stands.

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

enum class FaceRenderer { QtChoice, Software };

// The renderer for the face. A Qt Quick backend the user named in the environment
// (QT_QUICK_BACKEND, its older name QMLSCENE_DEVICE, or QSG_RHI_BACKEND) wins, and then
// `openGlRenderer` is not asked. Otherwise it is asked for the OpenGL renderer's name
// (nothing when no OpenGL context could be made): the software renderer is chosen where
// OpenGL is missing or drawn by the processor.
FaceRenderer ChooseFaceRenderer(const QProcessEnvironment& environment,
                                const std::function<std::optional<QString>()>& openGlRenderer);

// Whether an OpenGL renderer's name (GL_RENDERER) is one of the rasterizers that draw on
// the processor.
bool IsSoftwareRasterizer(const QString& renderer);

// The name of the OpenGL renderer a context on this display gets, from a short-lived
// offscreen context; nothing when none can be made. Needs the application object.
std::optional<QString> ProbeOpenGlRenderer();

// Chooses (probing OpenGL when needed) and sets the renderer for every Qt Quick scene made
// from now on. Call it once the application object exists and before the face is made.
FaceRenderer UseFaceRenderer();

}  // namespace velmora
