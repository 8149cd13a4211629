#include "plots/ui/plotmagnifier.h"

#include "plots/ui/plotwidget.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

PlotMagnifier::PlotMagnifier(PlotWidget *plot)
    : PlotMouseTool(plot)
{
    setMouseButton(Qt::RightButton);
}

PlotMagnifier::~PlotMagnifier() = default;

void PlotMagnifier::rescale(double factor)
{
    if (!(factor > 0.0) || factor == 1.0)
        return;
    for (int id : enabledAxes()) {
        const QCPRange range = plot()->plotAxis(id)->range();
        const double centre = range.center();
        const double half = range.size() * factor / 2.0;
        plot()->setAxisScale(id, centre - half, centre + half);
    }
    plot()->replot(QCustomPlot::rpQueuedReplot);
}

bool PlotMagnifier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != plot() || !isEnabled())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!startsDrag(mouse))
            return false;
        m_dragging = true;
        m_last = mouse->position().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragging)
            return false;
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        const int dy = pos.y() - m_last.y();
        if (dy != 0)
            rescale(dy < 0 ? 1.0 / m_mouseFactor : m_mouseFactor);
        m_last = pos;
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!m_dragging || static_cast<QMouseEvent *>(event)->button() != button())
            return false;
        m_dragging = false;
        return true;
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if ((wheel->modifiers() & Qt::KeyboardModifierMask)
            != (m_wheelModifiers & Qt::KeyboardModifierMask))
            return false;
        const int delta = wheel->angleDelta().y();
        if (delta != 0) {
            double factor = std::pow(m_wheelFactor, std::abs(delta) / 120.0);
            if (delta > 0)
                factor = 1.0 / factor;
            rescale(factor);
        }
        // The plot's own span step follows.
        return false;
    }
    default:
        return false;
    }
}
