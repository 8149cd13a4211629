#pragma once
// The frame clock of a GPU line window's paintGL: CPU time from the start of the frame to the end
// of its vector pass, and, while the window's debug overlay is on, the GPU time of a timed
// glFinish, recorded into the window's metrics. GUI thread, context current.

#include <QElapsedTimer>

class GpuWindowMetrics;
class QOpenGLFunctions;

class GpuFrameClock
{
public:
    void start() { m_timer.start(); }
    // Milliseconds since start().
    double cpuMs() const { return double(m_timer.nsecsElapsed()) / 1.0e6; }
    // With the overlay on: times a glFinish and records it as the GPU draw time and frame rate;
    // with it off nothing stalls the pipeline and the GPU time is 0.
    double finishGpu(QOpenGLFunctions *gl, bool overlayOn, GpuWindowMetrics &metrics);

private:
    QElapsedTimer m_timer;
};
