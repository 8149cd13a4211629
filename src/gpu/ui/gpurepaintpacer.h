#pragma once
// Paces the frames of one OpenGL window: a frame is drawn only when one is asked for (new data, a
// changed view, a live view whose next page is due), requests between two frames coalesce into
// one, and frames follow each other at most at the display's rate, as the pacer's clock counts
// (a timer that fires early waits out the rest). When the GL renderer is a software one
// (GpuRenderer), every frame is CPU time taken from the rest of the program: frames
// come at most SoftwareFps a second and, for a window whose frames take long, only as often as
// keeps its drawing within SoftwareDrawShare of the time; the window shows the rate (rateNote). While the window is not exposed
// (hidden, minimised, its container closed) nothing is asked of it: the frame is drawn once it
// shows again. On a software renderer a frame due in the pass of other heavy work (GuiPass)
// waits for a later pass, a few at most. Input is never held back: a window still calls update()
// directly for what the user does. GUI thread, one per window.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QNanoFont;
class QNanoPainter;
class QWindow;

class GpuRepaintPacer : public QObject
{
    Q_OBJECT

public:
    static constexpr int SoftwareFps = 15;
    // The share of the time the exposed GL windows together may spend drawing on a software
    // renderer; each has an equal part of it.
    static constexpr double SoftwareDrawBudget = 0.2;
    // The slowest rate a window drops to however long its frames take.
    static constexpr int SlowestIntervalMs = 1000;
    // A steady clock in milliseconds.
    using Clock = std::function<qint64()>;

    explicit GpuRepaintPacer(QWindow *window);
    ~GpuRepaintPacer() override;

    // A frame is wanted: now when the last one began at least one frame interval ago, else when
    // that interval is over. Nothing when one is planned already.
    void request();
    // The view changes by itself in ms (a live view's next page): a frame then, paced as request()
    // is; an earlier frame already planned stays.
    void requestIn(int ms);
    // At the top of paintGL.
    void frameStarted();
    // Once the frame is shown (a GL window's frameSwapped is connected to it): on a software
    // renderer, how long the frame took sets the rate.
    void frameFinished();
    // In initializeGL, with the context current: the renderer that draws this window.
    void detectRenderer();
    // For tests and for windows that learn the renderer elsewhere.
    void setSoftware(bool software);
    bool isSoftware() const { return m_software; }
    int intervalMs() const { return m_intervalMs; }
    // What the window shows about its rate while the renderer is software; empty otherwise.
    QString rateNote() const;
    // The note in grey, right-aligned at the window's bottom right corner (right, bottom); nothing
    // without one.
    void drawRateNote(
        QNanoPainter &painter, const QNanoFont &font, float right, float bottom) const;

    // Frames asked of the window so far (its update() called).
    int framesAsked() const { return m_framesAsked; }
    // In how many ms after it was planned the frame waiting on the timer is due; -1 when none is.
    int plannedDelayMs() const { return m_timer.isActive() ? m_plannedDelayMs : -1; }
    // A frame was wanted while the window was not exposed; it is asked for when it shows.
    bool isHeldWhileHidden() const { return m_held; }
    // Replaces the steady clock (tests).
    void setClock(Clock clock);

    // The frame interval: the display's, or that of SoftwareFps where it is longer and the
    // renderer is software. A display that reports no rate is taken to refresh 60 times a second.
    static int intervalFor(double displayHz, bool software);
    // On a software renderer, the interval that keeps frames of frameMs within the part of
    // SoftwareDrawBudget one of windows windows has, between base and SlowestIntervalMs; base
    // elsewhere.
    static int intervalForFrameTime(int base, double frameMs, bool software, int windows = 1);
    // The windows paced on a software renderer that are exposed now (at least 1).
    static int exposedSoftwareWindows();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void plan(qint64 wantedAtMs);
    void askFrame();
    double displayHz() const;

    QWindow *m_window;
    QTimer m_timer;
    Clock m_clock;
    qint64 m_lastFrameMs = -1;
    double m_frameMs = 0.0; // smoothed duration of a frame
    int m_baseIntervalMs;
    qint64 m_dueMs = -1;
    int m_plannedDelayMs = -1;
    int m_framesAsked = 0;
    int m_framesTimed = 0;
    bool m_held = false;
    int m_passesWaited = 0; // by the update under way, for other heavy work
    bool m_software = false;
    int m_intervalMs;
};
