/*
 * Times a blocking glFinish in milliseconds and records it; without overlay or GL functions it
 * returns 0 and records nothing.
 */
#include "gpu/ui/gpuframeclock.h"

#include "gpu/gpuwindowmetrics.h"

#include <QOpenGLFunctions>

double GpuFrameClock::finishGpu(QOpenGLFunctions *gl, bool overlayOn, GpuWindowMetrics &metrics)
{
    if (!overlayOn || !gl)
        return 0.0;
    QElapsedTimer gpu;
    gpu.start();
    gl->glFinish();
    const double ms = double(gpu.nsecsElapsed()) / 1.0e6;
    metrics.recordGpuTime(ms);
    return ms;
}
