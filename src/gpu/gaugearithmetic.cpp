#include "gpu/gaugearithmetic.h"

#include "core/cjobresult.h"
#include "core/utf8.h"
#include "gpu/linearscaleengine.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Decimals for a reading of no known unit: fewer the larger it is, so that it shows four or five
// significant digits.
int gaugeDecimalsFor(double value)
{
    const double magnitude = std::fabs(value);
    return magnitude >= 100.0 ? 0 : (magnitude >= 10.0 ? 1 : 2);
}

} // namespace

void GaugeArithmetic::applyUnitScale(GaugeDef &definition, double firstValue)
{
    const UnitScale scale = unitScale(definition.unit);
    if (scale.known) {
        definition.minimum = scale.minimum;
        definition.maximum = scale.maximum;
        definition.decimals = scale.decimals;
        return;
    }
    definition.minimum = 0.0;
    definition.maximum = 0.0;
    definition.decimals = std::isfinite(firstValue) ? gaugeDecimalsFor(firstValue) : 2;
}

double GaugeArithmetic::needleAngle(double value, double minimum, double maximum)
{
    double fraction = 0.0;
    if (maximum > minimum) {
        const double span = maximum - minimum;
        // Ends further apart than the largest double: halved, their difference fits.
        fraction = std::isfinite(span)
            ? (value - minimum) / span
            : (0.5 * value - 0.5 * minimum) / (0.5 * maximum - 0.5 * minimum);
        if (std::isnan(fraction))
            fraction = 0.0;
        // A needle past the end would point into the dial's gap or off its face.
        fraction = std::clamp(fraction, 0.0, 1.0);
    }
    return qDegreesToRadians(225.0 - 270.0 * fraction);
}

bool GaugeArithmetic::growRange(GaugeDef &definition, double value)
{
    if (!std::isfinite(value))
        return false;
    if (definition.minimum == 0.0 && definition.maximum == 0.0) {
        constexpr double largest = std::numeric_limits<double>::max();
        if (value >= 0.0)
            definition.maximum = std::min(1.1 * value, largest);
        else
            definition.minimum = std::max(1.1 * value, -largest);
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

QString GaugeArithmetic::tickLabel(double value)
{
    if (!std::isfinite(value))
        return QString();
    // Whole numbers up to 2^63 in magnitude fit a 64-bit integer; beyond, the number truncated is
    // written out in full.
    constexpr double Limit = 9223372036854775808.0;
    if (value > -Limit && value < Limit)
        return QString::number(qint64(value));
    return QString::number(std::trunc(value), 'f', 0);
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

int GaugeArithmetic::gridColumns(int count, double width, double height)
{
    int best = gridColumns(count);
    auto side = [&](int columns) {
        const int rows = std::max(1, (std::max(0, count) + columns - 1) / columns);
        return std::min(width / columns, height / rows);
    };
    double bestSide = side(best);
    for (int columns = 1; columns <= std::max(1, count); ++columns) {
        const double candidate = side(columns);
        if (candidate > bestSide + 0.5) {
            best = columns;
            bestSide = candidate;
        }
    }
    return best;
}

QRectF GaugeArithmetic::gaugeSquare(int index, int count, double width, double height)
{
    const int columns = gridColumns(count, width, height);
    const int rows = std::max(1, (std::max(0, count) + columns - 1) / columns);
    const double cellWidth = width / columns;
    const double cellHeight = height / rows;
    const QRectF cell(
        (index % columns) * cellWidth, (index / columns) * cellHeight, cellWidth, cellHeight);
    const double side = std::min(cellWidth, cellHeight) - 8.0;
    QRectF square(0, 0, side, side);
    square.moveCenter(cell.center());
    return square;
}
