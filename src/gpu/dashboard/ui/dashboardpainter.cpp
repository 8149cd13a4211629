/*
 * Paints one frame of a dashboard. draw fills the background, lays the grid lines while editing,
 * then takes the widgets in list order: panel, the drawing for its kind, played mark and, while
 * editing, the resize corner. Widgets and readings are matched by index alone, so the feed must
 * keep both in the same order. Positions come from static functions of the widget's rectangle, so
 * other callers can compute the same spots. Fill, stroke and font are state on the one shared
 * QNanoPainter, so a step must set its own before it draws. Before its first value a widget shows
 * "--", and a gauge rests at its minimum.
 */
#include "gpu/dashboard/ui/dashboardpainter.h"

#include "gpu/ui/playedmarkpainter.h"

#include "gpu/dashboard/dashboardgrid.h"
#include "gpu/gaugearithmetic.h"
#include "gpu/ui/gaugefacepainter.h"
#include "platform/vectorpainter/qnanofont.h"
#include "platform/vectorpainter/qnanopainter.h"

#include <QPalette>
#include <QtMath>

#include <cmath>

namespace {

using Kind = DashboardWidgetDef::Kind;

// A band of the range in one colour: [from, to].
struct Band
{
    double from;
    double to;
    QColor colour;
};

// The warning and danger bands of a widget inside its range, danger drawn over warning.
QList<Band> bandsOf(const DashboardWidgetDef &w)
{
    // The order of the list is the order of drawing. With a range of 0 to 100, warningHigh 80 and
    // dangerHigh 90, the result is 80 to 100 in the warning colour, then 90 to 100 in the danger
    // colour, which covers the upper half of the first.
    QList<Band> bands;
    const auto add = [&](double from, double to, const QColor &colour) {
        // Cut to the range, so that a limit outside it gives no band: warningHigh 120 on a range
        // up to 100 becomes 120 to 100, and the test for to > from drops it.
        from = qMax(from, w.minimum);
        to = qMin(to, w.maximum);
        if (std::isfinite(from) && std::isfinite(to) && to > from)
            bands.append({from, to, colour});
    };
    // NaN stands for a limit that is not set. It has to be caught here, since comparisons with NaN
    // are false and qMin could hand back the maximum, colouring the whole range.
    if (!std::isnan(w.warningLow))
        add(w.minimum, w.warningLow, w.warningColour);
    if (!std::isnan(w.warningHigh))
        add(w.warningHigh, w.maximum, w.warningColour);
    if (!std::isnan(w.dangerLow))
        add(w.minimum, w.dangerLow, w.dangerColour);
    if (!std::isnan(w.dangerHigh))
        add(w.dangerHigh, w.maximum, w.dangerColour);
    return bands;
}

// The painter's arc angle (screen, clockwise) of a value on a round gauge.
float screenAngle(double value, const DashboardWidgetDef &w)
{
    // The sign turns because arc counts clockwise on the screen. Code that places points with
    // GaugeFacePainter::pointAt passes needleAngle unchanged, so the two must not be mixed up.
    return float(-GaugeArithmetic::needleAngle(value, w.minimum, w.maximum));
}

QString tickText(double value, double span)
{
    // On a narrow range the ticks differ only behind the decimal point, so three significant
    // digits are kept: on 0.7 to 1.3 the span is 0.6 and a tick at 0.85 reads "0.85".
    if (span >= 10.0)
        return GaugeArithmetic::tickLabel(value);
    return QString::number(value, 'g', 3);
}

// Blends each channel linearly: share 0 gives a, share 1 gives b. The result is opaque whatever
// the alpha of a and b. Black mixed with white at 0.06 gives a grey of about 15 of 255.
QColor mixed(const QColor &a, const QColor &b, double share)
{
    return QColor::fromRgbF(float(a.redF() * (1 - share) + b.redF() * share),
        float(a.greenF() * (1 - share) + b.greenF() * share),
        float(a.blueF() * (1 - share) + b.blueF() * share));
}

} // namespace

DashboardPainter::Theme DashboardPainter::Theme::fromPalette(const QPalette &palette)
{
    Theme theme;
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    // Moving towards the text colour works for light and dark themes alike: it darkens a light
    // window and lightens a dark one.
    theme.background = mixed(window, text, 0.06);
    theme.panel = palette.color(QPalette::Base);
    // A panel in exactly the background's colour would vanish into it, so it then moves twice as
    // far from the window colour. This has to be settled before frame and dimText, which are mixed
    // from the panel.
    if (theme.panel == theme.background)
        theme.panel = mixed(window, text, 0.12);
    theme.frame = mixed(theme.panel, text, 0.3);
    theme.text = text;
    theme.dimText = mixed(theme.panel, text, 0.62);
    return theme;
}

// A tenth of the widget's height, held between 12 and 22 pixels: 80 high gives 12, 150 gives 15,
// 300 gives 22. Every widget drawing starts its content below this strip.
double DashboardPainter::titleHeight(const QRectF &rect)
{
    return qBound(12.0, rect.height() * 0.1, 22.0);
}

// Fits the dial into the largest square below the title. For a rectangle of 200 by 200 at the
// origin the title takes 20, the face starts at y 24 and side is 176, so the radius is 77.4, the
// centre lies at y 115.5 and the value text at y 155.8.
DashboardPainter::RoundGeometry DashboardPainter::roundGeometry(const QRectF &rect)
{
    const double top = rect.top() + titleHeight(rect) + 4;
    const QRectF face(rect.left(), top, rect.width(), rect.bottom() - top);
    const double side = qMin(face.width(), face.height());
    RoundGeometry g;
    g.radius = side * 0.44;
    g.centre = QPointF(face.center().x(), face.top() + side * 0.52);
    g.valueAt = QPointF(g.centre.x(), g.centre.y() + g.radius * 0.52);
    return g;
}

QPointF DashboardPainter::readoutValueAt(const QRectF &rect)
{
    // Slightly above the middle of the space below the title, which leaves room for the unit under
    // the number. A widget 200 high has a title of 20, so the value is centred 20 + 180 * 0.45 =
    // 101 below its top.
    return QPointF(rect.center().x(), rect.top() + titleHeight(rect) + (rect.height() - titleHeight(rect)) * 0.45);
}

QColor DashboardPainter::valueColour(
    const DashboardWidgetDef &w, const DashboardFeed::Reading &reading) const
{
    if (!reading.seen)
        return m_theme.dimText;
    // colourFor gets a bare number, so the units must agree first: 1010 hPa held against a limit
    // of 20 psi would count as far above it, though it is only about 14.6 psi.
    return reading.inWidgetUnit ? w.colourFor(reading.value) : w.colour;
}

QString DashboardPainter::unitOf(const DashboardWidgetDef &w, const DashboardFeed::Reading &reading)
{
    return reading.seen ? reading.unit : w.unit;
}

// Sets font, fill, alignment and baseline on each call and leaves them set, so a caller that fills
// a shape afterwards must choose its fill colour again. The middle baseline makes at the vertical
// centre of the text, which is why callers place a unit below its value by a share of the font
// size. align is an int because the header only forward-declares QNanoPainter and cannot name its
// enum.
void DashboardPainter::text(
    const QString &s, const QPointF &at, double pixels, bool bold, const QColor &colour, int align)
{
    QNanoFont font(bold ? QNanoFont::DEFAULT_FONT_BOLD : QNanoFont::DEFAULT_FONT_NORMAL);
    font.setPixelSize(float(pixels));
    m_painter->setFont(font);
    m_painter->setFillStyle(colour);
    m_painter->setTextAlign(QNanoPainter::TextAlign(align));
    m_painter->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    m_painter->fillText(s, float(at.x()), float(at.y()));
}

void DashboardPainter::draw(const DashboardFeed &feed, QSizeF size, const Layout &layout)
{
    QNanoPainter *p = m_painter;
    p->setFillStyle(m_theme.background);
    p->fillRect(0, 0, float(size.width()), float(size.height()));
    const DashboardDef &dashboard = feed.dashboard();
    const DashboardGrid grid(dashboard, size);
    if (layout.editing) {
        QColor line = m_theme.frame;
        line.setAlpha(90);
        p->setStrokeStyle(line);
        p->setLineWidth(1.0f);
        p->beginPath();
        // Only the inner borders are drawn: four columns give lines at 1, 2 and 3 cell widths. All
        // lines go into one path and a single stroke, and the panels painted later cover them.
        for (int c = 1; c < dashboard.columns; ++c) {
            p->moveTo(float(c * grid.cellWidth()), 0);
            p->lineTo(float(c * grid.cellWidth()), float(size.height()));
        }
        for (int r = 1; r < dashboard.rows; ++r) {
            p->moveTo(0, float(r * grid.cellHeight()));
            p->lineTo(float(size.width()), float(r * grid.cellHeight()));
        }
        p->stroke();
    }
    if (dashboard.widgets.isEmpty()) {
        text(QStringLiteral("An empty dashboard: press E to arrange it, then A to add a widget"),
            QPointF(size.width() / 2, size.height() / 2), 16, false, m_theme.dimText,
            QNanoPainter::ALIGN_CENTER);
        return;
    }
    for (int i = 0; i < dashboard.widgets.size(); ++i) {
        const DashboardWidgetDef &w = dashboard.widgets.at(i);
        // A dragged widget is shown on the cells it would take, while its definition keeps the old
        // ones. With no drag, dragged is -1 in the default layout and matches no index.
        const QRect cells = i == layout.dragged ? layout.draggedCells : w.cell;
        const QRectF r = grid.rectOf(cells);
        // Too small to hold anything, and skipped whole: no panel, no mark and no resize corner.
        if (r.width() < 4 || r.height() < 4)
            continue;
        drawPanel(r, w, layout.editing && i == layout.selected);
        const DashboardFeed::Reading &reading = feed.reading(i);
        switch (w.kind) {
        case Kind::RoundGauge:
            drawRound(r, w, reading);
            break;
        case Kind::BarGauge:
            drawBar(r, w, reading);
            break;
        case Kind::Readout:
            drawReadout(r, w, reading);
            break;
        case Kind::TimePlot:
            drawPlot(r, w, reading);
            break;
        case Kind::Lamp:
            drawLamp(r, w, reading);
            break;
        }
        // Each widget says itself whether what it shows was played: one played value among live
        // ones is marked where it stands.
        PlayedMarkPainter::draw(*p, reading.seen && reading.played, playedMarkArea(r));
        if (layout.editing) {
            // The corner a resize starts from.
            const float h = float(DashboardGrid::HandleSize);
            // Drawn after the widget's content so that it stays visible: a right triangle in the
            // lower right corner, HandleSize long on both edges.
            p->setFillStyle(i == layout.selected ? w.colour : m_theme.frame);
            p->beginPath();
            p->moveTo(float(r.right()), float(r.bottom()) - h);
            p->lineTo(float(r.right()), float(r.bottom()));
            p->lineTo(float(r.right()) - h, float(r.bottom()));
            p->closePath();
            p->fill();
        }
    }
}

QRectF DashboardPainter::playedMarkArea(const QRectF &rect)
{
    // Inset by 4 pixels from the top and the right edge. The area is given by its top-left corner,
    // so the mark's width is taken off as well: with the right edge at 300 it starts at 296 -
    // Width.
    return PlayedMarkPainter::area(
        QPointF(rect.right() - 4.0 - PlayedMarkPainter::Width, rect.top() + 4.0));
}

void DashboardPainter::drawPanel(const QRectF &r, const DashboardWidgetDef &w, bool selected)
{
    QNanoPainter *p = m_painter;
    p->setFillStyle(m_theme.panel);
    p->beginPath();
    p->roundedRect(float(r.x()), float(r.y()), float(r.width()), float(r.height()), 6.0f);
    p->fill();
    p->setStrokeStyle(selected ? w.colour : m_theme.frame);
    p->setLineWidth(selected ? 2.0f : 1.0f);
    // Strokes the same rounded path that was just filled. A beginPath in between would lose the
    // outline.
    p->stroke();
    const double th = titleHeight(r);
    text(w.shownLabel(), QPointF(r.left() + 8, r.top() + th / 2 + 3), th * 0.8, false,
        m_theme.dimText, QNanoPainter::ALIGN_LEFT);
}

// Draws the whole scale in the frame colour first, then the bands over it, so the parts without a
// zone stay neutral. radius is the middle of the stroke, not its outer edge.
void DashboardPainter::zoneArcs(
    const DashboardWidgetDef &w, const QPointF &c, double radius, double width)
{
    QNanoPainter *p = m_painter;
    // Butt caps end a band exactly at its limit. Round ones would reach half the line width past
    // it.
    p->setLineCap(QNanoPainter::CAP_BUTT);
    p->setLineWidth(float(width));
    p->setStrokeStyle(m_theme.frame);
    p->beginPath();
    p->arc(float(c.x()), float(c.y()), float(radius), screenAngle(w.minimum, w),
        screenAngle(w.maximum, w), QNanoPainter::WINDING_CW);
    p->stroke();
    for (const Band &band : bandsOf(w)) {
        p->setStrokeStyle(band.colour);
        p->beginPath();
        p->arc(float(c.x()), float(c.y()), float(radius), screenAngle(band.from, w),
            screenAngle(band.to, w), QNanoPainter::WINDING_CW);
        p->stroke();
    }
}

void DashboardPainter::drawRound(
    const QRectF &r, const DashboardWidgetDef &w, const DashboardFeed::Reading &reading)
{
    QNanoPainter *p = m_painter;
    const RoundGeometry g = roundGeometry(r);
    const double R = g.radius;
    // Too small for a readable dial, so only the panel and title remain.
    if (R < 8)
        return;
    // Everything on the dial scales with R. For R = 100 the ring is 8 wide and stroked at radius
    // 96, so it covers 92 to 100. The ticks run from 92 to 80, the labels of 13 pixels are centred
    // at 67 and the needle ends at 85.
    const double band = qMax(3.0, R * 0.08);
    zoneArcs(w, g.centre, R - band / 2, band);

    // Major ticks with labels, on the gauge arithmetic's division of the range.
    const ScaleDiv div = GaugeArithmetic::scaleFor(w.minimum, w.maximum);
    p->setStrokeStyle(m_theme.text);
    p->setLineWidth(float(qMax(1.0, R * 0.02)));
    p->setLineCap(QNanoPainter::CAP_BUTT);
    p->beginPath();
    const QList<double> majors = div.ticks(ScaleDiv::MajorTick);
    for (double t : majors) {
        const double a = GaugeArithmetic::needleAngle(t, w.minimum, w.maximum);
        const QPointF outer = GaugeFacePainter::pointAt(g.centre, R - band, a);
        const QPointF inner = GaugeFacePainter::pointAt(g.centre, R - band - R * 0.12, a);
        p->moveTo(float(outer.x()), float(outer.y()));
        p->lineTo(float(inner.x()), float(inner.y()));
    }
    p->stroke();
    // The labels need a second pass over the same ticks, because the tick lines are collected into
    // one path and stroked together. The clamp keeps the text between 8 and 18 pixels.
    const double labelPixels = qBound(8.0, R * 0.13, 18.0);
    for (double t : majors) {
        const double a = GaugeArithmetic::needleAngle(t, w.minimum, w.maximum);
        text(tickText(t, w.maximum - w.minimum),
            GaugeFacePainter::pointAt(g.centre, R - band - R * 0.12 - labelPixels, a), labelPixels,
            false, m_theme.dimText, QNanoPainter::ALIGN_CENTER);
    }

    // Without a value the needle lies dimmed on the minimum, and the text "--" tells this apart
    // from a real reading of the minimum.
    const double value = reading.seen ? reading.value : w.minimum;
    const QColor colour = valueColour(w, reading);
    const double angle = GaugeArithmetic::needleAngle(value, w.minimum, w.maximum);
    const QPointF tip = GaugeFacePainter::pointAt(g.centre, R * 0.85, angle);
    p->setStrokeStyle(colour);
    p->setLineWidth(float(qMax(2.0, R * 0.045)));
    p->setLineCap(QNanoPainter::CAP_ROUND);
    p->beginPath();
    p->moveTo(float(g.centre.x()), float(g.centre.y()));
    p->lineTo(float(tip.x()), float(tip.y()));
    p->stroke();
    p->setFillStyle(colour);
    p->beginPath();
    p->circle(float(g.centre.x()), float(g.centre.y()), float(qMax(3.0, R * 0.08)));
    p->fill();

    // The number and its unit come last, so they lie over the needle where it passes the lower
    // half.
    const double valuePixels = qBound(10.0, R * 0.3, 64.0);
    text(reading.seen ? w.formatValue(value) : QStringLiteral("--"), g.valueAt, valuePixels, true,
        colour, QNanoPainter::ALIGN_CENTER);
    text(unitOf(w, reading), QPointF(g.centre.x(), g.valueAt.y() + valuePixels * 0.75),
        valuePixels * 0.45, false, m_theme.dimText, QNanoPainter::ALIGN_CENTER);
}

void DashboardPainter::drawBar(
    const QRectF &r, const DashboardWidgetDef &w, const DashboardFeed::Reading &reading)
{
    QNanoPainter *p = m_painter;
    const double th = titleHeight(r);
    const QRectF body = r.adjusted(10, th + 8, -10, -8);
    if (body.width() < 8 || body.height() < 8)
        return;
    const double valuePixels = qBound(10.0, qMin(body.height(), body.width()) * 0.28, 48.0);
    const double value = reading.seen ? reading.value : w.minimum;
    const QColor colour = valueColour(w, reading);
    // Zero without a value, so the bar has no length. The track, the zones and the unit are still
    // drawn.
    const double f = reading.seen ? w.fractionOf(value) : 0.0;
    QRectF track;
    QPointF valueAt;
    if (w.vertical) {
        // A vertical track stands at the left with the value in the space to its right. It takes
        // 35 percent of the width up to 40 pixels: a body 80 wide gives 28, one 180 wide gives 40.
        const double thick = qMin(body.width() * 0.35, 40.0);
        track = QRectF(body.left(), body.top(), thick, body.height());
        valueAt = QPointF((track.right() + body.right()) / 2, body.center().y());
    } else {
        // A horizontal track lies along the bottom, and the value is centred in the space above
        // it.
        const double thick = qMin(body.height() * 0.35, 40.0);
        track = QRectF(body.left(), body.bottom() - thick, body.width(), thick);
        valueAt = QPointF(body.center().x(), (body.top() + track.top()) / 2);
    }
    p->setFillStyle(m_theme.background);
    p->fillRect(track);
    // The zones along the track's edge, then the bar itself.
    const double edge = qMax(3.0, (w.vertical ? track.width() : track.height()) * 0.18);
    for (const Band &band : bandsOf(w)) {
        // Fractions count from the minimum, but y grows downwards, so a vertical band starts at
        // its upper end b. With a = 0.8, b = 1 and a track 100 high, it begins 100 above the
        // bottom and is 20 high.
        const double a = w.fractionOf(band.from);
        const double b = w.fractionOf(band.to);
        p->setFillStyle(band.colour);
        if (w.vertical)
            p->fillRect(QRectF(track.right() - edge, track.bottom() - b * track.height(), edge,
                (b - a) * track.height()));
        else
            p->fillRect(QRectF(track.left() + a * track.width(), track.top(),
                (b - a) * track.width(), edge));
    }
    // The bar leaves out the zone strip and one pixel more, so the zones stay visible beside it at
    // any value: a track 40 thick has a strip of 7.2 and a bar of 31.8.
    p->setFillStyle(colour);
    if (w.vertical)
        p->fillRect(QRectF(track.left(), track.bottom() - f * track.height(),
            track.width() - edge - 1, f * track.height()));
    else
        p->fillRect(QRectF(track.left(), track.top() + edge + 1, f * track.width(),
            track.height() - edge - 1));
    text(reading.seen ? w.formatValue(value) : QStringLiteral("--"), valueAt, valuePixels, true,
        colour, QNanoPainter::ALIGN_CENTER);
    text(unitOf(w, reading), valueAt + QPointF(0, valuePixels * 0.8), valuePixels * 0.45, false,
        m_theme.dimText, QNanoPainter::ALIGN_CENTER);
}

void DashboardPainter::drawReadout(
    const QRectF &r, const DashboardWidgetDef &w, const DashboardFeed::Reading &reading)
{
    const double th = titleHeight(r);
    const double body = r.height() - th;
    // The tighter of height and width decides. At 200 by 150 the title takes 15, half of the rest
    // is 67.5 and 22 percent of the width is 44, so the digits are 44 pixels high.
    const double valuePixels = qBound(10.0, qMin(body * 0.5, r.width() * 0.22), 96.0);
    const QColor colour = valueColour(w, reading);
    const QPointF at = readoutValueAt(r);
    text(reading.seen ? w.formatValue(reading.value) : QStringLiteral("--"), at, valuePixels, true,
        colour, QNanoPainter::ALIGN_CENTER);
    text(unitOf(w, reading), at + QPointF(0, valuePixels * 0.8), valuePixels * 0.35, false,
        m_theme.dimText, QNanoPainter::ALIGN_CENTER);
}

void DashboardPainter::drawPlot(
    const QRectF &r, const DashboardWidgetDef &w, const DashboardFeed::Reading &reading)
{
    QNanoPainter *p = m_painter;
    const double th = titleHeight(r);
    const QRectF area = r.adjusted(8, th + 8, -8, -8);
    if (area.width() < 8 || area.height() < 8)
        return;
    p->setFillStyle(m_theme.background);
    p->fillRect(area);
    const double span = w.maximum - w.minimum;
    const auto yOf = [&](double v) {
        // Values outside the range run along the edge of the plot instead of leaving it. An empty
        // or reversed range puts everything on the bottom line and avoids dividing by zero. With 0
        // to 100 on a plot 150 high, 75 lies 112.5 above the bottom.
        const double f = span > 0 ? qBound(0.0, (v - w.minimum) / span, 1.0) : 0.0;
        return area.bottom() - f * area.height();
    };
    // The zone limits as thin lines across the plot.
    const struct
    {
        double limit;
        QColor colour;
    } limits[] = {{w.warningLow, w.warningColour}, {w.warningHigh, w.warningColour},
        {w.dangerLow, w.dangerColour}, {w.dangerHigh, w.dangerColour}};
    p->setLineWidth(1.0f);
    for (const auto &l : limits) {
        // yOf would clamp a limit outside the range to the edge and draw a line where there is no
        // limit, so such limits are skipped first.
        if (std::isnan(l.limit) || l.limit < w.minimum || l.limit > w.maximum)
            continue;
        p->setStrokeStyle(l.colour);
        p->beginPath();
        p->moveTo(float(area.left()), float(yOf(l.limit)));
        p->lineTo(float(area.right()), float(yOf(l.limit)));
        p->stroke();
    }
    // A line needs two points. The history must run from old to new, since its last point is taken
    // as the newest.
    if (reading.history.size() >= 2) {
        const double newest = reading.history.last().x();
        // The points carry milliseconds and plotSeconds is in seconds. The window ends at the
        // newest sample, not at the clock, so the curve stands still while no values arrive. With
        // 60 seconds on 300 pixels, a point 15 seconds older than the newest lies 75 pixels from
        // the right edge.
        const double window = w.plotSeconds * 1000.0;
        p->setStrokeStyle(w.colour);
        p->setLineWidth(1.5f);
        p->setLineJoin(QNanoPainter::JOIN_ROUND);
        p->beginPath();
        bool first = true;
        for (const QPointF &point : reading.history) {
            const double x = area.right() - (newest - point.x()) / window * area.width();
            // Older than the window. The curve then starts at the first point inside it, which is
            // why first is cleared only after a point was used.
            if (x < area.left())
                continue;
            if (first)
                p->moveTo(float(x), float(yOf(point.y())));
            else
                p->lineTo(float(x), float(yOf(point.y())));
            first = false;
        }
        p->stroke();
    }
    const double valuePixels = qBound(10.0, area.height() * 0.2, 28.0);
    const QColor colour = valueColour(w, reading);
    // Written over the curve in the top right corner. The number takes its zone's colour, while
    // the curve keeps the widget's normal one.
    text((reading.seen ? w.formatValue(reading.value) : QStringLiteral("--")) + QLatin1Char(' ')
            + unitOf(w, reading),
        QPointF(area.right() - 4, area.top() + valuePixels * 0.7), valuePixels, true, colour,
        QNanoPainter::ALIGN_RIGHT);
}

void DashboardPainter::drawLamp(
    const QRectF &r, const DashboardWidgetDef &w, const DashboardFeed::Reading &reading)
{
    QNanoPainter *p = m_painter;
    const double th = titleHeight(r);
    const QRectF body = r.adjusted(6, th + 6, -6, -6);
    // The glow is 1.25 times as large, which makes 0.45 of the smaller side. With the centre at 45
    // percent of the height, it just fits below the title.
    const double radius = qMax(3.0, qMin(body.width(), body.height()) * 0.36);
    const QPointF c(body.center().x(), body.top() + body.height() * 0.45);
    // Limits in another unit than the value's say nothing about it.
    const bool lit
        = reading.seen && (reading.inWidgetUnit || !w.hasLimits()) && w.isLit(reading.value);
    // An unlit lamp keeps a fifth of its own colour, so it can still be told from the panel and
    // from other lamps.
    QColor colour = lit ? w.colourFor(reading.value) : mixed(m_theme.panel, w.colour, 0.2);
    if (lit) {
        QColor glow = colour;
        glow.setAlpha(70);
        p->setFillStyle(glow);
        p->beginPath();
        p->circle(float(c.x()), float(c.y()), float(radius * 1.25));
        p->fill();
    }
    p->setFillStyle(colour);
    p->beginPath();
    p->circle(float(c.x()), float(c.y()), float(radius));
    p->fill();
    p->setStrokeStyle(m_theme.frame);
    p->setLineWidth(1.5f);
    p->stroke();
    const double pixels = qBound(9.0, radius * 0.4, 16.0);
    // The text sits below the lamp but never lower than the body allows. For a body 100 by 100 the
    // radius is 36 and the text 14.4 high: 45 + 36 + 14.4 = 95.4 would reach past the bottom, so
    // it is centred at 92.8.
    text(reading.seen ? w.formatValue(reading.value) + QLatin1Char(' ') + unitOf(w, reading)
                      : QStringLiteral("--"),
        QPointF(c.x(), qMin(body.bottom() - pixels / 2, c.y() + radius + pixels)), pixels, false,
        m_theme.dimText, QNanoPainter::ALIGN_CENTER);
}
