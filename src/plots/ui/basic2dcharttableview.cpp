#include "plots/ui/basic2dcharttableview.h"

#include "core/morvalog.h"

#include <QHeaderView>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace {

const char *const Basic2DChartTableViewLog = "chart";
// Text that sizes the columns: the widest value a cell commonly shows.
const char *const WidthSample = "9999.999";

} // namespace

Basic2DChartTableView::Basic2DChartTableView(QWidget *parent)
    : QTableView(parent)
    , m_model(new ChartCellModel(m_store, this))
{
}

Basic2DChartTableView::~Basic2DChartTableView() = default;

void Basic2DChartTableView::setMode(const int &mode)
{
    m_mode = mode;
    setStatistic(statistic());
}

QModelIndex Basic2DChartTableView::lastIndex() const
{
    return m_model->lastRow() < 0 ? QModelIndex()
                                  : m_model->index(m_model->lastRow(), m_model->lastCol());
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

const TableValueStore::Cell *Basic2DChartTableView::saveTableValue(
    double x, double y, double cellValue)
{
    MLOG_DEBUG(
        Basic2DChartTableViewLog, QStringLiteral("table items count:%1").arg(m_store.cellCount()));
    const TableValueStore::Cell *cell = m_store.addSample(x, y, cellValue);
    if (cell && cell->count == 1)
        MLOG_DEBUG(Basic2DChartTableViewLog,
            QStringLiteral("insert new, row:%1,col:%2,val:%3")
                .arg(cell->row)
                .arg(cell->col)
                .arg(cellValue));
    else if (cell)
        MLOG_DEBUG(Basic2DChartTableViewLog,
            QStringLiteral("update row:%1,col:%2,val:%3")
                .arg(cell->row)
                .arg(cell->col)
                .arg(cellValue));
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
    // The text comes from the store; the model only learns which cell changed.
    m_model->cellUpdated(row, col);
}

void Basic2DChartTableView::onChartVarsUpdated(ChartVariables &chVars)
{
    m_chartVars = chVars;
    m_store.regrid(m_chartVars);
    MLOG_DEBUG(Basic2DChartTableViewLog,
        QStringLiteral(" >re-insert existing vals, count:%1").arg(m_store.cellCount()));
    m_model->setGrid(m_chartVars);
    // The grey cell is the one whose sample came last, as if the kept cells were shown again.
    const QVector<const TableValueStore::Cell *> cells = m_store.cellsByLastSample();
    if (!cells.isEmpty())
        m_model->cellUpdated(cells.last()->row, cells.last()->col);
    MLOG_DEBUG(Basic2DChartTableViewLog, " <re-insert existing");
    if (model() != m_model)
        setModel(m_model);
}

void Basic2DChartTableView::clearCells()
{
    m_store.clear();
    m_model->setGrid(m_chartVars);
}

void Basic2DChartTableView::formatTable()
{
    // The labels come from the model's grid; the header only repaints them.
    MLOG_DEBUG(Basic2DChartTableViewLog,
        QStringLiteral("xStep:%1, yStep:%2")
            .arg(Basic2DChartUtils::cellStep(m_chartVars.xMax, m_chartVars.xMin, m_chartVars.cols))
            .arg(
                Basic2DChartUtils::cellStep(m_chartVars.yMax, m_chartVars.yMin, m_chartVars.rows)));
}

void Basic2DChartTableView::formatView()
{
    const int columns = m_model->columnCount();
    if (m_model->rowCount() == 0 || columns == 0)
        return;
    const int last = columns - 1;
    // Every column but the last is as wide as the widest value a cell commonly shows, or its
    // label, plus a fifth. The cell is measured once; the columns change only when that width does.
    if (m_sampleWidth < 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.text = QString::fromLatin1(WidthSample);
        option.features |= QStyleOptionViewItem::HasDisplay;
        m_sampleWidth = itemDelegate()->sizeHint(option, m_model->index(0, 0)).width() + 1;
    }
    const int measured
        = std::max(m_sampleWidth, horizontalHeader()->sectionSizeHint(std::max(last - 1, 0)));
    const int width = int(measured + 0.2 * measured);
    // Limits that grow with the data change the labels' widths all the time: the columns only
    // widen then, so the table is not laid out anew for every digit a label loses.
    const bool resized = m_sizedCols != columns;
    if (resized || width > m_columnWidth) {
        m_columnWidth = resized ? width : std::max(width, m_columnWidth);
        m_sizedCols = columns;
        for (int col = 0; col < last; ++col)
            setColumnWidth(col, m_columnWidth);
    }
    // The last column keeps its content width, likewise only widening while the size stays.
    const int lastWidth = sizeHintForColumn(last);
    if (resized || lastWidth > columnWidth(last))
        setColumnWidth(last, std::max(lastWidth, horizontalHeader()->sectionSizeHint(last)));
}

void Basic2DChartTableView::formatColVal(QString &strVal, qreal &val, double step)
{
    strVal = Basic2DChartUtils::formatColVal(val, step);
}
