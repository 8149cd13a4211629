/*
 * Finds how many decimals a set of ticks needs and writes times and values with that many. The two
 * axis functions read the major ticks once through plotLabelDecimals and return a formatter that
 * holds only the result. Such a formatter does not refer to the division afterwards, so a changed
 * division needs a new one.
 */
#include "gpu/stripformat.h"

#include "gpu/scalediv.h"

#include <algorithm>
#include <cmath>

QString formatPlotTime(double seconds, int fractionDigits, bool withHours)
{
    if (std::isnan(seconds))
        return QStringLiteral("--:--");
    // The sign is split off so that the divisions and remainders below work on a magnitude: -75
    // becomes "-1:15".
    if (seconds < 0.0)
        return QLatin1Char('-') + formatPlotTime(-seconds, fractionDigits, withHours);
    const int digits = std::clamp(fractionDigits, 0, 3);
    const double scale = std::pow(10.0, digits);
    // Rounded once at the precision shown, so that 59.9996 s at three decimals is 1:00.000.
    const double units = std::round(seconds * scale);
    // At two decimals 75.25 s is 7525 units: whole is 75 and fraction 25, which gives "1:15.25".
    const qint64 whole = qint64(units / scale);
    const qint64 fraction = qint64(units - double(whole) * scale);
    const qint64 minutes = whole / 60;
    const qint64 hours = minutes / 60;
    const QChar zero(QLatin1Char('0'));
    QString text = hours > 0 || withHours
        ? QStringLiteral("%1:%2:%3")
              .arg(hours)
              .arg(minutes % 60, 2, 10, zero)
              .arg(whole % 60, 2, 10, zero)
        : QStringLiteral("%1:%2").arg(minutes).arg(whole % 60, 2, 10, zero);
    // The fraction is padded on the left, so 5 units at three decimals read ".005", not ".5".
    if (digits > 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(fraction, digits, 10, zero);
    return text;
}

QString formatPlotTime(double seconds)
{
    // The limit is half of the last decimal shown: 12.0004 gives "0:12", 12.25 gives "0:12.250".
    const bool whole = std::fabs(seconds - std::round(seconds)) < 0.0005;
    return formatPlotTime(seconds, whole ? 0 : 3);
}

int plotLabelDecimals(const QList<double> &values, int maxDecimals)
{
    // Where the values are a step apart, that step decides; a lone value decides alone.
    double step = 0.0;
    // Takes the smallest gap between neighbours; equal neighbours are skipped, as a step of 0
    // would say nothing.
    for (qsizetype i = 1; i < values.size(); ++i) {
        const double gap = std::fabs(values.at(i) - values.at(i - 1));
        if (gap > 0.0 && (step == 0.0 || gap < step))
            step = gap;
    }
    // For 0, 0.25 and 0.5 the scaled 0.25 is 0.25, then 2.5, then 25, so two decimals are the
    // first that fit.
    for (int decimals = 0; decimals < maxDecimals; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        const double tolerance = step > 0.0 ? step * scale * 1e-6 : 1e-6;
        bool exact = true;
        for (double value : values) {
            const double scaled = value * scale;
            // The second bound grows with the value, because the rounding error of a large double
            // can exceed a millionth of a small step.
            if (std::fabs(scaled - std::round(scaled))
                > std::max(tolerance, std::fabs(scaled) * 1e-12)) {
                exact = false;
                break;
            }
        }
        if (exact)
            return decimals;
    }
    return maxDecimals;
}

LabelFormatter timeAxisFormatter(const ScaleDiv &division)
{
    const QList<double> major = division.ticks(ScaleDiv::MajorTick);
    const int digits = plotLabelDecimals(major, 3);
    // One tick at an hour or beyond, on either side of zero, gives the hours to all labels.
    const bool hours = std::any_of(
        major.cbegin(), major.cend(), [](double t) { return std::fabs(t) >= 3600.0; });
    return [digits, hours](double seconds) { return formatPlotTime(seconds, digits, hours); };
}

LabelFormatter valueAxisFormatter(const ScaleDiv &division)
{
    const int decimals = plotLabelDecimals(division.ticks(ScaleDiv::MajorTick), 6);
    return [decimals](double value) {
        // A zero that arithmetic left as -0.0000001 is written as zero, not "-0.00".
        const double shown = std::fabs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
        return QString::number(shown, 'f', decimals);
    };
}
