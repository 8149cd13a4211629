#include "plots/plotcsvexport.h"

#include "plots/customqwtcurvedata.h"

#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>

namespace {

QString withDecimalPoint(QString text, QChar decimalPoint)
{
    if (decimalPoint != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), decimalPoint);
    return text;
}

QString stamp(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('-')
        + now.toString(QStringLiteral("HHmmsszzz"));
}

} // namespace

QString PlotCsvExport::timeText(double ms, QChar decimalPoint)
{
    const qint64 whole = qint64(ms);
    const qint64 s = whole / 1000;
    const qint64 f = whole - 1000 * s;
    const qint64 m = s / 60;
    const qint64 h = m / 60;
    QString text;
    if (h != 0)
        text = QString::asprintf("%02lld:%02lld:%02lld", h, m - 60 * h, s - 60 * m);
    else
        text = QString::asprintf("00:%02lld:%02lld.%03lld", m, s - 60 * m, f);
    return withDecimalPoint(text, decimalPoint);
}

QString PlotCsvExport::valueText(double y, QChar decimalPoint)
{
    return withDecimalPoint(QString::number(y, 'g', 6), decimalPoint);
}

QString PlotCsvExport::safeName(const QString &text)
{
    static const QRegularExpression unsafe(QStringLiteral("[/\\,:.]"));
    QString out = text;
    out.replace(unsafe, QStringLiteral("_"));
    return out;
}

QString PlotCsvExport::csvFileName(
    const QDateTime &now, const QString &jobDisplayName, const QString &resultName)
{
    return safeName(stamp(now) + QLatin1Char('_') + jobDisplayName + QLatin1Char('_') + resultName)
        + QStringLiteral(".csv");
}

QString PlotCsvExport::screenshotFileName(const QDateTime &now, const QString &jobDisplayName)
{
    return safeName(jobDisplayName + QLatin1Char('_') + stamp(now)) + QStringLiteral(".png");
}

QByteArray PlotCsvExport::csvText(const QString &resultName, const CustomQwtCurveData &data,
    QChar decimalPoint, const QString &unit)
{
    QString text = QStringLiteral("Time;") + resultName
        + (unit.isEmpty() ? QString() : QStringLiteral(" [") + unit + QLatin1Char(']'))
        + QLatin1Char('\n');
    const qint64 count = data.size();
    text.reserve(text.size() + int(qMin<qint64>(count, 1 << 20)) * 24);
    for (qint64 i = data.firstMeasuredIndex(); i < count; ++i) {
        // The values as received, in the unit the header names: the display factor that lines
        // up the curves' peaks on a shared axis is no part of them.
        const QPointF p = data.rawSample(i);
        if (std::isnan(p.y()))
            continue; // a gap in the curve, not a sample
        text += timeText(p.x(), decimalPoint);
        text += QLatin1Char(';');
        text += valueText(p.y(), decimalPoint);
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool PlotCsvExport::writeCsv(const QString &path, const QString &resultName,
    const CustomQwtCurveData &data, QChar decimalPoint, QString *error, const QString &unit)
{
    // Written aside and renamed, so a failed export never leaves half a file under the name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray text = csvText(resultName, data, decimalPoint, unit);
    if (file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
