#pragma once
// What the curve tracker shows at a time position: each visible curve's raw value there, found by
// straight-line interpolation between the two samples around it, as a coloured rich-text list,
// and the first visible curve's value for the plot's header. Pure functions over the curves; call
// them on the thread that owns the curves (the GUI thread).

#include <QLineF>
#include <QList>
#include <QString>

class CustomQwtCurve;
class CustomQwtCurveData;

class TrackerReadout
{
public:
    // The segment of raw samples around x: from the last sample at or before x to the one after it
    // (the last two samples when x is the last sample's x). False for fewer than two samples or an
    // x outside the samples' time range.
    static bool segmentAt(const CustomQwtCurveData &data, double x, QLineF *segment);
    // The same segment, or a null line.
    static QLineF curveLineAt(const CustomQwtCurve &curve, double x);
    // The segment's y at x; the later sample's y on a segment of no length.
    static double valueOn(const QLineF &segment, double x);

    // One bold entry per visible curve that has a segment at x, in its colour, its value followed
    // by the curve's unit when it has one, separated by "<br>".
    static QString text(const QList<const CustomQwtCurve *> &curves, double x);

    struct FirstValue
    {
        bool found = false;
        QString resultName;
        QString valueText; // three decimals
        QString unit; // the curve's: the unit of valueText
    };
    // The first visible curve's value at x; nothing when that curve has no segment there (later
    // curves are not looked at).
    static FirstValue firstVisibleValue(const QList<const CustomQwtCurve *> &curves, double x);
};
