#pragma once
// What the curve tracker shows at a time position: each visible curve's raw value there, the one
// its row at or before the position holds (never a value between two rows, which no row holds),
// written as the row holds it, as a coloured rich-text list headed by that row's time, and the
// first visible curve's value for the plot's header. Pure functions over the curves; call
// them on the thread that owns the curves (the GUI thread).

#include <QLineF>
#include <QList>
#include <QPointF>
#include <QString>

#include <functional>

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
    // The raw sample of the row at or before x: the last sample whose x is at most x. False for
    // fewer than two samples or an x outside the samples' time range.
    static bool rowAt(const CustomQwtCurveData &data, double x, QPointF *row);
    // A row's value as text: as many digits as it holds, none added.
    static QString valueText(double value);

    // One bold entry per visible curve that has a row at x, in its colour, the row's value
    // followed by the curve's unit when it has one, separated by "<br>"; headed by the first such
    // row's time (timeText of its x) when timeText is given.
    static QString text(const QList<const CustomQwtCurve *> &curves, double x,
        const std::function<QString(double)> &timeText = {});

    struct FirstValue
    {
        bool found = false;
        QString resultName;
        QString valueText; // as the row holds it
        QString unit; // the curve's: the unit of valueText
        double rowX = 0.0; // the row's x
    };
    // The first visible curve's value at x; nothing when that curve has no row there (later
    // curves are not looked at).
    static FirstValue firstVisibleValue(const QList<const CustomQwtCurve *> &curves, double x);
};
