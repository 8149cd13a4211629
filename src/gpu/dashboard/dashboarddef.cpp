#include "gpu/dashboard/dashboarddef.h"

#include "core/unitscale.h"

#include <QSize>
#include <QtMath>

#include <cmath>

namespace {

bool isNumeric(const CJobResult &result)
{
    switch (result.format) {
    case CJobResult::FormatChar:
    case CJobResult::FormatByte:
    case CJobResult::FormatInteger:
    case CJobResult::FormatWord:
    case CJobResult::FormatLong:
    case CJobResult::FormatDword:
    case CJobResult::FormatReal:
        return true;
    default:
        return false;
    }
}

// A range for a unit the table does not know: from 0 (or a negative value's mirror) to the next
// power of ten's step above the value seen.
void rangeFromValue(DashboardWidgetDef &widget, double value)
{
    const double size = std::isfinite(value) ? std::abs(value) : 0.0;
    double top = 1.0;
    if (size > 0.0) {
        const double step = std::pow(10.0, std::floor(std::log10(size)));
        top = std::ceil(size * 1.5 / step) * step;
    }
    widget.minimum = value < 0.0 ? -top : 0.0;
    widget.maximum = top;
    widget.decimals = size >= 100.0 ? 0 : (size >= 1.0 ? 1 : 2);
}

} // namespace

QRect DashboardDef::freePlace(QSize size) const
{
    const QSize fitted(qBound(1, size.width(), columns), qBound(1, size.height(), rows));
    for (int y = 0; y + fitted.height() <= rows; ++y)
        for (int x = 0; x + fitted.width() <= columns; ++x) {
            const QRect place(QPoint(x, y), fitted);
            bool free = true;
            for (const DashboardWidgetDef &widget : widgets)
                free = free && !widget.cell.intersects(place);
            if (free)
                return place;
        }
    return QRect(QPoint(0, 0), fitted);
}

QRect DashboardDef::clampedCell(const QRect &cell) const
{
    const int w = qBound(1, cell.width(), columns);
    const int h = qBound(1, cell.height(), rows);
    return QRect(qBound(0, cell.x(), columns - w), qBound(0, cell.y(), rows - h), w, h);
}

DashboardDef DashboardDef::fromJobs(const QString &name, const QList<CJob> &jobs)
{
    DashboardDef dashboard;
    dashboard.name = name;
    // Nine places of four by three cells; the kinds in the order a tuner reads them.
    const int across = 3;
    const QSize size(dashboard.columns / across, dashboard.rows / 3);
    const int places = across * 3;
    for (const CJob &job : jobs) {
        for (const CJobResult &result : job.results) {
            if (dashboard.widgets.size() >= places)
                return dashboard;
            if (!isNumeric(result))
                continue;
            const int i = int(dashboard.widgets.size());
            DashboardWidgetDef widget;
            widget.kind = i < across ? DashboardWidgetDef::Kind::RoundGauge
                : i < 2 * across     ? DashboardWidgetDef::Kind::BarGauge
                                     : DashboardWidgetDef::Kind::Readout;
            widget.cell = QRect(QPoint((i % across) * size.width(), (i / across) * size.height()),
                size);
            widget.jobName = job.getName();
            widget.resultName = QString::fromStdString(result.name);
            widget.unit = QString::fromStdString(result.unit);
            const UnitScale scale = UnitScale::of(widget.unit);
            if (scale.known) {
                widget.minimum = scale.minimum;
                widget.maximum = scale.maximum;
                widget.decimals = scale.decimals;
            } else {
                rangeFromValue(widget, result.toDouble());
            }
            dashboard.widgets.append(widget);
        }
    }
    return dashboard;
}
