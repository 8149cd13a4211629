#include "gpu/dashboard/dashboardgrid.h"

#include <QtMath>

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

QRect DashboardGrid::dragged(
    const QRect &start, Handle handle, const QPointF &pressed, const QPointF &now) const
{
    const int dx = qRound((now.x() - pressed.x()) / cellWidth());
    const int dy = qRound((now.y() - pressed.y()) / cellHeight());
    switch (handle) {
    case Handle::Move:
        return m_dashboard.clampedCell(start.translated(dx, dy));
    case Handle::Resize: {
        const int w = qBound(1, start.width() + dx, m_dashboard.columns - start.x());
        const int h = qBound(1, start.height() + dy, m_dashboard.rows - start.y());
        return QRect(start.topLeft(), QSize(w, h));
    }
    case Handle::None:
        break;
    }
    return start;
}
