#pragma once
// Zooms a time plot about the centre of each enabled axis: by a mouse drag with a button (and
// modifiers), a step per move up or down, and by the wheel while its modifiers are held. A range
// set this way ends the left axis' autoscaling. GUI thread, a child of its plot.

#include "plots/ui/plotmousetool.h"

#include <QPoint>

class PlotMagnifier : public PlotMouseTool
{
    Q_OBJECT

public:
    explicit PlotMagnifier(PlotWidget *plot);
    ~PlotMagnifier() override;

    void setWheelModifiers(Qt::KeyboardModifiers modifiers) { m_wheelModifiers = modifiers; }
    double wheelFactor() const { return m_wheelFactor; }

    // Every enabled axis keeps its centre and takes factor × its width (above 1 shows more).
    void rescale(double factor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Qt::KeyboardModifiers m_wheelModifiers = Qt::NoModifier;
    double m_wheelFactor = 0.9;
    double m_mouseFactor = 0.95;
    bool m_dragging = false;
    QPoint m_last;
};
