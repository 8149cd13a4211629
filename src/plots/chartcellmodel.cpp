#include "plots/chartcellmodel.h"

#include "plots/basic2dchartutils.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <cmath>

namespace {

const QColor CurrentCell(192, 192, 192);
const QColor OtherCell(255, 255, 255);
// The cell backgrounds are always light; a dark theme's text colour would vanish on them.
const QColor CellText(0, 0, 0);

} // namespace

ChartCellModel::ChartCellModel(const TableValueStore &store, QObject *parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
}

void ChartCellModel::setStat(TableValueStore::Stat stat)
{
    if (m_stat == stat)
        return;
    m_stat = stat;
    if (m_rows > 0 && m_cols > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, m_cols - 1), {Qt::DisplayRole});
}

int ChartCellModel::rowsOf(const ChartVariables &vars)
{
    // Negative counts typed into the form make an empty grid, not a model error.
    return std::max(vars.rows, 0) + 1;
}

int ChartCellModel::colsOf(const ChartVariables &vars)
{
    return std::max(vars.cols, 0) + 1;
}

void ChartCellModel::setGrid(const ChartVariables &vars)
{
    const int rows = rowsOf(vars);
    const int cols = colsOf(vars);
    const bool resized = rows != m_rows || cols != m_cols;
    if (resized)
        beginResetModel();
    m_vars = vars;
    m_rows = rows;
    m_cols = cols;
    m_stepX = Basic2DChartUtils::cellStep(vars.xMax, vars.xMin, vars.cols);
    m_stepY = Basic2DChartUtils::cellStep(vars.yMax, vars.yMin, vars.rows);
    if (m_lastRow >= m_rows || m_lastCol >= m_cols)
        m_lastRow = m_lastCol = -1;
    if (resized) {
        endResetModel();
        return;
    }
    emit dataChanged(index(0, 0), index(m_rows - 1, m_cols - 1));
    emit headerDataChanged(Qt::Horizontal, 0, m_cols - 1);
    emit headerDataChanged(Qt::Vertical, 0, m_rows - 1);
}

void ChartCellModel::cellUpdated(int row, int col)
{
    if (row < 0 || col < 0 || row >= m_rows || col >= m_cols)
        return;
    const int oldRow = m_lastRow;
    const int oldCol = m_lastCol;
    m_lastRow = row;
    m_lastCol = col;
    const QModelIndex cell = index(row, col);
    emit dataChanged(cell, cell);
    if (oldRow >= 0 && (oldRow != row || oldCol != col)) {
        const QModelIndex old = index(oldRow, oldCol);
        emit dataChanged(old, old, {Qt::BackgroundRole});
    }
}

int ChartCellModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int ChartCellModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

QVariant ChartCellModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || index.column() >= m_cols)
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole && role != Qt::ForegroundRole)
        return QVariant();
    const double value = m_store.findCellValue(m_stat, index.column(), index.row());
    if (std::isnan(value))
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return Basic2DChartUtils::cellText(float(value));
    case Qt::BackgroundRole:
        return QBrush(
            index.row() == m_lastRow && index.column() == m_lastCol ? CurrentCell : OtherCell);
    default:
        return QBrush(CellText);
    }
}

QVariant ChartCellModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const bool horizontal = orientation == Qt::Horizontal;
    if (section < 0 || section >= (horizontal ? m_cols : m_rows))
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        const double step = horizontal ? m_stepX : m_stepY;
        const double value = section * step + (horizontal ? m_vars.xMin : m_vars.yMin);
        return Basic2DChartUtils::formatColVal(value, step);
    }
    case Qt::ForegroundRole:
        return QBrush(horizontal ? QColor(Qt::blue) : QColor(Qt::red));
    default:
        return QVariant();
    }
}

Qt::ItemFlags ChartCellModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
