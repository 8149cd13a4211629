#pragma once
// Everything of the line windows' scroll bar except its drawing: the full and visible range, the
// bar's rectangle, where the handle lies and how a drag moves the visible part. QNanoScrollBar
// adds the painting. GUI thread.

#include "gpu/labelformatter.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>

class ScrollBarModel
{
public:
    struct Range
    {
        double min = 0.0; // start of the full range
        double max = 100.0; // end of the full range
        double visibleMin = 0.0; // start of the visible part
        double visibleMax = 10.0;
    };

    struct Style
    {
        QColor background{40, 40, 40, 255};
        QColor handle{80, 120, 200, 180};
        QColor handleHover{90, 140, 220, 200}; // carried, not drawn
        QColor handlePressed{100, 150, 255, 220};
        QColor border{80, 80, 80, 255};
        QColor text{200, 200, 200, 255};
        int minHandleSize = 20; // pixels
        bool showLabels = true;
        bool showBorder = true;
    };

    // Where a horizontal bar's three labels go: the range's ends at the bar's ends and the
    // visible part's over the handle, kept inside the bar. An end label that the handle's label
    // would cover is not shown. Rectangles are the labels' boxes for the sizes given.
    struct Labels
    {
        QRectF minimum;
        QRectF maximum;
        QRectF visible;
        bool showMinimum = true;
        bool showMaximum = true;
    };
    static Labels placeLabels(const QRectF &bar, const QRectF &handle, const QSizeF &minimumSize,
        const QSizeF &maximumSize, const QSizeF &visibleSize);

    struct Geometry
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    enum Orientation { Horizontal = 0, Vertical = 1 };

    using RangeCallback = std::function<void(const Range &)>;

    // The bar's rectangle in window pixels; the window writes it before painting.
    Geometry geometry;

    ScrollBarModel();

    // Keeps the old range and warns when max is not above min or visibleMax not above visibleMin.
    // The visible part is not clamped into the full range; the callback is not called.
    void setRange(const Range &range);
    Range range() const { return m_range; }
    void setStyle(const Style &style) { m_style = style; }
    const Style &style() const { return m_style; }
    void setOrientation(int orientation) { m_orientation = orientation; }
    int orientation() const { return m_orientation; }
    // Hiding also ends a drag.
    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    bool isDragging() const { return m_dragging; }
    // An empty formatter installs defaultLabelFormatter.
    void setLabelFormatter(LabelFormatter formatter);
    const LabelFormatter &labelFormatter() const { return m_labelFormatter; }
    void setRangeCallback(RangeCallback callback) { m_rangeCallback = std::move(callback); }

    QRectF barRect() const;
    QRectF handleRect() const;
    bool hitHandle(const QPointF &point) const;

    void beginDrag(const QPointF &point);
    // Moves the visible part with the pointer, its width unchanged and clamped into the full
    // range, and calls the range callback; outside a drag, or with no room to move, the range
    // comes back unchanged and nothing is called.
    Range dragTo(const QPointF &point);
    void endDrag() { m_dragging = false; }

private:
    int m_orientation = Horizontal;
    Range m_range;
    Style m_style;
    bool m_visible = true;
    bool m_dragging = false;
    QPointF m_pressPoint;
    QPointF m_grabOffset;
    double m_handleLengthAtPress = 0.0;
    Range m_rangeAtPress;
    RangeCallback m_rangeCallback;
    LabelFormatter m_labelFormatter;
};
