#include "gpu/dashboard/dashboardfeed.h"

#include "core/playedjob.h"
#include "core/unitsystem.h"

#include <cmath>

void DashboardFeed::setDashboard(const DashboardDef &dashboard)
{
    // Readings of widgets bound to the same result as before stay; the others start empty.
    QList<Reading> readings;
    for (const DashboardWidgetDef &widget : dashboard.widgets) {
        Reading reading;
        for (int i = 0; i < m_dashboard.widgets.size(); ++i)
            if (m_dashboard.widgets.at(i).key() == widget.key()
                && m_dashboard.widgets.at(i).unit == widget.unit) {
                reading = m_readings.at(i);
                break;
            }
        readings.append(reading);
    }
    m_dashboard = dashboard;
    m_readings = readings;
}

void DashboardFeed::startOver()
{
    for (Reading &reading : m_readings)
        reading.history.clear();
}

bool DashboardFeed::takeJob(const CJob &job, qint64 nowMs)
{
    const QString jobName = job.getName();
    const qint64 at = job.lastExecTime > 0 ? job.lastExecTime : nowMs;
    const double stoich = UnitSystem::current().stoichRatio;
    const bool played = PlayedJob::isPlayed(job);
    bool changed = false;
    for (int i = 0; i < m_dashboard.widgets.size(); ++i) {
        const DashboardWidgetDef &widget = m_dashboard.widgets.at(i);
        if (widget.resultName.isEmpty()
            || (jobName.compare(widget.jobName, Qt::CaseInsensitive) != 0
                && QString::fromStdString(job.jobName).compare(widget.jobName, Qt::CaseInsensitive)
                    != 0))
            continue;
        for (const CJobResult &result : job.results) {
            if (QString::fromStdString(result.name).compare(widget.resultName, Qt::CaseInsensitive)
                != 0)
                continue;
            if (result.format == CJobResult::FormatText || result.format == CJobResult::FormatBinary)
                break;
            double value = result.toDouble();
            if (!std::isfinite(value))
                break;
            QString unit = QString::fromStdString(result.unit);
            bool inWidgetUnit = true;
            if (!widget.unit.isEmpty() && unit.compare(widget.unit, Qt::CaseInsensitive) != 0) {
                const UnitSystem::Linear linear = UnitSystem::between(unit, widget.unit, stoich);
                inWidgetUnit = linear.known;
                if (linear.known) {
                    value = linear.apply(value);
                    unit = widget.unit;
                }
            } else if (!widget.unit.isEmpty()) {
                unit = widget.unit;
            }
            Reading &reading = m_readings[i];
            if (!reading.seen || reading.value != value || reading.unit != unit)
                changed = true;
            if (reading.unit != unit || reading.played != played)
                reading.history.clear();
            if (reading.played != played)
                changed = true;
            reading.played = played;
            reading.seen = true;
            reading.value = value;
            reading.unit = unit;
            reading.inWidgetUnit = inWidgetUnit;
            if (widget.kind == DashboardWidgetDef::Kind::TimePlot) {
                // A log played again starts before the last point: the plot starts over.
                if (!reading.history.isEmpty() && at < qint64(reading.history.last().x()))
                    reading.history.clear();
                reading.history.append(QPointF(double(at), value));
                const double oldest = double(at) - widget.plotSeconds * 1000.0;
                qsizetype drop = 0;
                while (drop < reading.history.size() - 1 && reading.history.at(drop).x() < oldest)
                    ++drop;
                drop = qMax(drop, reading.history.size() - MaxPoints);
                if (drop > 0)
                    reading.history.remove(0, drop);
                changed = true;
            }
            break;
        }
    }
    return changed;
}
