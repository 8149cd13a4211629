#pragma once
// Paces the frames of one OpenGL window: a frame is drawn only when one is asked for (new data, a
// changed view, a live view that moves with the clock), requests between two frames coalesce into
// one, and frames follow each other at most at the display's rate, or at most SoftwareFps a second
// when the GL renderer is a software one (llvmpipe and its kin), where every frame is CPU time
// taken from the rest of the program. Input is never held back: a window may still call update()
// directly for what the user does. Before the first GL context it also bounds the software
// renderer's threads. GUI thread, one per window.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QPaintDeviceWindow;

class GpuRepaintPacer : public QObject
{
    Q_OBJECT

public:
    static constexpr int SoftwareFps = 15;
    // The threads llvmpipe may start when the user chose none: it takes one per core otherwise,
    // each spinning on every frame.
    static constexpr int SoftwareRendererThreads = 2;

    explicit GpuRepaintPacer(QPaintDeviceWindow *window);

    // A frame is wanted: now when the last one began at least one frame interval ago, else when
    // that interval is over. Nothing when one is already due.
    void request();
    // At the top of paintGL.
    void frameStarted();
    // In initializeGL, with the context current: reads which renderer draws.
    void detectRenderer();
    // For tests and for windows that learn the renderer elsewhere.
    void setSoftware(bool software);
    bool isSoftware() const { return m_software; }
    int intervalMs() const { return m_intervalMs; }
    // What the window shows about its rate while the renderer is software; empty otherwise.
    QString rateNote() const;

    // True for the renderer names of software rasterisers.
    static bool isSoftwareRendererName(const QByteArray &renderer);
    // Sets LP_NUM_THREADS for llvmpipe unless the user set it; only before GL starts has it any
    // effect. Runs once per process.
    static void boundSoftwareRendererThreads();

private:
    QPaintDeviceWindow *m_window;
    QTimer m_timer;
    QElapsedTimer m_lastFrame;
    bool m_software = false;
    int m_intervalMs;
};
