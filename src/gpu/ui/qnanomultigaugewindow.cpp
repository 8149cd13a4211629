/*
 * Draws all gauges of the model in one frame. layouts() gives each gauge its square and sizes, the
 * still pictures are redrawn if their key changed, and then come the lower picture, all needles,
 * the upper picture and the values. Layouts are not stored but worked out again in each frame from
 * the window's size and the number of gauges. Layouts and needles are lists in the model's order,
 * so an index means the same gauge throughout, and the model must not change while a frame is
 * drawn.
 */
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
    // The layout follows the window's size in every frame; a window made smaller is not exposed
    // again, so the new size asks for its frame.
    requestFrame();
}

void QNanoMultiGaugeWindow::paintGL()
{
    // Counted and reported to the pacer before the early return below, so a frame that only clears
    // the window counts as well.
    ++m_frames;
    m_pacer->frameStarted();
    // An empty window is cleared too, so that nothing of an earlier surface shows through.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const int count = m_model.count();
    if (!m_painter || count == 0)
        return;
    const QList<GridGaugeLayout> all = layouts();
    const GaugeStillPictures::Key key = stillKey();
    // Finished before beginFrame(), because each still picture is an image frame of its own on the
    // same painter.
    if (m_still.renew(key))
        drawStillPictures(all);

    QNanoPainter *p = m_painter.get();
    m_still.beginFrame(*p);
    QList<GaugeFacePainter::Needle> needles;
    for (int i = 0; i < count; ++i) {
        const GridGaugeLayout &layout = all.at(i);
        needles.append(
            {layout.centre, layout.radius, layout.tickBase, m_model.gaugeAt(i)->needleAngle, true});
    }
    // All needles are drawn in one call before the upper picture, so that every hub and banner
    // covers them.
    GaugeFacePainter::drawNeedles(p, needles);
    m_still.drawOver(*p);
    p->setTextAlign(QNanoPainter::ALIGN_CENTER);
    p->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    p->setFillStyle(QColor(255, 90, 90, 255));
    for (int i = 0; i < count; ++i) {
        const GridGaugeLayout &layout = all.at(i);
        const GaugeState &gauge = *m_model.gaugeAt(i);
        // Only the font is set for each gauge; alignment, baseline and colour hold for all values.
        p->setFont(fontsFor(layout).value);
        p->fillText(gauge.definition.formatValue(gauge.value), float(layout.valueAt.x()),
            float(layout.valueAt.y()));
    }
    m_pacer->drawRateNote(*p, m_noteFont, float(width() - 6), float(height() - 4));
    PlayedMarkPainter::draw(*p, m_played, playedMarkArea());
    p->endFrame();
}

QList<GridGaugeLayout> QNanoMultiGaugeWindow::layouts() const
{
    const int count = m_model.count();
    QList<GridGaugeLayout> all;
    all.reserve(count);
    // Each gauge gets its square from its index and the total, so adding one can move and resize
    // the others. The two flags tell the layout whether the gauge is alone and whether it has a
    // title.
    for (int i = 0; i < count; ++i)
        all.append(
            GridGaugeLayout::forSquare(GaugeArithmetic::gaugeSquare(i, count, width(), height()),
                count == 1, !m_model.gaugeAt(i)->definition.label.isEmpty()));
    return all;
}

GaugeStillPictures::Key QNanoMultiGaugeWindow::stillKey() const
{
    GaugeStillPictures::Key key;
    key.size = size();
    key.devicePixelRatio = devicePixelRatio();
    for (int i = 0; i < m_model.count(); ++i) {
        const GaugeState &gauge = *m_model.gaugeAt(i);
        // Values and needle angles are left out: they change with the jobs and would force a
        // redraw each time. The layouts need no entry, since they follow from the size, the number
        // of gauges and whether a label is empty, which the key already holds.
        key.gauges.append({gauge.definition.label, gauge.definition.unit, gauge.definition.minimum,
            gauge.definition.maximum, gauge.scaleDiv});
    }
    return key;
}

GaugeFacePainter::Style QNanoMultiGaugeWindow::styleFor(const GridGaugeLayout &layout) const
{
    // The look is the same for all gauges and only the sizes come from the layout, so both passes
    // of drawStillPictures() build the same face for a gauge.
    GaugeFacePainter::Style style;
    style.bezel = true;
    style.allTicks = false;
    style.needleGlow = true;
    style.tickBase = layout.tickBase;
    style.hubRadius = layout.hubRadius;
    style.tickLabels = layout.tickLabels;
    style.labelInset = layout.labelInset;
    return style;
}

void QNanoMultiGaugeWindow::drawStillPictures(const QList<GridGaugeLayout> &all)
{
    QNanoPainter *p = m_painter.get();
    p->beginImageFrame(m_still.under());
    for (int i = 0; i < all.size(); ++i) {
        const GridGaugeLayout &layout = all.at(i);
        const GaugeState &gauge = *m_model.gaugeAt(i);
        GaugeFacePainter face(p, layout.centre, layout.radius, layout.arcWidth, styleFor(layout));
        const Fonts fonts = fontsFor(layout);
        face.drawArc();
        face.drawTicks(gauge.definition, gauge.scaleDiv, fonts.label);
        face.drawUnit(gauge.definition.unit, fonts.unit, layout.unitAt);
    }
    p->endFrame();

    // A second pass over the gauges, because a picture has to be ended before the next is begun.
    p->beginImageFrame(m_still.over());
    for (int i = 0; i < all.size(); ++i) {
        const GridGaugeLayout &layout = all.at(i);
        const GaugeState &gauge = *m_model.gaugeAt(i);
        GaugeFacePainter face(p, layout.centre, layout.radius, layout.arcWidth, styleFor(layout));
        face.drawHub();
        m_still.addOverArea(face.hubArea());
        // The hub and its area are done by now, so a gauge without a banner still gets its hub.
        if (layout.banner.isEmpty())
            continue;
        p->setFillStyle(QColor(0, 0, 0, 160));
        p->fillRect(float(layout.banner.x()), float(layout.banner.y()),
            float(layout.banner.width()), float(layout.banner.height()));
        // Must be set before fittedTitle(), which measures with the painter's current font.
        p->setFont(fontsFor(layout).title);
        p->setFillStyle(QColor(255, 255, 255, 255));
        p->setTextAlign(QNanoPainter::ALIGN_LEFT);
        p->setTextBaseline(QNanoPainter::BASELINE_TOP);
        p->fillText(fittedTitle(*p, gauge.definition.label, layout.titleWidth),
            float(layout.titleAt.x()), float(layout.titleAt.y()));
        // One pixel more on each side than the fill, which leaves room for its smoothed edge: a
        // banner of 100 x 20 is reported as 102 x 22.
        m_still.addOverArea(layout.banner.adjusted(-1, -1, 1, 1));
    }
    p->endFrame();
}

QNanoMultiGaugeWindow::Fonts QNanoMultiGaugeWindow::fontsFor(const GridGaugeLayout &layout)
{
    // The initialisers follow the order of the members in Fonts, so the bold font is the value's.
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
    // The whole title has failed already, so the search starts one character shorter and takes the
    // first cut that fits, which is the longest. A title of 11 characters is tried with 10 and the
    // ellipsis, then 9, down to 1.
    for (qsizetype keep = title.size() - 1; keep > 0; --keep) {
        const QString cut = title.left(keep) + ellipsis;
        if (painter.textBoundingBox(cut, 0, 0).width() <= width)
            return cut;
    }
    // Not even one character with the ellipsis fits, or the title had only one: the banner stays
    // without text.
    return QString();
}
