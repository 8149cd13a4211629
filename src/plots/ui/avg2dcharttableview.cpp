#include "plots/ui/avg2dcharttableview.h"

Avg2DChartTableView::Avg2DChartTableView(QWidget *parent)
    : Basic2DChartTableView(parent)
{
    setStatistic(TableValueStore::Average);
    resize(300, 300);
}

void Avg2DChartTableView::setValue(double x, double y, double curCellVal)
{
    // The mode plays no part here: the base update shows statistic(), the average.
    Basic2DChartTableView::setValue(x, y, curCellVal);
}

TableValueStore::Stat Avg2DChartTableView::statistic() const
{
    return TableValueStore::Average;
}
