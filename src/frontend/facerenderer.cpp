/*
 * Settles which renderer draws the face and hands the answer to Qt Quick. UseFaceRenderer gives
 * the process environment and the OpenGL probe to ChooseFaceRenderer, which runs the probe only
 * when no backend variable decides the matter, and IsSoftwareRasterizer judges the name the probe
 * brings back. Nothing is cached here: a second call would probe again.
 */
#include "facerenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <array>

namespace velmora {

FaceRenderer ChooseFaceRenderer(const QProcessEnvironment& environment,
                                const std::function<std::optional<QString>()>& openGlRenderer) {
    // A variable set to an empty text counts as not set, so the next one is tried.
    for (const char* name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        if (!environment.value(QLatin1String(name)).isEmpty())
            return FaceRenderer::QtChoice;
    }
    // An empty function gives the same answer as a failed probe: the software renderer.
    const std::optional<QString> renderer = openGlRenderer ? openGlRenderer() : std::nullopt;
    if (!renderer || renderer->trimmed().isEmpty() || IsSoftwareRasterizer(*renderer))
        return FaceRenderer::Software;
    return FaceRenderer::QtChoice;
}

bool IsSoftwareRasterizer(const QString& renderer) {
    // Mesa's llvmpipe, softpipe and swrast (whose name reads "Software Rasterizer"), and the
    // processor-drawn adapter a Windows host lends a Linux guest.
    static const std::array<QLatin1String, 5> kNames = {
        QLatin1String("llvmpipe"), QLatin1String("softpipe"), QLatin1String("swrast"),
        QLatin1String("software rasterizer"), QLatin1String("basic render driver")};
    // The names are looked for anywhere in the text, since drivers add details: "llvmpipe (LLVM,
    // 256 bits)" matches "llvmpipe".
    for (const QLatin1String& name : kNames) {
        if (renderer.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<QString> ProbeOpenGlRenderer() {
    QOpenGLContext context;
    if (!context.create())
        return std::nullopt;
    // The surface takes the format the context really got; with a different one makeCurrent could
    // fail.
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return std::nullopt;
    // glGetString answers only while the context is current, so the name is copied before
    // doneCurrent(). A null name becomes an empty text, which ChooseFaceRenderer treats as no
    // OpenGL.
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name != nullptr ? QString::fromUtf8(name) : QString();
    context.doneCurrent();
    return renderer;
}

FaceRenderer UseFaceRenderer() {
    const FaceRenderer chosen =
        ChooseFaceRenderer(QProcessEnvironment::systemEnvironment(), ProbeOpenGlRenderer);
    if (chosen == FaceRenderer::Software)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return chosen;
}

}  // namespace velmora
