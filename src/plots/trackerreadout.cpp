#include "plots/trackerreadout.h"

#include "core/utf8.h"
#include "plots/customqwtcurve.h"

#include <algorithm>

bool TrackerReadout::segmentAt(const CustomQwtCurveData &data, double x, QLineF *segment)
{
    const qint64 count = data.size();
    if (count < 2)
        return false;
    // Only the time range decides: a curve whose values are all equal has a flat bounding box and
    // must still be read.
    if (!(x >= data.x(0) && x <= data.x(count - 1)))
        return false;
    qint64 index = data.indexAfter(x);
    if (index >= count)
        index = count - 1; // x is the last sample's x
    if (index <= 0)
        return false;
    if (segment)
        *segment = QLineF(data.rawSample(index - 1), data.rawSample(index));
    return true;
}

QLineF TrackerReadout::curveLineAt(const CustomQwtCurve &curve, double x)
{
    QLineF segment;
    return segmentAt(*curve.data(), x, &segment) ? segment : QLineF();
}

double TrackerReadout::valueOn(const QLineF &segment, double x)
{
    const double dx = segment.dx();
    if (dx == 0.0)
        return segment.y2();
    return segment.pointAt((x - segment.x1()) / dx).y();
}

bool TrackerReadout::rowAt(const CustomQwtCurveData &data, double x, QPointF *row)
{
    const qint64 count = data.size();
    if (count < 2)
        return false;
    if (!(x >= data.x(0) && x <= data.x(count - 1)))
        return false;
    // indexAfter: the first sample later than x; the row is the one before it.
    const qint64 index = std::min(data.indexAfter(x), count);
    if (index <= 0)
        return false;
    if (row)
        *row = data.rawSample(index - 1);
    return true;
}

QString TrackerReadout::valueText(double value)
{
    return QString::number(value, 'g', 15);
}

QString TrackerReadout::text(const QList<const CustomQwtCurve *> &curves, double x,
    const std::function<QString(double)> &timeText)
{
    QStringList entries;
    entries.reserve(curves.size() + 1);
    QPointF row;
    bool timed = !timeText;
    for (const CustomQwtCurve *curve : curves) {
        if (!curve->isVisible() || !rowAt(*curve->data(), x, &row))
            continue;
        if (!timed) {
            timed = true;
            entries << QStringLiteral(
                "<span style=color:#444444;font-size:12px;font-family:Courier New>%1</span>")
                           .arg(timeText(row.x()).toHtmlEscaped());
        }
        entries << QStringLiteral(
                       "<span style=font-weight:bold;color:%1;font-size:16px;font-family:Courier "
                       "New>%2")
                       .arg(curve->color().name(), valueText(row.y()))
                + (curve->unit().isEmpty() ? QString()
                                           : QLatin1Char(' ') + curve->unit().toHtmlEscaped());
    }
    QString html;
    html.reserve(int(curves.size()) * 30);
    html += entries.join(QStringLiteral("<br>"));
    return html;
}

TrackerReadout::FirstValue TrackerReadout::firstVisibleValue(
    const QList<const CustomQwtCurve *> &curves, double x)
{
    FirstValue out;
    for (const CustomQwtCurve *curve : curves) {
        if (!curve->isVisible())
            continue;
        QPointF row;
        if (rowAt(*curve->data(), x, &row)) {
            out.found = true;
            out.resultName = morva::fromUtf8(curve->resultPair().resultName);
            out.valueText = valueText(row.y());
            out.unit = curve->unit();
            out.rowX = row.x();
        }
        break;
    }
    return out;
}
