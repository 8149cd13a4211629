#include "plots/ui/basic2dcharttableview.h"

#include "core/morvalog.h"

#include <QBrush>
#include <QHeaderView>
#include <QStandardItem>
#include <QStandardItemModel>

#include <algorithm>

namespace {

const char *const ChartLog = "chart";
const QColor CurrentCell(192, 192, 192);
const QColor OtherCell(255, 255, 255);
const QColor CellText(0, 0, 0);
// Text that sizes the columns: the widest value a cell commonly shows.
const char *const WidthSample = "9999.999";

} // namespace

Basic2DChartTableView::Basic2DChartTableView(QWidget *parent)
    : QTableView(parent), m_model(new QStandardItemModel(this))
{
}

Basic2DChartTableView::~Basic2DChartTableView() = default;

void Basic2DChartTableView::setMode(const int &mode)
{
    m_mode = mode;
}

TableValueStore::Stat Basic2DChartTableView::statistic() const
{
    switch (m_mode) {
    case Minimum:
        return TableValueStore::Minimum;
    case Maximum:
        return TableValueStore::Maximum;
    case Count:
        return TableValueStore::Count;
    default:
        return TableValueStore::Last;
    }
}

const TableValueStore::Cell *Basic2DChartTableView::saveTableValue(double x, double y, double cellValue)
{
    MLOG_DEBUG(ChartLog, QStringLiteral("table items count:%1").arg(m_store.cellCount()));
    const TableValueStore::Cell *cell = m_store.addSample(x, y, cellValue);
    if (cell && cell->count == 1)
        MLOG_DEBUG(ChartLog, QStringLiteral("insert new, row:%1,col:%2,val:%3").arg(cell->row).arg(cell->col).arg(cellValue));
    else if (cell)
        MLOG_DEBUG(ChartLog, QStringLiteral("update row:%1,col:%2,val:%3").arg(cell->row).arg(cell->col).arg(cellValue));
    return cell;
}

void Basic2DChartTableView::setValue(double x, double y, double curCellVal)
{
    if (const TableValueStore::Cell *cell = saveTableValue(x, y, curCellVal))
        showCell(*cell);
}

void Basic2DChartTableView::showCell(const TableValueStore::Cell &cell)
{
    setValueRow(cell.row, cell.col, float(TableValueStore::statOf(cell, statistic())));
}

void Basic2DChartTableView::setValueRow(int row, int col, float cellValue)
{
    emit setValueRowSignal(row, col, cellValue);
    if (row < 0 || col < 0 || row >= m_model->rowCount() || col >= m_model->columnCount())
        return;
    QStandardItem *item = m_model->item(row, col);
    if (!item) {
        item = new QStandardItem;
        m_model->setItem(row, col, item);
    }
    // The cell backgrounds are always light; a dark theme's text colour would vanish on them.
    if (!item->data(Qt::ForegroundRole).isValid())
        item->setForeground(QBrush(CellText));
    item->setText(Basic2DChartUtils::cellText(cellValue));
    item->setData(QBrush(CurrentCell), Qt::BackgroundRole);
    const QModelIndex index = m_model->index(row, col);
    if (!m_firstUpdate && m_lastIndex.isValid() && m_lastIndex != index)
        m_model->setData(m_lastIndex, QBrush(OtherCell), Qt::BackgroundRole);
    m_firstUpdate = false;
    m_lastIndex = index;
}

void Basic2DChartTableView::onChartVarsUpdated(ChartVariables &chVars)
{
    m_chartVars = chVars;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        for (int c = 0; c < m_model->columnCount(); ++c) {
            if (QStandardItem *item = m_model->item(r, c))
                item->setText(QString());
        }
    }
    // Negative counts typed into the form make an empty grid, not a model error.
    m_model->setColumnCount(std::max(m_chartVars.cols, 0) + 1);
    m_model->setRowCount(std::max(m_chartVars.rows, 0) + 1);
    if (m_lastIndex.isValid() && (m_lastIndex.row() >= m_model->rowCount() || m_lastIndex.column() >= m_model->columnCount()))
        m_lastIndex = QModelIndex();

    m_store.regrid(m_chartVars);
    const QVector<const TableValueStore::Cell *> cells = m_store.cellsByLastSample();
    MLOG_DEBUG(ChartLog, QStringLiteral(" >re-insert existing vals, count:%1").arg(cells.size()));
    for (const TableValueStore::Cell *cell : cells)
        showCell(*cell);
    MLOG_DEBUG(ChartLog, " <re-insert existing");

    if (model() != m_model)
        setModel(m_model);
}

void Basic2DChartTableView::formatTable()
{
    const double stepX = Basic2DChartUtils::cellStep(m_chartVars.xMax, m_chartVars.xMin, m_chartVars.cols);
    const double stepY = Basic2DChartUtils::cellStep(m_chartVars.yMax, m_chartVars.yMin, m_chartVars.rows);
    MLOG_DEBUG(ChartLog, QStringLiteral("xStep:%1, yStep:%2").arg(stepX).arg(stepY));
    auto header = [this](qreal value, double step, Qt::GlobalColor colour) {
        QString label;
        formatColVal(label, value, step);
        auto *item = new QStandardItem(label);
        item->setForeground(QBrush(colour));
        return item;
    };
    for (int c = 0; c < m_model->columnCount(); ++c)
        m_model->setHorizontalHeaderItem(c, header(c * stepX + m_chartVars.xMin, stepX, Qt::blue));
    for (int r = 0; r < m_model->rowCount(); ++r)
        m_model->setVerticalHeaderItem(r, header(r * stepY + m_chartVars.yMin, stepY, Qt::red));
}

void Basic2DChartTableView::formatView()
{
    const int r = std::max(m_model->rowCount() - 2, 0);
    const int c = std::max(m_model->columnCount() - 2, 0);
    if (m_model->rowCount() == 0 || m_model->columnCount() == 0)
        return;
    // Measure with the sample text in place, then give the cell its own item back, so a value
    // shown there stays on screen.
    QStandardItem *own = m_model->takeItem(r, c);
    m_model->setItem(r, c, new QStandardItem(QString::fromLatin1(WidthSample)));
    resizeColumnsToContents();
    const int width = columnWidth(c);
    for (int col = 0; col <= c; ++col)
        setColumnWidth(col, int(width + 0.2 * width));
    m_model->setItem(r, c, own ? own : new QStandardItem);
}

void Basic2DChartTableView::formatColVal(QString &strVal, qreal &val, double step)
{
    strVal = Basic2DChartUtils::formatColVal(val, step);
}
