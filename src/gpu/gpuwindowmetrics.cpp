#include "gpu/gpuwindowmetrics.h"

#include <cmath>

GpuWindowMetrics::GpuWindowMetrics(const QString &className)
    : m_handleJobResult(className + QStringLiteral("::handleJobResult"), ReportIntervalMs)
    , m_handleJobResultMainThread(
          className + QStringLiteral("::handleJobResultMainThread"), ReportIntervalMs)
    , m_onNewJobMainThread(className + QStringLiteral("::onNewJobMainThread"), ReportIntervalMs)
    , m_paintGL(className + QStringLiteral("::paintGL"), ReportIntervalMs)
    , m_gpuDraw(className + QStringLiteral("::gpuDraw"))
    , m_gpuFps(className + QStringLiteral("::gpuFps"), QStringLiteral("fps"))
{
}

double GpuWindowMetrics::fpsFor(double milliseconds)
{
    return milliseconds > 0.0 ? 1000.0 / milliseconds : 0.0;
}

void GpuWindowMetrics::recordGpuTime(double milliseconds)
{
    m_gpuDraw.record(qint64(std::llround(milliseconds * 1.0e6)));
    m_gpuFps.set(fpsFor(milliseconds));
}
