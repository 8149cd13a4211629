#pragma once
// What a 2D chart table shows, read straight from its cell store: one cell per grid cell (the
// columns and rows of the grid plus the last column and row for the upper limits) with the
// statistic of the samples in it, dark text on light cells and the most recently updated cell
// grey; header labels from the grid's limits and steps. Nothing is copied into items, so a grid
// change costs a few notifications, not a rewrite of every cell. GUI thread.

#include "plots/chartvariables.h"
#include "plots/tablevaluestore.h"

#include <QAbstractTableModel>

class ChartCellModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    ChartCellModel(const TableValueStore &store, QObject *parent = nullptr);

    void setStat(TableValueStore::Stat stat);
    TableValueStore::Stat stat() const { return m_stat; }

    // Takes the grid the store was regridded to: a model reset when its size changed, otherwise
    // every cell and header label announced as changed. The grey cell is forgotten when the new
    // grid has no place for it.
    void setGrid(const ChartVariables &vars);
    // The cell at (row, col) got a sample: it becomes the grey one.
    void cellUpdated(int row, int col);
    // Row and column of the grey cell; -1 when there is none.
    int lastRow() const { return m_lastRow; }
    int lastCol() const { return m_lastCol; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    static int rowsOf(const ChartVariables &vars);
    static int colsOf(const ChartVariables &vars);

    const TableValueStore &m_store;
    TableValueStore::Stat m_stat = TableValueStore::Last;
    ChartVariables m_vars;
    int m_rows = 0;
    int m_cols = 0;
    double m_stepX = 0.0;
    double m_stepY = 0.0;
    int m_lastRow = -1;
    int m_lastCol = -1;
};
