/*
 * Turns a press, moves and a release into steps of the enabled axes' ranges. Each move shifts them
 * by the pixels since the last one, and the release applies the rest and reports the total. Events
 * taken for the drag return true and do not reach the plot.
 */
#include "plots/ui/plotpanner.h"

#include "plots/ui/plotwidget.h"

#include <QMouseEvent>

PlotPanner::PlotPanner(PlotWidget *plot)
    : PlotMouseTool(plot)
{
}

PlotPanner::~PlotPanner() = default;

void PlotPanner::setEnabled(bool enabled)
{
    PlotMouseTool::setEnabled(enabled);
    // While disabled the filter ignores the release too, so a drag left open would resume on
    // enabling.
    if (!enabled)
        m_dragging = false;
}

bool PlotPanner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != plot() || !isEnabled())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!startsDrag(mouse) || !plot()->axisRect()->rect().contains(mouse->position().toPoint()))
            return false;
        m_dragging = true;
        m_start = m_last = mouse->position().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragging)
            return false;
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        moveBy(pos - m_last);
        m_last = pos;
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Releasing another button does not end the drag.
        if (!m_dragging || mouse->button() != button())
            return false;
        m_dragging = false;
        const QPoint pos = mouse->position().toPoint();
        moveBy(pos - m_last);
        emit panned(pos.x() - m_start.x(), pos.y() - m_start.y());
        return true;
    }
    default:
        return false;
    }
}

void PlotPanner::moveBy(const QPoint &delta)
{
    if (delta.isNull())
        return;
    for (int id : enabledAxes()) {
        QCPAxis *axis = plot()->plotAxis(id);
        const bool horizontal = axis->orientation() == Qt::Horizontal;
        const double from = horizontal ? axis->axisRect()->left() : axis->axisRect()->top();
        const double pixels = horizontal ? delta.x() : delta.y();
        if (pixels == 0.0)
            continue;
        // Zero to 10 over 100 pixels, dragged 20 right: 0 - 2 = -2, so the range becomes -2 to 8
        // and the curves follow the pointer.
        const double shift = axis->pixelToCoord(from) - axis->pixelToCoord(from + pixels);
        plot()->setAxisScale(id, axis->range().lower + shift, axis->range().upper + shift);
    }
    plot()->replot(QCustomPlot::rpQueuedReplot);
}
