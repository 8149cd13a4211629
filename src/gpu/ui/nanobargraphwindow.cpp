/*
 * Jobs from a receiver are handed on to the window's own methods, which store them as bars and ask
 * the pacer for a repaint. paintGL then draws the bars as rows, in their stored order, through
 * whichever mode is current. The space key moves to another mode, whose name and description fade
 * out in a box over the rows.
 */
#include "gpu/ui/nanobargraphwindow.h"

#include "core/morvalog.h"
#include "gpu/gpuhandoff.h"
#include "gpu/ui/basicbarmode.h"
#include "gpu/ui/gpuwindowframe.h"
#include "gpu/ui/variancebarmode.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QDateTime>
#include <QKeyEvent>

// The cycle takes its length from the mode list, because its current position is used as an index
// into that list.
NanoBarGraphWindow::NanoBarGraphWindow(QWidget *parent)
    : m_receiver(*this)
    , m_modes{new BasicBarMode(), new VarianceBarMode()}
    , m_modeCycle(int(m_modes.size()))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_pacer(new GpuRepaintPacer(this))
{
    Q_UNUSED(parent)
    MLOG_DEBUG("nanobargraph", ">NanoBarGraphWindow");
    m_receiver.start(DrainIntervalMs);
    GpuWindowFrame::prepare(this);
    resize(1000, 700);
}

// The receiver is shut down before the painter and the modes go, since its jobs lead to repaints
// that use both. The window owns the modes through plain pointers, so it deletes them itself.
NanoBarGraphWindow::~NanoBarGraphWindow()
{
    disconnect(this, nullptr, nullptr, nullptr);
    m_receiver.shutdown();
    GpuWindowFrame::releasePainter(this, m_painter);
    qDeleteAll(m_modes);
    m_modes.clear();
}

QString NanoBarGraphWindow::currentModeName() const
{
    return m_modes.isEmpty() ? QString() : m_modes.at(m_modeCycle.current())->name();
}

void NanoBarGraphWindow::handleJobResult(JobPtr job)
{
    gpu::handOffJob(this, *job, &NanoBarGraphWindow::handleJobResultMainThread);
}

void NanoBarGraphWindow::onNewJob(const CJob &job)
{
    gpu::handOffJob(this, job, &NanoBarGraphWindow::onNewJobMainThread);
}

void NanoBarGraphWindow::onNewJobMainThread(CJob argJob)
{
    // The bars of the other jobs stay: a new job or a changed result count only adds bars, with
    // its first results.
    Q_UNUSED(argJob)
    m_pacer->request();
}

void NanoBarGraphWindow::handleJobResultMainThread(CJob argJob)
{
    // A job that takeJob turns down costs no repaint.
    if (m_bars.takeJob(argJob))
        m_pacer->request();
}

void NanoBarGraphWindow::initializeGL()
{
    initializeOpenGLFunctions();
    m_pacer->detectRenderer();
    m_painter = std::make_unique<QNanoPainter>();
    m_labelFont = QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL);
    m_labelFont.setPointSize(12);
    m_smallFont = QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL);
    m_smallFont.setPointSize(9);
}

void NanoBarGraphWindow::resizeGL(int w, int h)
{
    glViewport(0, 0, w, h);
}

void NanoBarGraphWindow::paintGL()
{
    m_pacer->frameStarted();
    // The painter exists only once initializeGL has run.
    if (!m_painter || m_modes.isEmpty())
        return;
    ++m_frames;
    glClearColor(30.0f / 255.0f, 30.0f / 255.0f, 30.0f / 255.0f, 1.0f);
    // The painter fills paths with the help of the stencil buffer, so that is cleared along with
    // the colour.
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Rows are laid out in logical pixels; the painter scales them to the framebuffer.
    m_painter->beginFrame(float(width()), float(height()), float(devicePixelRatio()));
    float y = 10.0f;
    // At the opening width of 1000 a row is 980 wide.
    const float rowWidth = float(width()) - 20.0f;
    BarVisualizationMode *mode = m_modes.at(m_modeCycle.current());
    for (const QString &name : m_bars.order()) {
        const BarData *bar = m_bars.bar(name);
        if (!bar)
            continue;
        // The mode gets a copy of the bar, not the stored entry.
        BarData row = *bar;
        mode->render(m_painter.get(), name, row, m_labelFont, m_smallFont, y, rowWidth, RowHeight);
        y += RowPitch;
    }
    drawModeOverlay();
    m_pacer->drawRateNote(*m_painter, m_smallFont, float(width() - 6), float(height() - 4));
    m_painter->endFrame();
}

void NanoBarGraphWindow::drawModeOverlay()
{
    const double a = m_modeCycle.overlayAlpha(m_clock());
    if (a <= 0.0)
        return;
    QNanoPainter *p = m_painter.get();
    // Centres the 300 wide box: a width of 1000 puts its left edge at 350 and the middle of its
    // text at 500.
    const float x0 = (float(width()) - 300.0f) / 2.0f;
    p->setFillStyle(QColor(50, 50, 50, int(a * 200)));
    p->beginPath();
    p->roundedRect(x0, 20.0f, 300.0f, 60.0f, 8.0f);
    p->fill();
    p->setStrokeStyle(QColor(100, 100, 100, int(a * 255)));
    p->setLineWidth(2.0f);
    // Outlines the path already filled above.
    p->stroke();

    const BarVisualizationMode *mode = m_modes.at(m_modeCycle.current());
    p->setTextAlign(QNanoPainter::ALIGN_CENTER);
    p->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    p->setFillStyle(QColor(255, 255, 255, int(a * 255)));
    p->setFont(m_labelFont);
    p->fillText(QStringLiteral("Mode: ") + mode->name(), x0 + 150.0f, 40.0f);
    p->setFillStyle(QColor(200, 200, 200, int(a * 200)));
    p->setFont(m_smallFont);
    p->fillText(mode->description(), x0 + 150.0f, 60.0f);
    // Each frame that shows the box requests the next; once the alpha reaches 0, the early return
    // above ends the chain.
    m_pacer->request(); // the box fades
}

void NanoBarGraphWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space) {
        QNanoWindow::keyPressEvent(event);
        return;
    }
    // The key counts as handled even when the mode stays the same.
    if (m_modeCycle.next(m_clock()))
        update();
    event->accept();
}

void NanoBarGraphWindow::closeEvent(QCloseEvent *event)
{
    m_receiver.setStopped(true);
    QNanoWindow::closeEvent(event);
}
