#include "gpu/dashboard/dashboarddef.h"

#include "core/unitscale.h"

#include <QSize>
#include <QtMath>

#include <algorithm>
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
    // The sizes up to the one asked for, the largest first (the wider of two as large).
    QList<QSize> sizes;
    for (int w = fitted.width(); w >= 1; --w)
        for (int h = fitted.height(); h >= 1; --h)
            sizes.append(QSize(w, h));
    std::stable_sort(sizes.begin(), sizes.end(), [](const QSize &a, const QSize &b) {
        return a.width() * a.height() > b.width() * b.height();
    });
    for (const QSize &tried : std::as_const(sizes))
        for (int y = 0; y + tried.height() <= rows; ++y)
            for (int x = 0; x + tried.width() <= columns; ++x) {
                const QRect place(QPoint(x, y), tried);
                if (isFree(place))
                    return place;
            }
    return QRect();
}

bool DashboardDef::isFree(const QRect &cells, int except) const
{
    for (int i = 0; i < widgets.size(); ++i)
        if (i != except && widgets.at(i).cell.intersects(cells))
            return false;
    return true;
}

QList<QPair<int, int>> DashboardDef::overlaps() const
{
    QList<QPair<int, int>> pairs;
    for (int i = 0; i < widgets.size(); ++i)
        for (int j = i + 1; j < widgets.size(); ++j)
            if (widgets.at(i).cell.intersects(widgets.at(j).cell))
                pairs.append(qMakePair(i, j));
    return pairs;
}

QRect DashboardDef::clampedCell(const QRect &cell) const
{
    const int w = qBound(1, cell.width(), columns);
    const int h = qBound(1, cell.height(), rows);
    return QRect(qBound(0, cell.x(), columns - w), qBound(0, cell.y(), rows - h), w, h);
}

DashboardDef DashboardDef::fromJobs(
    const QString &name, const QList<CJob> &jobs, const UnitSystem::Choice &choice)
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
            // The unit the user's unit system shows the result in: the range and the limits
            // are read in the unit the user reads.
            const UnitSystem::Value shown = UnitSystem::convert(result, choice);
            widget.unit = shown.unit;
            const UnitScale scale = UnitScale::of(widget.unit);
            if (scale.known) {
                widget.minimum = scale.minimum;
                widget.maximum = scale.maximum;
                widget.decimals = scale.decimals;
            } else {
                rangeFromValue(widget, shown.value);
            }
            dashboard.widgets.append(widget);
        }
    }
    return dashboard;
}
