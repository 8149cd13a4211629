#pragma once
// The bars of the bar graph and how finished jobs feed them: one bar per result name (exact) over
// every job, for integer, long and real results, in the order the names are first seen. The range
// of a bar starts from its unit; units without a fixed range ("%", "mg/stk", "-") then follow the
// values seen with a tenth of their spread as margin, rounded outwards to whole numbers. A new job
// never clears the bars of the others. A result that arrives in another unit than its bar's (the
// user's unit system changed) restates the bar in the new unit. GUI thread, with its window.

#include "core/cjob.h"
#include "gpu/bardata.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class BarGraphModel
{
public:
    // Takes the values of the job's numeric results; true when any bar changed or was created.
    bool takeJob(const CJob &job);

    const QStringList &order() const { return m_order; }
    const BarData *bar(const QString &name) const;
    int count() const { return int(m_order.size()); }

    // The range a new bar of unit starts with, given its first value.
    static QPair<float, float> defaultRangeForUnit(const QString &unit, float value);
    // Units whose range never follows the values.
    static bool hasFixedRange(const QString &unit);
    // Text of a value in a bar row: no decimals from 100 on, one from 10 on, two below (by
    // magnitude).
    static QString formatValue(float value);
    // Where value lies in the bar's range, 0..1; -1 when the range has no width.
    static float fraction(const BarData &bar, float value);

private:
    static void restate(BarData &bar, const QString &unit, float value);

    QMap<QString, BarData> m_bars;
    QStringList m_order;
};
