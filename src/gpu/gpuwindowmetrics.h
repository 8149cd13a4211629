#pragma once
// The timing metrics of a GPU line window, named after its class ("LineStripWindow::paintGL"):
// four PerfTimers reporting every 2000 ms, the GPU draw time and the GPU frame rate. The
// handleJobResult timer is fed on the shared worker thread, the rest on the GUI thread.

#include "core/gaugemetric.h"
#include "core/perftimer.h"
#include "core/timingmetric.h"

#include <QString>

class GpuWindowMetrics
{
public:
    static constexpr int ReportIntervalMs = 2000;

    explicit GpuWindowMetrics(const QString &className);
    GpuWindowMetrics(const GpuWindowMetrics &) = delete;
    GpuWindowMetrics &operator=(const GpuWindowMetrics &) = delete;

    PerfTimer &handleJobResult() { return m_handleJobResult; }
    PerfTimer &handleJobResultMainThread() { return m_handleJobResultMainThread; }
    PerfTimer &onNewJobMainThread() { return m_onNewJobMainThread; }
    PerfTimer &paintGL() { return m_paintGL; }
    morva::TimingMetric &gpuDraw() { return m_gpuDraw; }
    morva::GaugeMetric &gpuFps() { return m_gpuFps; }

    // One measured glFinish: the draw time in nanoseconds and 1000 / ms as the frame rate (0 for
    // a time of 0).
    void recordGpuTime(double milliseconds);
    static double fpsFor(double milliseconds);

private:
    PerfTimer m_handleJobResult;
    PerfTimer m_handleJobResultMainThread;
    PerfTimer m_onNewJobMainThread;
    PerfTimer m_paintGL;
    morva::TimingMetric m_gpuDraw;
    morva::GaugeMetric m_gpuFps;
};
