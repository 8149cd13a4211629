#include "plots/trackerreadout.h"

#include "core/utf8.h"
#include "plots/customqwtcurve.h"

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

QString TrackerReadout::text(const QList<const CustomQwtCurve *> &curves, double x)
{
    QStringList entries;
    entries.reserve(curves.size());
    QLineF segment;
    for (const CustomQwtCurve *curve : curves) {
        if (!curve->isVisible() || !segmentAt(*curve->data(), x, &segment))
            continue;
        entries << QStringLiteral(
                       "<span style=font-weight:bold;color:%1;font-size:16px;font-family:Courier "
                       "New>%2")
                       .arg(curve->color().name(), QString::number(valueOn(segment, x), 'g', 6))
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
        QLineF segment;
        if (segmentAt(*curve->data(), x, &segment)) {
            out.found = true;
            out.resultName = morva::fromUtf8(curve->resultPair().resultName);
            out.valueText = QString::number(valueOn(segment, x), 'f', 3);
            out.unit = curve->unit();
        }
        break;
    }
    return out;
}
