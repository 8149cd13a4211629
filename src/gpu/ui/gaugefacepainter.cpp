#include "gpu/ui/gaugefacepainter.h"

#include "gpu/gaugearithmetic.h"
#include "platform/vectorpainter/qnanopainter.h"
#include "platform/vectorpainter/qnanoradialgradient.h"

#include <QtMath>

#include <cmath>

namespace {

const QColor NeedleRed(255, 70, 70, 255);

// The hub's glow rings, outermost first: how far each reaches beyond the hub, and its alpha.
struct HubGlow
{
    float reach;
    int alpha;
};
constexpr HubGlow HubGlows[] = {{9.0f, 120}, {6.0f, 80}, {3.0f, 40}};

} // namespace

GaugeFacePainter::Fonts GaugeFacePainter::fonts()
{
    Fonts fonts{QNanoFont(QNanoFont::DEFAULT_FONT_BOLD), QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL),
        QNanoFont(QNanoFont::DEFAULT_FONT_NORMAL)};
    fonts.value.setPointSize(32);
    fonts.unit.setPointSize(12);
    fonts.label.setPointSize(12);
    return fonts;
}

std::unique_ptr<QNanoPainter> GaugeFacePainter::createPainter()
{
    auto painter = std::make_unique<QNanoPainter>();
    painter->setAntialias(0.0f);
    painter->setPixelAlign(QNanoPainter::PIXEL_ALIGN_HALF);
    painter->setPixelAlignText(QNanoPainter::PIXEL_ALIGN_HALF);
    return painter;
}

QPointF GaugeFacePainter::pointAt(const QPointF &centre, double r, double a)
{
    return QPointF(centre.x() + r * std::cos(a), centre.y() - r * std::sin(a));
}

void GaugeFacePainter::drawArc()
{
    QNanoPainter *p = m_painter;
    const float cx = float(m_centre.x());
    const float cy = float(m_centre.y());
    const float lw = float(m_arcWidth);
    const float r = float(m_radius);
    p->setLineCap(QNanoPainter::CAP_ROUND);
    p->setLineJoin(QNanoPainter::JOIN_ROUND);
    if (m_style.bezel) {
        const float b = r + 2.0f * lw;
        QNanoRadialGradient metal(cx - 0.2f * b, cy - 0.2f * b, 1.2f * b, 0.3f * b);
        metal.setStartColor(QColor(60, 60, 60, 255));
        metal.setEndColor(QColor(20, 20, 20, 255));
        p->setStrokeStyle(metal);
        p->setLineWidth(3.0f * lw);
        p->beginPath();
        p->circle(cx, cy, b);
        p->stroke();
    }
    // In the painter's screen angles the arc runs clockwise from lower left over the top to lower
    // right: 270 degrees, as the needle's angles.
    const float start = float(3.0 * M_PI / 4.0);
    const float end = float(M_PI / 4.0);
    p->setStrokeStyle(QColor(255, 48, 48, 255));
    p->setLineWidth(lw);
    p->beginPath();
    p->arc(cx, cy, r, start, end, QNanoPainter::WINDING_CW);
    p->stroke();
    p->setStrokeStyle(QColor(80, 0, 0, 255));
    p->setLineWidth(lw / 2.0f);
    p->beginPath();
    p->arc(cx, cy, r - 2.0f, start, end, QNanoPainter::WINDING_CW);
    p->stroke();
    const std::pair<QColor, float> rings[]
        = {{QColor(80, 20, 20, 50), 4.0f + lw / 2.0f}, {QColor(80, 20, 20, 25), 2.0f + lw / 2.0f}};
    for (const auto &ring : rings) {
        p->setStrokeStyle(ring.first);
        p->setLineWidth(ring.second);
        p->beginPath();
        p->circle(cx, cy, r - 2.0f * lw);
        p->stroke();
    }
}

void GaugeFacePainter::ticks(const QList<double> &values, const GaugeDef &definition,
    double innerRadius, std::initializer_list<std::pair<QColor, double>> passes)
{
    if (values.isEmpty())
        return;
    m_painter->setLineCap(QNanoPainter::CAP_ROUND);
    for (const auto &pass : passes) {
        m_painter->setStrokeStyle(pass.first);
        m_painter->setLineWidth(float(pass.second));
        m_painter->beginPath();
        for (double value : values) {
            const double a = GaugeArithmetic::needleAngle(value, definition);
            const QPointF outer = pointAt(m_centre, m_radius - 1.0, a);
            const QPointF inner = pointAt(m_centre, innerRadius, a);
            m_painter->moveTo(float(outer.x()), float(outer.y()));
            m_painter->lineTo(float(inner.x()), float(inner.y()));
        }
        m_painter->stroke();
    }
}

void GaugeFacePainter::drawTicks(
    const GaugeDef &definition, const ScaleDiv &div, const QNanoFont &labelFont)
{
    const double tb = m_style.tickBase;
    const double l = m_radius / 6.0;
    const QList<double> majors = div.ticks(ScaleDiv::MajorTick);
    ticks(majors, definition, m_radius - l,
        {{QColor(255, 70, 70, 80), tb + 4.0}, {QColor(255, 70, 70, 40), tb + 2.0},
            {NeedleRed, tb}});
    if (m_style.tickLabels && !majors.isEmpty()) {
        m_painter->setFont(labelFont);
        m_painter->setTextAlign(QNanoPainter::ALIGN_CENTER);
        m_painter->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
        QList<PlacedText> labels;
        for (double t : majors)
            labels.append({GaugeArithmetic::tickLabel(t), labelAt(t, definition)});
        glowTexts(labels, QColor(255, 70, 70, 100), 3, 0.5, NeedleRed, false);
    }
    if (!m_style.allTicks)
        return;
    ticks(div.ticks(ScaleDiv::MediumTick), definition, m_radius - 0.7 * l,
        {{QColor(255, 70, 70, 60), 0.6 * tb + 2.0}, {QColor(255, 70, 70, 200), 0.6 * tb}});
    ticks(div.ticks(ScaleDiv::MinorTick), definition, m_radius - 0.5 * l,
        {{QColor(255, 70, 70, 40), 0.4 * tb + 1.5}, {QColor(255, 70, 70, 150), 0.4 * tb}});
}

QPointF GaugeFacePainter::labelAt(double value, const GaugeDef &definition) const
{
    return pointAt(m_centre, m_radius - m_radius / 6.0 - m_style.labelInset,
        GaugeArithmetic::needleAngle(value, definition));
}

void GaugeFacePainter::drawUnit(
    const QString &unit, const QNanoFont &unitFont, const QPointF &position)
{
    if (unit.isEmpty())
        return;
    m_painter->setFont(unitFont);
    m_painter->setTextAlign(QNanoPainter::ALIGN_CENTER);
    m_painter->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    glowText(unit, position, QColor(255, 70, 70, 80), 2, 0.5, QColor(255, 90, 90, 255), true);
}

void GaugeFacePainter::glowText(const QString &text, const QPointF &position,
    const QColor &glowColour, int passes, double step, const QColor &colour, bool horizontalOnly)
{
    glowTexts({{text, position}}, glowColour, passes, step, colour, horizontalOnly);
}

void GaugeFacePainter::glowTexts(const QList<PlacedText> &texts, const QColor &glowColour,
    int passes, double step, const QColor &colour, bool horizontalOnly)
{
    m_painter->setFillStyle(glowColour);
    for (const PlacedText &placed : texts) {
        const float x = float(placed.position.x());
        const float y = float(placed.position.y());
        for (int i = 0; i < passes; ++i) {
            const float d = float(step * i);
            m_painter->fillText(placed.text, x + d, y);
            m_painter->fillText(placed.text, x - d, y);
            if (!horizontalOnly) {
                m_painter->fillText(placed.text, x, y + d);
                m_painter->fillText(placed.text, x, y - d);
            }
        }
    }
    m_painter->setFillStyle(colour);
    for (const PlacedText &placed : texts)
        m_painter->fillText(placed.text, float(placed.position.x()), float(placed.position.y()));
}

void GaugeFacePainter::drawNeedle(double angle)
{
    drawNeedles(m_painter, {{m_centre, m_radius, m_style.tickBase, angle, m_style.needleGlow}});
    drawHub();
}

void GaugeFacePainter::drawNeedles(QNanoPainter *p, const QList<Needle> &needles)
{
    // Each glow (width beyond the needle's, alpha) and then the needle itself.
    struct Pass
    {
        QColor colour;
        double extra;
        bool glow;
    };
    const Pass passes[]
        = {{QColor(255, 70, 70, 90), 6.0, true}, {QColor(255, 70, 70, 60), 4.0, true},
            {QColor(255, 70, 70, 30), 2.0, true}, {NeedleRed, 0.0, false}};
    p->setLineCap(QNanoPainter::CAP_ROUND);
    for (const Pass &pass : passes) {
        p->setStrokeStyle(pass.colour);
        // Needles of one width go into one path.
        qsizetype i = 0;
        while (i < needles.size()) {
            const double width = needles.at(i).width;
            p->setLineWidth(float(width + pass.extra));
            p->beginPath();
            bool any = false;
            for (; i < needles.size() && needles.at(i).width == width; ++i) {
                const Needle &needle = needles.at(i);
                if (pass.glow && !needle.glow)
                    continue;
                const QPointF tip = pointAt(needle.centre, 0.85 * needle.radius, needle.angle);
                p->moveTo(float(needle.centre.x()), float(needle.centre.y()));
                p->lineTo(float(tip.x()), float(tip.y()));
                any = true;
            }
            if (any)
                p->stroke();
        }
    }
}

QRectF GaugeFacePainter::hubArea() const
{
    // The outermost glow and a pixel of alignment around it.
    const double r = m_style.hubRadius + double(HubGlows[0].reach) + 2.0;
    return QRectF(m_centre.x() - r, m_centre.y() - r, 2.0 * r, 2.0 * r);
}

void GaugeFacePainter::drawHub()
{
    QNanoPainter *p = m_painter;
    const float cx = float(m_centre.x());
    const float cy = float(m_centre.y());
    const float h = float(m_style.hubRadius);
    for (const HubGlow &glow : HubGlows) {
        p->setFillStyle(QColor(255, 70, 70, glow.alpha));
        p->beginPath();
        p->circle(cx, cy, h + glow.reach);
        p->fill();
    }
    QNanoRadialGradient hub(cx, cy - 0.3f * h, 1.5f * h, 0.5f * h);
    hub.setStartColor(QColor(255, 100, 100, 255));
    hub.setEndColor(QColor(100, 20, 20, 255));
    p->setFillStyle(hub);
    p->beginPath();
    p->circle(cx, cy, h);
    p->fill();
    p->setFillStyle(QColor(255, 150, 150, 180));
    p->beginPath();
    p->circle(cx - 0.3f * h, cy - 0.3f * h, 0.4f * h);
    p->fill();
}
