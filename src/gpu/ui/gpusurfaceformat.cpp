/*
 * Builds the surface format to request: OpenGL 3.3 core with depth and stencil buffers, and four
 * samples unless rendering is in software.
 */
#include "gpu/ui/gpusurfaceformat.h"

#include "gpu/ui/gpurenderer.h"

QSurfaceFormat gpuSurfaceFormat(bool doubleBuffered, bool softwareRenderer)
{
    QSurfaceFormat format;
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSamples(softwareRenderer ? 0 : 4);
    format.setSwapInterval(1);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    if (doubleBuffered)
        format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

QSurfaceFormat gpuSurfaceFormat(bool doubleBuffered)
{
    // On the first call this may run the renderer probe.
    return gpuSurfaceFormat(doubleBuffered, GpuRenderer::isSoftware());
}
