#include "gpu/stripformat.h"

#include <cmath>

QString formatStripTime(double seconds)
{
    if (!(seconds >= 0.0))
        return QStringLiteral("--:--");
    if (seconds > 360000.0)
        return QStringLiteral(">99h");
    const qint64 ms = qint64(seconds * 1000.0);
    const qint64 secs = ms / 1000;
    const qint64 minutes = secs / 60;
    const qint64 hours = minutes / 60;
    if (hours > 0)
        return QString::asprintf("%d:%02d:%02d", int(hours), int(minutes % 60), int(secs % 60));
    if (ms % 1000 == 0)
        return QString::asprintf("%2d:%02d", int(minutes), int(secs % 60));
    return QString::asprintf("%2d:%02d.%03d", int(minutes), int(secs % 60), int(ms % 1000));
}

QString formatStripValue(double value)
{
    const double magnitude = std::fabs(value);
    if (magnitude < 0.001 && value != 0.0)
        return QString::number(value, 'e', 1);
    if (magnitude >= 1000.0)
        return QString::number(value, 'f', 0);
    return QString::number(value, 'f', 2);
}
