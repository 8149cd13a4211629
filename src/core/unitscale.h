#pragma once
// The quantities the program reads from a car, by the unit their source gives them: the range a
// dial, a bar or a page shows them in and the decimals worth reading. One table for the gauges,
// the bar graphs and the browser pages. Units compare without case. Pure; any thread.

#include <QString>

struct UnitScale
{
    double minimum = 0.0;
    double maximum = 0.0;
    int decimals = 2;
    bool known = false; // false for a unit not in the table, and for no unit

    static UnitScale of(const QString &unit);
};
