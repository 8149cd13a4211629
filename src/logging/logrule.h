#pragma once
// The value rule of a data logger: a log file is open while one watched result lies inside
// (lower, upper]. A plain record, copied by value; a disabled rule is all zero.

#include <QString>

struct LogRule
{
    // Kind 1: holds when the bound is strictly below the value. Any other kind: holds when the
    // value is at most the bound.
    static bool boundHolds(double bound, qint32 kind, double value)
    {
        return kind == 1 ? bound < value : value <= bound;
    }
    bool holds(double value) const
    {
        return boundHolds(lowerBound, lowerKind, value) && boundHolds(upperBound, upperKind, value);
    }

    double lowerBound = 0.0;
    qint32 lowerKind = 0;
    double upperBound = 0.0;
    qint32 upperKind = 0;
    bool enabled = false;
    QString resultName;
    QString jobName;
};
