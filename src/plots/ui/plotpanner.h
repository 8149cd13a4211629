#pragma once
// Pans a time plot by dragging with a mouse button (and modifiers): every enabled axis moves by the
// dragged distance. Setting a range this way ends the left axis' autoscaling, as any range the
// user sets does. GUI thread, a child of its plot.

#include "plots/ui/plotmousetool.h"

#include <QPoint>

class PlotPanner : public PlotMouseTool
{
    Q_OBJECT

public:
    explicit PlotPanner(PlotWidget *plot);
    ~PlotPanner() override;

    void setEnabled(bool enabled) override;

signals:
    // The drag ended after moving the plot by dx, dy pixels.
    void panned(int dx, int dy);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void moveBy(const QPoint &delta);

    bool m_dragging = false;
    QPoint m_start;
    QPoint m_last;
};
