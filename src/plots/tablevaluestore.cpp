#include "plots/tablevaluestore.h"

#include <algorithm>
#include <limits>

TableValueStore::TableValueStore(QObject *parent)
    : QObject(parent)
{
}

const TableValueStore::Cell *TableValueStore::addSample(double x, double y, double value)
{
    const Basic2DChartUtils::Cell at = Basic2DChartUtils::cellOf(m_vars, x, y);
    if (!at.valid()) {
        ++m_dropped;
        return nullptr;
    }
    const qint64 k = key(at.col, at.row);
    auto it = m_cells.find(k);
    if (it == m_cells.end()) {
        if (m_cells.size() + m_aside.size() >= MaxCells) {
            ++m_dropped;
            return nullptr;
        }
        Cell cell;
        cell.col = at.col;
        cell.row = at.row;
        cell.sample = TableValue{float(x), float(y), float(value)};
        cell.min = cell.max = value;
        cell.firstSeq = ++m_seq;
        it = m_cells.insert(k, cell);
    }
    Cell &cell = it.value();
    cell.last = value;
    cell.min = std::min(cell.min, value);
    cell.max = std::max(cell.max, value);
    cell.sum += value;
    ++cell.count;
    cell.lastSeq = ++m_seq;
    return &cell;
}

double TableValueStore::statOf(const Cell &cell, Stat stat)
{
    switch (stat) {
    case Minimum:
        return cell.min;
    case Maximum:
        return cell.max;
    case Count:
        return double(cell.count);
    case Average:
        return cell.sum / double(cell.count);
    case Last:
        break;
    }
    return cell.last;
}

double TableValueStore::findCellValue(Stat stat, int col, int row) const
{
    const auto it = m_cells.constFind(key(col, row));
    if (it == m_cells.constEnd())
        return std::numeric_limits<double>::quiet_NaN();
    return statOf(it.value(), stat);
}

void TableValueStore::regrid(const ChartVariables &vars)
{
    m_vars = vars;
    QVector<Cell> all;
    all.reserve(m_cells.size() + m_aside.size());
    for (const Cell &cell : std::as_const(m_cells))
        all.append(cell);
    all += m_aside;
    m_cells.clear();
    m_aside.clear();
    std::sort(all.begin(), all.end(),
        [](const Cell &a, const Cell &b) { return a.firstSeq < b.firstSeq; });
    for (Cell &cell : all)
        place(cell);
}

void TableValueStore::place(Cell cell)
{
    const Basic2DChartUtils::Cell at
        = Basic2DChartUtils::cellOf(m_vars, cell.sample.x, cell.sample.y);
    if (!at.valid()) {
        m_aside.append(cell);
        return;
    }
    cell.col = at.col;
    cell.row = at.row;
    const qint64 k = key(at.col, at.row);
    auto it = m_cells.find(k);
    if (it == m_cells.end()) {
        m_cells.insert(k, cell);
        return;
    }
    // The cell opened first keeps its place sample; the latest sample of both gives Last.
    Cell &merged = it.value();
    if (cell.lastSeq > merged.lastSeq) {
        merged.last = cell.last;
        merged.lastSeq = cell.lastSeq;
    }
    merged.min = std::min(merged.min, cell.min);
    merged.max = std::max(merged.max, cell.max);
    merged.sum += cell.sum;
    merged.count += cell.count;
}

QVector<const TableValueStore::Cell *> TableValueStore::cellsByLastSample() const
{
    QVector<const Cell *> out;
    out.reserve(m_cells.size());
    for (const Cell &cell : m_cells)
        out.append(&cell);
    std::sort(out.begin(), out.end(),
        [](const Cell *a, const Cell *b) { return a->lastSeq < b->lastSeq; });
    return out;
}

void TableValueStore::clear()
{
    m_cells.clear();
    m_aside.clear();
    m_dropped = 0;
}
