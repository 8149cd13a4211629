#include "plots/basic2dchartutils.h"

#include <cmath>

double Basic2DChartUtils::cellStep(double max, double min, int count)
{
    const float span = float(max - min);
    return double(span / float(count));
}

int Basic2DChartUtils::cellIndex(double v, double min, double step)
{
    const double q = std::floor((v - min) / step);
    if (!std::isfinite(q) || q < 0.0 || q > double(INT_MAX))
        return NoCell;
    return int(q);
}

Basic2DChartUtils::Cell Basic2DChartUtils::cellOf(const ChartVariables &vars, double x, double y)
{
    Cell cell;
    cell.col = cellIndex(x, vars.xMin, cellStep(vars.xMax, vars.xMin, vars.cols));
    cell.row = cellIndex(y, vars.yMin, cellStep(vars.yMax, vars.yMin, vars.rows));
    return cell;
}

QString Basic2DChartUtils::formatColVal(double val, double step)
{
    if (std::floor(val) == val)
        return QString::number(val, 'g', 10);
    if (!std::isfinite(val) || !std::isfinite(step) || step == 0.0)
        return QString::number(val, 'g', 10);
    for (int precision = 1; precision <= MaxLabelPrecision; ++precision) {
        const QString label = QString::number(val, 'f', precision);
        const float shown = label.toFloat();
        if (QString::number(shown + step, 'f', precision) != label)
            return label;
    }
    return QString::number(val, 'g', 10);
}

QString Basic2DChartUtils::cellText(float value)
{
    if (std::floor(value) == value)
        return QString::number(value, 'g', 10);
    return QString::number(value, 'f', 2);
}
