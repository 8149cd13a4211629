#pragma once
// Where the cells of a dashboard's grid lie in a window of a given size, and what a drag with the
// mouse does to a widget's cells: a drag on its body moves it by whole cells, a drag on its lower
// right corner resizes it, both held inside the grid and off the other widgets (a widget dragged
// onto a neighbour stops beside it, or snaps past it to where it is free). Pure; any thread.

#include "gpu/dashboard/dashboarddef.h"

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

class DashboardGrid
{
public:
    // The size of the corner a resize drag starts from, in pixels.
    static constexpr double HandleSize = 16.0;
    // The gap between neighbouring widgets, in pixels.
    static constexpr double Gap = 6.0;

    DashboardGrid(const DashboardDef &dashboard, QSizeF area);

    double cellWidth() const;
    double cellHeight() const;
    // The rectangle of cells, less the gap around it.
    QRectF rectOf(const QRect &cells) const;
    // The cell under a point, held inside the grid.
    QPoint cellAt(const QPointF &point) const;

    enum class Handle { None, Move, Resize };
    // The topmost widget under point (the last drawn) and what a drag there does; -1 for none.
    int widgetAt(const QPointF &point, Handle *handle) const;

    // The cells after a drag from pressed to now on the widget at index, which covered start:
    // never over another widget.
    QRect dragged(int index, const QRect &start, Handle handle, const QPointF &pressed,
        const QPointF &now) const;

private:
    const DashboardDef &m_dashboard;
    QSizeF m_area;
};
