#pragma once
// The average table of the 2D chart: each cell shows the mean of the samples that fell into it.
// GUI thread.

#include "plots/ui/basic2dcharttableview.h"

class Avg2DChartTableView : public Basic2DChartTableView
{
    Q_OBJECT

public:
    explicit Avg2DChartTableView(QWidget *parent = nullptr);

public slots:
    void setValue(double x, double y, double curCellVal);

protected:
    TableValueStore::Stat statistic() const override;
};
