/*
 * Registers the tool as a filter on its plot and answers what a subclass asks: does this press
 * start a drag, and which axes follow.
 */
#include "plots/ui/plotmousetool.h"

#include "plots/plotaxis.h"
#include "plots/ui/plotwidget.h"

#include <QMouseEvent>

PlotMouseTool::PlotMouseTool(PlotWidget *plot)
    : QObject(plot)
    , m_plot(plot)
{
    plot->installEventFilter(this);
}

PlotMouseTool::~PlotMouseTool() = default;

void PlotMouseTool::setMouseButton(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    m_button = button;
    m_modifiers = modifiers;
}

bool PlotMouseTool::isAxisEnabled(int axis) const
{
    // The range test comes first, so a wrong number reads as disabled and never indexes past the
    // four flags.
    return axis >= 0 && axis < 4 && m_axisEnabled[axis];
}

void PlotMouseTool::setAxisEnabled(int axis, bool enabled)
{
    if (axis >= 0 && axis < 4)
        m_axisEnabled[axis] = enabled;
}

bool PlotMouseTool::startsDrag(const QMouseEvent *event) const
{
    // An extra modifier also fails: with Ctrl set, Ctrl+Shift starts no drag.
    return event->button() == m_button
        && (event->modifiers() & Qt::KeyboardModifierMask)
        == (m_modifiers & Qt::KeyboardModifierMask);
}

QList<int> PlotMouseTool::enabledAxes() const
{
    QList<int> axes;
    for (int id :
        {int(PlotAxis::YLeft), int(PlotAxis::YRight), int(PlotAxis::XBottom), int(PlotAxis::XTop)})
        if (m_axisEnabled[id])
            axes.append(id);
    return axes;
}
