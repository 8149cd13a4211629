#include "gpu/gaugearithmetic.h"

#include "core/cjobresult.h"
#include "core/utf8.h"
#include "gpu/linearscaleengine.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

double GaugeArithmetic::needleAngle(double value, double minimum, double maximum)
{
    const double span = maximum - minimum;
    const double fraction = span > 0.0 ? (value - minimum) / span : 0.0;
    return qDegreesToRadians(225.0 - 270.0 * fraction);
}

bool GaugeArithmetic::growRange(GaugeDef &definition, double value)
{
    if (definition.minimum == 0.0 && definition.maximum == 0.0) {
        if (value >= 0.0)
            definition.maximum = 1.1 * value;
        else
            definition.minimum = 1.1 * value;
    } else if (value >= definition.maximum) {
        definition.maximum = value;
    } else if (value <= definition.minimum) {
        definition.minimum = value;
    } else {
        return false;
    }
    if (definition.maximum - definition.minimum < 1e-6)
        definition.maximum = definition.minimum + 1.0;
    return true;
}

void GaugeArithmetic::setRedColours(GaugeDef &definition, bool withUnit)
{
    definition.needleColor = QColor(255, 70, 70);
    definition.arcColor = QColor(255, 48, 48);
    definition.backgroundColor = QColor(5, 0, 0);
    definition.valueColor = QColor(255, 90, 90);
    if (withUnit)
        definition.unitColor = QColor(255, 90, 90);
}

ScaleDiv GaugeArithmetic::scaleFor(double minimum, double maximum)
{
    return LinearScaleEngine(10).divideScale(minimum, maximum, 8, 8, 0.0);
}

bool GaugeArithmetic::isGaugeResult(const CJobResult &result)
{
    if (result.format != CJobResult::FormatInteger && result.format != CJobResult::FormatLong
        && result.format != CJobResult::FormatReal)
        return false;
    return morva::fromUtf8(result.name).endsWith(QStringLiteral("WERT"), Qt::CaseInsensitive);
}

QString GaugeArithmetic::roundGaugeLabel(const QString &resultName)
{
    QString label = resultName;
    return label.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
}

QString GaugeArithmetic::gridGaugeLabel(const QString &resultName)
{
    QString label = resultName;
    label.remove(QStringLiteral("STAT_"), Qt::CaseInsensitive);
    label.remove(QStringLiteral("STATUS_"), Qt::CaseInsensitive);
    return label.remove(QStringLiteral("_WERT"), Qt::CaseInsensitive);
}

int GaugeArithmetic::gridColumns(int count)
{
    return std::max(1, int(std::sqrt(double(std::max(0, count)))));
}

int GaugeArithmetic::gridRows(int count)
{
    const int columns = gridColumns(count);
    return (std::max(0, count) + columns - 1) / columns;
}

QRectF GaugeArithmetic::gaugeSquare(int index, int count, double width, double height)
{
    const int columns = gridColumns(count);
    const int rows = std::max(1, gridRows(count));
    const double cellWidth = width / columns;
    const double cellHeight = height / rows;
    const QRectF cell((index % columns) * cellWidth, (index / columns) * cellHeight, cellWidth, cellHeight);
    const double side = std::min(cellWidth, cellHeight) - 8.0;
    QRectF square(0, 0, side, side);
    square.moveCenter(cell.center());
    return square;
}
