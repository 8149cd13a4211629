#pragma once
// Draws the face of one round gauge with the vector painter: the glowing 270-degree arc, the ticks
// and their labels from a scale division, the unit, the needle with its shaded hub. The round gauge
// window and every gauge of the multi-gauge window draw with it; a Style holds what differs between
// the two. GUI thread, inside a painter frame.

#include "gpu/gaugedef.h"
#include "gpu/scalediv.h"
#include "platform/vectorpainter/qnanofont.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <memory>

class QNanoPainter;

class GaugeFacePainter
{
public:
    struct Style
    {
        bool bezel = false; // a metal ring outside the arc
        bool allTicks = true; // false: major ticks only
        bool needleGlow = false; // strokes around the needle
        double tickBase = 1.0; // line width of a major tick; needles are as wide
        double hubRadius = 10.0;
        bool tickLabels = true; // false: ticks without their labels
        double labelInset = 25.0; // labels stand at R - R / 6 - labelInset
    };

    // The fonts of a gauge face: bold 32-point value digits, 12-point unit and tick labels.
    struct Fonts
    {
        QNanoFont value;
        QNanoFont unit;
        QNanoFont label;
    };
    static Fonts fonts();
    // A painter as the gauge windows draw with it: no antialiasing factor, shapes and text on half
    // pixels. Call it in initializeGL.
    static std::unique_ptr<QNanoPainter> createPainter();

    // The point at radius r along the mathematical angle a (counter-clockwise, y up).
    static QPointF pointAt(const QPointF &centre, double r, double a);

    GaugeFacePainter(QNanoPainter *painter, const QPointF &centre, double radius, double arcWidth,
        const Style &style)
        : m_painter(painter)
        , m_centre(centre)
        , m_radius(radius)
        , m_arcWidth(arcWidth)
        , m_style(style)
    {
    }

    void drawArc();
    // Ticks of the division on the definition's range, each major with its label.
    void drawTicks(const GaugeDef &definition, const ScaleDiv &div, const QNanoFont &labelFont);
    // The centre of the label of the tick at value.
    QPointF labelAt(double value, const GaugeDef &definition) const;
    // The unit text with its glow, at position.
    void drawUnit(const QString &unit, const QNanoFont &unitFont, const QPointF &position);
    // The needle with its glow (when the style has one) and the hub over its root.
    void drawNeedle(double angle);
    // The hub alone, and the area it covers with its glow.
    void drawHub();
    QRectF hubArea() const;

    // The needles of several gauges, one pass (colour and width) for all of them before the next,
    // as drawNeedle draws them without the hubs: a software renderer pays for every change of
    // colour, and the needles of different gauges do not overlap.
    struct Needle
    {
        QPointF centre;
        double radius = 0.0; // the gauge's; the needle reaches 0.85 of it
        double width = 1.0; // the style's tickBase
        double angle = 0.0;
        bool glow = false;
    };
    static void drawNeedles(QNanoPainter *painter, const QList<Needle> &needles);
    // Text in colour at position, after glow passes of glowColour offset by step * i in four
    // directions (i = 0 .. passes - 1); horizontalOnly offsets to the sides only.
    void glowText(const QString &text, const QPointF &position, const QColor &glowColour,
        int passes, double step, const QColor &colour, bool horizontalOnly = false);

private:
    struct PlacedText
    {
        QString text;
        QPointF position;
    };
    // The ticks at values, one pass (colour and width) for all of them before the next: a
    // software renderer pays for every change of colour, and ticks do not overlap.
    void ticks(const QList<double> &values, const GaugeDef &definition, double innerRadius,
        std::initializer_list<std::pair<QColor, double>> passes);
    // glowText for several texts that do not overlap, one colour after the other.
    void glowTexts(const QList<PlacedText> &texts, const QColor &glowColour, int passes,
        double step, const QColor &colour, bool horizontalOnly);

    QNanoPainter *m_painter;
    QPointF m_centre;
    double m_radius;
    double m_arcWidth;
    Style m_style;
};
