#pragma once
// One horizontal bar for every result name with an integer, long or real value, over all finished
// jobs in the result ring, in an OpenGL window: name, track with the value's fill, range ends,
// value and unit. Space switches the render mode (basic, variance) and a fading box names the new
// one for two seconds. Frames are drawn when values change, paced (GpuRepaintPacer). The window
// lives on the GUI thread; its receiver drains the ring on the shared worker thread from
// construction on and hands copies over. Values that arrive before the first frame are kept.

#include "core/datareceiverjobhandler.h"
#include "gpu/bargraphmodel.h"
#include "gpu/barmodecycle.h"
#include "gpu/gpureceiverlink.h"
#include "gpu/ui/gpurepaintpacer.h"
#include "platform/vectorpainter/qnanofont.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QList>
#include <QOpenGLFunctions>

#include <functional>
#include <memory>

class BarVisualizationMode;
class QNanoPainter;
class QWidget;

class NanoBarGraphWindow : public QNanoWindow,
                           protected QOpenGLFunctions,
                           public DataReceiverJobHandler
{
    Q_OBJECT

public:
    static constexpr int DrainIntervalMs = 10;
    static constexpr float RowHeight = 60.0f;
    static constexpr float RowPitch = 64.0f;

    // The parent is not used: the window is top-level until a host embeds it.
    explicit NanoBarGraphWindow(QWidget *parent = nullptr);
    ~NanoBarGraphWindow() override;

    const BarGraphModel &bars() const { return m_bars; }
    const BarModeCycle &modeCycle() const { return m_modeCycle; }
    QString currentModeName() const;
    int frames() const { return m_frames; }
    GpuRepaintPacer *pacer() const { return m_pacer; }
    // The clock of the mode overlay; tests drive it.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    // Called on the receiver's thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob &job) override;
    QObject *asQObject() override { return this; }
    // Last values only: each gauge says itself whether its value was played.
    bool canFollowLogs() const override { return true; }

public slots:
    void onNewJobMainThread(CJob argJob);
    void handleJobResultMainThread(CJob argJob);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void drawModeOverlay();

    GpuReceiverLink m_receiver;
    std::unique_ptr<QNanoPainter> m_painter;
    BarGraphModel m_bars;
    QList<BarVisualizationMode *> m_modes;
    BarModeCycle m_modeCycle;
    std::function<qint64()> m_clock;
    QNanoFont m_labelFont;
    QNanoFont m_smallFont;
    int m_frames = 0;
    GpuRepaintPacer *m_pacer;
};
