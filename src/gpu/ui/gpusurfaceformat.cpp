#include "gpu/ui/gpusurfaceformat.h"

QSurfaceFormat gpuSurfaceFormat(bool doubleBuffered)
{
    QSurfaceFormat format;
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSamples(4);
    format.setSwapInterval(1);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    if (doubleBuffered)
        format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}
