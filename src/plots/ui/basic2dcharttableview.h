#pragma once
// One table of the 2D chart: a grid of cells over the X and Y limits, each showing one statistic
// of the samples that fell into it (last, minimum, maximum or count, chosen by the mode), with the
// most recently updated cell grey. Keeps its own cell store; GUI thread.

#include "plots/basic2dchartutils.h"
#include "plots/chartcellmodel.h"
#include "plots/chartvariables.h"
#include "plots/tablevaluestore.h"

#include <QModelIndex>
#include <QTableView>

class Basic2DChartTableView : public QTableView
{
    Q_OBJECT

public:
    // What a table shows; any other mode value shows Last.
    enum CellMode { Last = 0, Minimum = 1, Maximum = 2, Count = 3 };

    explicit Basic2DChartTableView(QWidget *parent = nullptr);
    ~Basic2DChartTableView() override;

    void setMode(const int &mode);
    int mode() const { return m_mode; }

    // Updates the store for one sample; the cell it fell into, or null when it has none.
    const TableValueStore::Cell *saveTableValue(double x, double y, double cellValue);
    // Shows one value at (row, col) and makes that cell the grey one; outside the grid nothing.
    void setValueRow(int row, int col, float cellValue);

    const TableValueStore &store() const { return m_store; }
    const ChartVariables &chartVariables() const { return m_chartVars; }
    ChartCellModel *tableModel() const { return m_model; }
    QModelIndex lastIndex() const;

public slots:
    void onChartVarsUpdated(ChartVariables &chVars);
    void setValue(double x, double y, double curCellVal);
    void formatTable();
    void formatView();
    void formatColVal(QString &strVal, qreal &val, double step);
    // Forgets every sample; the grid stays until the next regrid.
    void clearCells();

signals:
    void setValueRowSignal(int row, int col, double cellValue);

protected:
    // The statistic this table shows.
    virtual TableValueStore::Stat statistic() const;
    void showCell(const TableValueStore::Cell &cell);

    // Sets the statistic the model shows (the mode, or the derived table's own).
    void setStatistic(TableValueStore::Stat stat) { m_model->setStat(stat); }

    ChartVariables m_chartVars;
    Basic2DChartUtils m_utils;
    TableValueStore m_store;
    ChartCellModel *m_model;
    int m_mode = Last;
    // The width of a commonly shown value, and the column count and width last set.
    int m_sampleWidth = -1;
    int m_sizedCols = -1;
    int m_columnWidth = -1;
};
