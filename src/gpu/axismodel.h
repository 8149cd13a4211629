#pragma once
// Everything of a plot axis except its drawing: the value range mapped onto the axis band, where
// the axis line, the ticks, the labels and the grid lines go, and the label texts. QNanoAxis
// draws what this computes. GUI thread.

#include "gpu/labelformatter.h"
#include "gpu/scalediv.h"

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>

class ScaleDraw;

class AxisModel
{
public:
    enum Position { Bottom = 0, Top = 1, Left = 2, Right = 3 };
    enum LabelAlign { AlignLeft = 0, AlignCenter = 1, AlignRight = 2 };

    struct Tick
    {
        double value = 0.0;
        double position = 0.0; // along the axis, in window pixels
        double length = 0.0; // away from the axis line
        bool labelled = false;
    };

    struct Label
    {
        QString text;
        QPointF anchor;
        LabelAlign align = AlignCenter;
    };

    AxisModel();

    void setRange(double min, double max);
    double min() const { return m_min; }
    double max() const { return m_max; }
    void setRect(const QRectF &rect) { m_rect = rect; }
    QRectF rect() const { return m_rect; }
    void setPosition(int position) { m_position = position; }
    int position() const { return m_position; }
    bool isHorizontal() const { return m_position == Bottom || m_position == Top; }

    void setAxisColor(const QColor &color) { m_axisColor = color; }
    QColor axisColor() const { return m_axisColor; }
    void setTickColor(const QColor &color) { m_tickColor = color; }
    QColor tickColor() const { return m_tickColor; }
    void setLabelColor(const QColor &color) { m_labelColor = color; }
    QColor labelColor() const { return m_labelColor; }
    void setGridColor(const QColor &color) { m_gridColor = color; }
    QColor gridColor() const { return m_gridColor; }
    void setLineWidth(float width) { m_lineWidth = width; }
    float lineWidth() const { return m_lineWidth; }
    void setMajorTickLength(float length) { m_majorTickLength = length; }
    float majorTickLength() const { return m_majorTickLength; }
    void setMinorTickLength(float length) { m_minorTickLength = length; }
    float minorTickLength() const { return m_minorTickLength; }
    void setMajorTickCount(int count) { m_majorTickCount = count; }
    int majorTickCount() const { return m_majorTickCount; }
    void setMinorPerMajor(int count) { m_minorPerMajor = count; }
    int minorPerMajor() const { return m_minorPerMajor; }
    void setShowGrid(bool show) { m_showGrid = show; }
    bool showGrid() const { return m_showGrid; }
    void setShowLabels(bool show) { m_showLabels = show; }
    bool showLabels() const { return m_showLabels; }
    void setShowTicks(bool show) { m_showTicks = show; }
    bool showTicks() const { return m_showTicks; }
    void setVisible(bool visible) { m_visible = visible; }
    bool isVisible() const { return m_visible; }

    // Not owned; while set it formats the labels instead of the label formatter.
    void setScaleDraw(ScaleDraw *scaleDraw) { m_scaleDraw = scaleDraw; }
    ScaleDraw *scaleDraw() const { return m_scaleDraw; }
    // An empty formatter installs defaultLabelFormatter.
    void setLabelFormatter(LabelFormatter formatter);
    // The ticks come from the division from now on, and its bounds become the axis range.
    void setScaleDiv(const ScaleDiv &scaleDiv);
    const ScaleDiv &scaleDiv() const { return m_scaleDiv; }
    bool hasScaleDiv() const { return m_hasScaleDiv; }
    // A division is used while one was set and its upper bound is above its lower bound.
    bool usesScaleDiv() const { return m_hasScaleDiv && !m_scaleDiv.isEmpty(); }

    // The window coordinate of a value: x on horizontal axes, y on vertical ones (larger values
    // higher). An empty range maps every value to the start of the band.
    double valueToPosition(double value) const;
    // The coordinate of the axis line across the band: rect.top for Bottom, rect.bottom for Top,
    // rect.right for Left, rect.left for Right.
    double linePosition() const;
    QLineF axisLine() const;
    // The ticks to draw, each with its length; those outside the band (beyond 1 pixel) are left
    // out when they come from a division.
    QVector<Tick> ticks() const;
    // The tick as a line from the axis line outwards.
    QLineF tickLine(const Tick &tick) const;
    Label label(const Tick &tick) const;
    QString labelText(double value) const;
    // The texts of the labelled ticks, in the order of ticks().
    QStringList labelTexts() const;
    // The grid lines across plotRect; none while hidden or the grid is off.
    QVector<QLineF> gridLines(const QRectF &plotRect) const;

private:
    // The evenly spaced values used without a division: N + 1 of them, top to bottom on
    // vertical axes.
    QVector<double> evenValues() const;
    int evenSegments() const;
    bool withinExtent(double position, const QRectF &rect) const;

    double m_min = 0.0;
    double m_max = 100.0;
    int m_position = Bottom;
    QRectF m_rect{0, 0, 200, 30};
    QColor m_axisColor{255, 255, 255, 255};
    QColor m_tickColor{255, 255, 255, 255};
    QColor m_labelColor{255, 255, 255, 255};
    QColor m_gridColor{64, 64, 64, 128};
    float m_lineWidth = 1.0f;
    float m_majorTickLength = 10.0f;
    float m_minorTickLength = 5.0f;
    int m_majorTickCount = 5;
    int m_minorPerMajor = 4;
    bool m_showGrid = true;
    bool m_showLabels = true;
    bool m_showTicks = true;
    bool m_visible = true;
    ScaleDraw *m_scaleDraw = nullptr;
    LabelFormatter m_labelFormatter;
    ScaleDiv m_scaleDiv;
    bool m_hasScaleDiv = false;
};
