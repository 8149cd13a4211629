#pragma once
// The cells of one 2D chart table. Every occupied cell keeps the sample that opened it (its X and
// Y place the cell again when the grid changes) and the statistics of all samples that fell into
// it: last, minimum, maximum, count and sum. A grid change merges these statistics cell by cell,
// so counts and averages stay sample counts and sample averages. Cells the current grid cannot
// place (below its limits, or any cell while a limit pair is equal) are kept aside and placed again
// by the next grid change; a sample that arrives with no cell is dropped and counted. GUI thread.

#include "plots/basic2dchartutils.h"
#include "plots/chartvariables.h"
#include "plots/tablevalue.h"

#include <QHash>
#include <QObject>
#include <QVector>

class TableValueStore : public QObject
{
    Q_OBJECT

public:
    // The statistic a table shows; the first four are the modes of the base tables.
    enum Stat { Last = 0, Minimum = 1, Maximum = 2, Count = 3, Average = 4 };

    struct Cell
    {
        int col = 0;
        int row = 0;
        TableValue sample; // the sample that opened the cell; its value is the first value
        double last = 0.0;
        double min = 0.0;
        double max = 0.0;
        double sum = 0.0;
        qint64 count = 0;
        quint64 firstSeq = 0; // order of opening, which decides the merge of a grid change
        quint64 lastSeq = 0; // order of the latest sample
    };

    // Bound of the cells kept (placed and aside); a sample that would open one more is dropped.
    static constexpr int MaxCells = 1 << 20;

    explicit TableValueStore(QObject *parent = nullptr);

    void setChartVariables(const ChartVariables &vars) { m_vars = vars; }
    const ChartVariables &chartVariables() const { return m_vars; }

    // Adds one sample to the cell the current grid gives it; the cell, or null when the sample
    // has no cell (then it is counted as dropped).
    const Cell *addSample(double x, double y, double value);

    // The statistic of the cell at (col, row); NaN when no sample is there.
    double findCellValue(Stat stat, int col, int row) const;
    static double statOf(const Cell &cell, Stat stat);

    // Takes the new grid and places every kept cell by its opening sample, merging the cells that
    // meet in one new cell.
    void regrid(const ChartVariables &vars);

    // The placed cells, in the order of their latest sample.
    QVector<const Cell *> cellsByLastSample() const;
    int cellCount() const { return m_cells.size(); }
    int asideCount() const { return m_aside.size(); }
    qint64 droppedSamples() const { return m_dropped; }

    void clear();

private:
    static qint64 key(int col, int row) { return (qint64(col) << 32) | quint32(row); }
    void place(Cell cell);

    ChartVariables m_vars;
    QHash<qint64, Cell> m_cells;
    QVector<Cell> m_aside;
    quint64 m_seq = 0;
    qint64 m_dropped = 0;
};
