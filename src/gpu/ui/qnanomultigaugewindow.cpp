#include "gpu/ui/qnanomultigaugewindow.h"

#include "gpu/gaugearithmetic.h"
#include "gpu/gridgaugelayout.h"
#include "gpu/ui/gaugefacepainter.h"
#include "gpu/ui/gpuwindowframe.h"
#include "platform/vectorpainter/qnanopainter.h"

QNanoMultiGaugeWindow::QNanoMultiGaugeWindow()
    : m_pacer(new GpuRepaintPacer(this))
{
    GpuWindowFrame::prepare(this);
}

QNanoMultiGaugeWindow::~QNanoMultiGaugeWindow()
{
    disconnect(this, nullptr, nullptr, nullptr);
    GpuWindowFrame::releasePainter(this, m_painter);
}

void QNanoMultiGaugeWindow::initializeGL()
{
    initializeOpenGLFunctions();
    m_pacer->detectRenderer();
    m_painter = GaugeFacePainter::createPainter();
    m_noteFont = QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL);
    m_noteFont.setPointSize(9);
}

void QNanoMultiGaugeWindow::resizeGL(int, int)
{
    // The layout follows the window's size in every frame.
}

void QNanoMultiGaugeWindow::paintGL()
{
    ++m_frames;
    m_pacer->frameStarted();
    // An empty window is cleared too, so that nothing of an earlier surface shows through.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const int count = m_model.count();
    if (!m_painter || count == 0)
        return;
    m_painter->beginFrame(float(width()), float(height()), float(devicePixelRatio()));
    for (int i = 0; i < count; ++i)
        drawGauge(GaugeArithmetic::gaugeSquare(i, count, width(), height()), *m_model.gaugeAt(i));
    m_pacer->drawRateNote(*m_painter, m_noteFont, float(width() - 6), float(height() - 4));
    m_painter->endFrame();
}

void QNanoMultiGaugeWindow::drawGauge(const QRectF &square, const GaugeState &gauge)
{
    QNanoPainter *p = m_painter.get();
    const GridGaugeLayout layout = GridGaugeLayout::forSquare(
        square, m_model.count() == 1, !gauge.definition.label.isEmpty());
    GaugeFacePainter::Style style;
    style.bezel = true;
    style.allTicks = false;
    style.needleGlow = true;
    style.tickBase = layout.tickBase;
    style.hubRadius = layout.hubRadius;
    style.tickLabels = layout.tickLabels;
    style.labelInset = layout.labelInset;
    GaugeFacePainter face(p, layout.centre, layout.radius, layout.arcWidth, style);
    const Fonts fonts = fontsFor(layout);
    face.drawArc();
    face.drawTicks(gauge.definition, gauge.scaleDiv, fonts.label);
    face.drawUnit(gauge.definition.unit, fonts.unit, layout.unitAt);
    face.drawNeedle(gauge.needleAngle);

    p->setFont(fonts.value);
    p->setTextAlign(QNanoPainter::ALIGN_CENTER);
    p->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    p->setFillStyle(QColor(255, 90, 90, 255));
    p->fillText(gauge.definition.formatValue(gauge.value), float(layout.valueAt.x()),
        float(layout.valueAt.y()));

    if (layout.banner.isEmpty())
        return;
    p->setFillStyle(QColor(0, 0, 0, 160));
    p->fillRect(float(layout.banner.x()), float(layout.banner.y()), float(layout.banner.width()),
        float(layout.banner.height()));
    p->setFont(fonts.title);
    p->setFillStyle(QColor(255, 255, 255, 255));
    p->setTextAlign(QNanoPainter::ALIGN_LEFT);
    p->setTextBaseline(QNanoPainter::BASELINE_TOP);
    p->fillText(fittedTitle(*p, gauge.definition.label, layout.titleWidth),
        float(layout.titleAt.x()), float(layout.titleAt.y()));
}

QNanoMultiGaugeWindow::Fonts QNanoMultiGaugeWindow::fontsFor(const GridGaugeLayout &layout)
{
    Fonts fonts{QNanoFont(QNanoFont::DEFAULT_FONT_BOLD), QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL),
        QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL), QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL)};
    fonts.value.setPixelSize(layout.valuePixels);
    fonts.unit.setPixelSize(layout.unitPixels);
    fonts.label.setPixelSize(layout.labelPixels);
    fonts.title.setPixelSize(layout.titlePixels);
    return fonts;
}

QString QNanoMultiGaugeWindow::fittedTitle(
    QNanoPainter &painter, const QString &title, double width)
{
    // Cut with an ellipsis where the banner ends (the painter's font is the title's).
    if (painter.textBoundingBox(title, 0, 0).width() <= width)
        return title;
    const QString ellipsis(QChar(0x2026));
    for (qsizetype keep = title.size() - 1; keep > 0; --keep) {
        const QString cut = title.left(keep) + ellipsis;
        if (painter.textBoundingBox(cut, 0, 0).width() <= width)
            return cut;
    }
    return QString();
}
