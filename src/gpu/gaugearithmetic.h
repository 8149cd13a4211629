#pragma once
// The arithmetic the gauge windows share: the dial's angle for a value, the range that grows with
// the values, the scale division of a range, the labels made from result names, which results get
// a gauge, and the grid the gauges of one window are laid out in. Pure functions; any thread.

#include "core/unitscale.h"
#include "gpu/gaugedef.h"
#include "gpu/scalediv.h"

#include <QRectF>
#include <QString>

class CJobResult;

class GaugeArithmetic
{
public:
    // The dial spans 270 degrees: the minimum at 225 degrees (lower left), the maximum at -45
    // (lower right). Radians, counter-clockwise as seen, 0 pointing right. A value outside the
    // range rests the needle on that end of the dial, never past it; a range without width, and
    // a value that is not a number, point at the minimum. Always finite.
    static double needleAngle(double value, double minimum, double maximum);
    static double needleAngle(double value, const GaugeDef &definition)
    {
        return needleAngle(value, definition.minimum, definition.maximum);
    }

    // Lets the range of definition take value in: the first value (range 0..0) sets 0..1.1*v or
    // 1.1*v..0 (no further out than the largest double), later values beyond an end move that
    // end. A range narrower than 1e-6 is widened to 1 above its minimum. A value that is not
    // finite is left out. True when the range changed (the scale needs rebuilding).
    static bool growRange(GaugeDef &definition, double value);

    // What a result's unit says about its gauge: the range a quantity of that unit takes in a car
    // and the decimals its readings deserve. known is false for a unit not in the table (and for
    // no unit): such a gauge's range grows with its values, and its decimals follow the first.
    using UnitScale = ::UnitScale;
    static UnitScale unitScale(const QString &unit) { return UnitScale::of(unit); }
    // A new gauge for a result of definition's unit, first reading firstValue: the unit's range
    // and decimals, or (unknown unit) an empty range to grow and decimals by the first reading's
    // size.
    static void applyUnitScale(GaugeDef &definition, double firstValue);

    // The colours every gauge is drawn in; withUnit also colours the unit.
    static void setRedColours(GaugeDef &definition, bool withUnit);

    // The dial's ticks for the range: at most 8 major and 8 minor steps, base 10.
    static ScaleDiv scaleFor(double minimum, double maximum);
    // A tick's label: its value truncated toward zero, in decimal; empty when it is not finite.
    static QString tickLabel(double value);

    // A result that can drive a gauge: its name ends with "WERT" (any case) and it holds an
    // integer, long or real value.
    static bool isGaugeResult(const CJobResult &result);
    // The round gauge's label: the name without any "_WERT" (any case).
    static QString roundGaugeLabel(const QString &resultName);
    // The grid's label: the name without "STAT_", then "STATUS_", then "_WERT" (any case).
    static QString gridGaugeLabel(const QString &resultName);

    // The grid of n gauges: max(1, floor(sqrt(n))) columns and as many rows as needed.
    static int gridColumns(int count);
    static int gridRows(int count);
    // The grid of n gauges fitted to an area: the number of columns that gives the largest
    // squares (three gauges side by side in a wide window, stacked in a tall one); on a tie the
    // columns of gridColumns.
    static int gridColumns(int count, double width, double height);
    // The square gauge i is drawn into inside an area of the given size, in the grid fitted to
    // it: its cell's centre, side min(cell width, cell height) - 8.
    static QRectF gaugeSquare(int index, int count, double width, double height);
};
