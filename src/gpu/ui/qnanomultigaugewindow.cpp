#include "gpu/ui/qnanomultigaugewindow.h"

#include "gpu/gaugearithmetic.h"
#include "gpu/ui/gaugefacepainter.h"
#include "gpu/ui/gpuwindowframe.h"
#include "platform/vectorpainter/qnanopainter.h"

QNanoMultiGaugeWindow::QNanoMultiGaugeWindow()
{
    GpuWindowFrame::startLiveRepaint(this);
}

QNanoMultiGaugeWindow::~QNanoMultiGaugeWindow()
{
    disconnect(this, nullptr, nullptr, nullptr);
    GpuWindowFrame::releasePainter(this, m_painter);
}

void QNanoMultiGaugeWindow::initializeGL()
{
    initializeOpenGLFunctions();
    m_painter = GaugeFacePainter::createPainter();
    m_fonts = GaugeFacePainter::fonts();
    m_titleFont = QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL);
    m_titleFont.setPointSize(14);
}

void QNanoMultiGaugeWindow::resizeGL(int, int)
{
    // The layout follows the window's size in every frame.
}

void QNanoMultiGaugeWindow::paintGL()
{
    ++m_frames;
    // An empty window is cleared too, so that nothing of an earlier surface shows through.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const int count = m_model.count();
    if (!m_painter || count == 0)
        return;
    m_painter->beginFrame(float(width()), float(height()), float(devicePixelRatio()));
    for (int i = 0; i < count; ++i)
        drawGauge(GaugeArithmetic::gaugeSquare(i, count, width(), height()), *m_model.gaugeAt(i));
    m_painter->endFrame();
    update();
}

void QNanoMultiGaugeWindow::drawGauge(const QRectF &square, const GaugeState &gauge)
{
    QNanoPainter *p = m_painter.get();
    const QPointF c = square.center();
    const double lw = square.width() / 40.0 + 1.0;
    const double r = (square.width() - 0.25 * lw) * 0.5;
    GaugeFacePainter::Style style;
    style.bezel = true;
    style.allTicks = false;
    style.needleGlow = true;
    style.tickBase = 0.4 * (r / 20.0 + 1.0);
    style.hubRadius = r / 15.0;
    GaugeFacePainter face(p, c, r, lw, style);
    face.drawArc();
    face.drawTicks(gauge.definition, gauge.scaleDiv, m_fonts.label);
    const QPointF unitAt = m_model.count() == 1 ? QPointF(c.x(), 0.85 * c.y()) : QPointF(c.x(), c.y() - 0.35 * r);
    face.drawUnit(gauge.definition.unit, m_fonts.unit, unitAt);
    face.drawNeedle(gauge.needleAngle);

    p->setFont(m_fonts.value);
    p->setTextAlign(QNanoPainter::ALIGN_CENTER);
    p->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    p->setFillStyle(QColor(255, 90, 90, 255));
    p->fillText(gauge.definition.formatValue(gauge.value), float(c.x()), float(c.y() + 0.5 * r));

    if (gauge.definition.label.isEmpty())
        return;
    p->setFillStyle(QColor(0, 0, 0, 160));
    p->fillRect(float(square.x()), float(square.y()), float(square.width()), 18.0f);
    p->setFont(m_titleFont);
    p->setFillStyle(QColor(255, 255, 255, 255));
    p->setTextAlign(QNanoPainter::ALIGN_LEFT);
    p->setTextBaseline(QNanoPainter::BASELINE_TOP);
    p->fillText(gauge.definition.label, float(square.x() + 4), float(square.y() + 4));
}
