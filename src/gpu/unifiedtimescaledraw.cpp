#include "gpu/unifiedtimescaledraw.h"

QString UnifiedTimeScaleDraw::label(double seconds) const
{
    // Times before the origin (stored jobs older than it) are labelled with a leading minus on
    // their magnitude rather than with parts of mixed signs.
    if (seconds < 0.0)
        return QLatin1Char('-') + label(-seconds);
    const qint64 ms = qint64(seconds * 1000.0);
    const qint64 s = ms / 1000;
    const qint64 milliseconds = ms - s * 1000;
    const qint64 m = s / 60;
    const qint64 h = m / 60;
    const qint64 secondsPart = s - m * 60;
    const QChar zero(QLatin1Char('0'));
    if (h != 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m - h * 60, 2, 10, zero).arg(secondsPart, 2, 10, zero);
    if (milliseconds != 0)
        return QStringLiteral("%1:%2.%3").arg(m, 2, 10, zero).arg(secondsPart, 2, 10, zero).arg(milliseconds, 3, 10, zero);
    return QStringLiteral("%1:%2").arg(m, 2, 10, zero).arg(secondsPart, 2, 10, zero);
}
