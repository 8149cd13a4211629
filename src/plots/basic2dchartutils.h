#pragma once
// The arithmetic of the 2D chart's grid: the cell step, which cell a sample falls into, and the
// texts of header labels and cells. Pure functions; any thread.

#include "plots/chartvariables.h"

#include <QObject>
#include <QString>

#include <climits>

class Basic2DChartUtils : public QObject
{
    Q_OBJECT

public:
    // What cellIndex gives for a value that lies below the grid or has no cell at all.
    static constexpr int NoCell = INT_MIN;
    // A label never carries more decimals than this.
    static constexpr int MaxLabelPrecision = 12;

    explicit Basic2DChartUtils(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // (max - min) / count in single precision, as the grid's labels and cells are laid out.
    static double cellStep(double max, double min, int count);

    // The cell of value v on an axis that starts at min with the given step: floor((v - min) / step).
    // NoCell when that is negative, not finite or not an int: such a sample has no cell.
    static int cellIndex(double v, double min, double step);

    struct Cell
    {
        int col = NoCell;
        int row = NoCell;
        bool valid() const { return col != NoCell && row != NoCell; }
    };
    static Cell cellOf(const ChartVariables &vars, double x, double y);

    // A header label for val: integral values as they are, others with the fewest decimals (at
    // least one) that tell the label from the one a step further. A step of 0, a value or step
    // that is not finite, or a step too small for MaxLabelPrecision decimals give the value with
    // ten significant digits.
    static QString formatColVal(double val, double step);

    // The text of a cell: integral values without decimals, others with two.
    static QString cellText(float value);
};
