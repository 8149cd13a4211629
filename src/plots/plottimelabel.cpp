#include "plots/plottimelabel.h"

#include <cmath>

namespace PlotTimeLabel {

QString text(double value)
{
    if (!std::isfinite(value))
        return QString();
    // Before the start (a plot panned left of 0): the time of the same distance, signed.
    if (value <= -1.0)
        return QLatin1Char('-') + text(-value).trimmed();
    const qint64 ms = qint64(value);
    const qint64 s = ms / 1000;
    const qint64 m = s / 60;
    const qint64 h = m / 60;
    if (h != 0)
        return QString::asprintf("%d:%02d:%02d", int(h), int(m - 60 * h), int(s - 60 * m));
    if (ms == 1000 * s)
        return QString::asprintf("%2d:%02d", int(m), int(s - 60 * m));
    return QString::asprintf("%2d:%02d.%03d", int(m), int(s - 60 * m), int(ms - 1000 * s));
}

} // namespace PlotTimeLabel
