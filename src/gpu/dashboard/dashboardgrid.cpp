/*
 * Converts between window pixels and grid cells and works out where a drag puts a widget. Cell
 * sizes come from dividing the area by the columns and rows, and hit tests, rectangles and drags
 * build on them. dragged only returns cells and changes nothing, so its caller decides when to
 * store them.
 */
#include "gpu/dashboard/dashboardgrid.h"

#include <QtMath>

// The dashboard is held by reference and has to outlive the grid; the area is copied.
DashboardGrid::DashboardGrid(const DashboardDef &dashboard, QSizeF area)
    : m_dashboard(dashboard)
    , m_area(area)
{
}

double DashboardGrid::cellWidth() const
{
    return m_area.width() / qMax(1, m_dashboard.columns);
}

double DashboardGrid::cellHeight() const
{
    return m_area.height() / qMax(1, m_dashboard.rows);
}

QRectF DashboardGrid::rectOf(const QRect &cells) const
{
    const QRectF whole(cells.x() * cellWidth(), cells.y() * cellHeight(),
        cells.width() * cellWidth(), cells.height() * cellHeight());
    // Half the gap comes off each side: with cells 100 pixels wide, a widget on column 0 spans 3
    // to 97 and its right neighbour starts at 103.
    return whole.adjusted(Gap / 2, Gap / 2, -Gap / 2, -Gap / 2);
}

QPoint DashboardGrid::cellAt(const QPointF &point) const
{
    return QPoint(qBound(0, int(std::floor(point.x() / cellWidth())), m_dashboard.columns - 1),
        qBound(0, int(std::floor(point.y() / cellHeight())), m_dashboard.rows - 1));
}

int DashboardGrid::widgetAt(const QPointF &point, Handle *handle) const
{
    for (int i = int(m_dashboard.widgets.size()) - 1; i >= 0; --i) {
        const QRectF r = rectOf(m_dashboard.widgets.at(i).cell);
        if (!r.contains(point))
            continue;
        const bool corner = point.x() >= r.right() - HandleSize && point.y() >= r.bottom() - HandleSize;
        if (handle)
            *handle = corner ? Handle::Resize : Handle::Move;
        return i;
    }
    if (handle)
        *handle = Handle::None;
    return -1;
}

QRect DashboardGrid::dragged(int index, const QRect &start, Handle handle,
    const QPointF &pressed, const QPointF &now) const
{
    // Rounds to the nearest cell: with cells 100 pixels wide, a drag of 149 pixels moves by 1 and
    // one of 150 by 2.
    const int dx = qRound((now.x() - pressed.x()) / cellWidth());
    const int dy = qRound((now.y() - pressed.y()) / cellHeight());
    switch (handle) {
    case Handle::Move: {
        // The place asked for, else the free place nearest to it on the way back to the start:
        // beside the neighbour the drag ran into.
        const int steps = qMax(qAbs(dx), qAbs(dy));
        // A drag of 4 columns and 2 rows tries the offsets (4, 2), (3, 2), (2, 1) and (1, 1) in
        // turn.
        for (int k = steps; k > 0; --k) {
            const QRect place = m_dashboard.clampedCell(
                start.translated(qRound(double(dx) * k / steps), qRound(double(dy) * k / steps)));
            if (m_dashboard.isFree(place, index))
                return place;
        }
        return start;
    }
    case Handle::Resize: {
        const int w = qBound(1, start.width() + dx, m_dashboard.columns - start.x());
        const int h = qBound(1, start.height() + dy, m_dashboard.rows - start.y());
        // The largest size up to the one asked for that leaves the neighbours free: the widget
        // stops growing at them.
        QRect best(start.topLeft(), QSize(qMin(w, start.width()), qMin(h, start.height())));
        // best begins as the part of the request inside the cells the widget already covered, so
        // it is taken without asking isFree. Only a larger area replaces it, and the widest sizes
        // are tried first.
        for (int width = w; width >= 1; --width)
            for (int height = h; height >= 1; --height) {
                // Lower heights at this width give only smaller areas, so the inner loop can end
                // here.
                if (width * height <= best.width() * best.height())
                    break;
                const QRect size(start.topLeft(), QSize(width, height));
                if (m_dashboard.isFree(size, index))
                    best = size;
            }
        return best;
    }
    case Handle::None:
        break;
    }
    return start;
}
