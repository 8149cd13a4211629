/*
 * Turns finished jobs into the readings that widgets draw. takeJob asks valueOf for a widget's
 * value in the job and hands it to take, which updates the reading and, for a time plot, its
 * history. m_readings runs parallel to m_dashboard.widgets, index for index, so setDashboard
 * replaces both together. m_kept holds time plots by result and unit; while an entry is marked
 * shown, the widget's reading collects the points and the entry's own reading rests. setDashboard
 * hands the history over in both directions.
 */
#include "gpu/dashboard/dashboardfeed.h"

#include "core/playedjob.h"
#include "core/unitsystem.h"

#include <cmath>

// The separator keeps the unit from running into the result's name: a result "A%" without a unit
// and a result "A" in "%" give different keys. The unit is lower-cased because valueOf compares
// units without regard to case.
QString DashboardFeed::keptKey(const DashboardWidgetDef &widget)
{
    return widget.key() + QLatin1Char('\x1f') + widget.unit.toLower();
}

void DashboardFeed::setKeptPlots(const QList<DashboardWidgetDef> &plots)
{
    // Building a fresh table drops the entries whose plot is no longer in the list, while
    // m_kept.value carries the reading of a known key over and gives an empty entry for a new one.
    QHash<QString, Kept> kept;
    for (const DashboardWidgetDef &plot : plots) {
        if (plot.kind != DashboardWidgetDef::Kind::TimePlot || plot.resultName.isEmpty())
            continue;
        const QString key = keptKey(plot);
        auto it = kept.find(key);
        if (it == kept.end()) {
            it = kept.insert(key, m_kept.value(key));
            it->plot = plot;
            it->shown = false;
        }
        // Plots with the same key get the longest span: 30 s and 120 s give 120. The span starts
        // from the first such plot of this call, so a longer one from an earlier call does not
        // linger.
        it->plot.plotSeconds = qMax(it->plot.plotSeconds, plot.plotSeconds);
    }
    m_kept = kept;
    // A plot shown now holds its own history.
    for (const DashboardWidgetDef &widget : std::as_const(m_dashboard.widgets)) {
        auto it = m_kept.find(keptKey(widget));
        if (widget.kind == DashboardWidgetDef::Kind::TimePlot && it != m_kept.end())
            it->shown = true;
    }
}

void DashboardFeed::setDashboard(const DashboardDef &dashboard)
{
    // The histories of the plots that go are kept for their next showing.
    for (int i = 0; i < m_dashboard.widgets.size(); ++i) {
        const DashboardWidgetDef &widget = m_dashboard.widgets.at(i);
        auto it = m_kept.find(keptKey(widget));
        if (widget.kind == DashboardWidgetDef::Kind::TimePlot && it != m_kept.end() && it->shown) {
            // This has to run before m_readings is replaced below, since the widget's reading
            // holds the points taken while the plot was shown.
            it->reading = m_readings.at(i);
            it->shown = false;
        }
    }
    // Readings of widgets bound to the same result as before stay; a plot takes its kept
    // history; the others start empty.
    QList<Reading> readings;
    for (const DashboardWidgetDef &widget : dashboard.widgets) {
        Reading reading;
        bool carried = false;
        // The match ignores the kind, so a readout replaced by a plot of the same result passes
        // its value on. The first match wins.
        for (int i = 0; i < m_dashboard.widgets.size() && !carried; ++i)
            if (m_dashboard.widgets.at(i).key() == widget.key()
                && m_dashboard.widgets.at(i).unit == widget.unit) {
                reading = m_readings.at(i);
                carried = true;
            }
        auto it = m_kept.find(keptKey(widget));
        if (widget.kind == DashboardWidgetDef::Kind::TimePlot && it != m_kept.end()) {
            // A reading carried over from a readout may have no points, so a longer kept history
            // takes its place; otherwise the carried history stays.
            if (!carried || reading.history.size() < it->reading.history.size())
                reading.history = it->reading.history;
            if (!carried && it->reading.seen) {
                reading.seen = true;
                reading.value = it->reading.value;
                reading.unit = it->reading.unit;
                reading.inWidgetUnit = it->reading.inWidgetUnit;
                reading.played = it->reading.played;
            }
            it->reading.history.clear();
            it->shown = true;
        }
        readings.append(reading);
    }
    m_dashboard = dashboard;
    m_readings = readings;
}

bool DashboardFeed::valueOf(const DashboardWidgetDef &widget, const CJob &job,
    const QString &jobName, double userRatio, double *value, QString *unit, bool *inWidgetUnit)
{
    // A job matches by either of its names, the one getName gives or its jobName.
    if (widget.resultName.isEmpty()
        || (jobName.compare(widget.jobName, Qt::CaseInsensitive) != 0
            && QString::fromStdString(job.jobName).compare(widget.jobName, Qt::CaseInsensitive)
                != 0))
        return false;
    // The first result of that name decides: if it is text, binary or not finite, the search ends
    // with false and the reading stays as it was.
    for (const CJobResult &result : job.results) {
        if (QString::fromStdString(result.name).compare(widget.resultName, Qt::CaseInsensitive)
            != 0)
            continue;
        if (result.format == CJobResult::FormatText || result.format == CJobResult::FormatBinary)
            return false;
        *value = result.toDouble();
        if (!std::isfinite(*value))
            return false;
        *unit = QString::fromStdString(result.unit);
        *inWidgetUnit = true;
        // The conversion uses the result's own stoichRatio when it is above 0, else the user's. If
        // the units differ only in case, the widget's spelling is taken: a job reporting "v" for a
        // widget in "V" leaves the unit steady, so take does not clear the history over it. An
        // unknown conversion leaves value and unit as they came.
        if (!widget.unit.isEmpty() && unit->compare(widget.unit, Qt::CaseInsensitive) != 0) {
            const UnitSystem::Linear linear = UnitSystem::between(
                *unit, widget.unit, result.stoichRatio > 0.0 ? result.stoichRatio : userRatio);
            *inWidgetUnit = linear.known;
            if (linear.known) {
                *value = linear.apply(*value);
                *unit = widget.unit;
            }
        } else if (!widget.unit.isEmpty()) {
            *unit = widget.unit;
        }
        return true;
    }
    return false;
}

bool DashboardFeed::take(const DashboardWidgetDef &widget, Reading &reading, qint64 at,
    double value, const QString &unit, bool inWidgetUnit, bool played)
{
    bool changed = !reading.seen || reading.value != value || reading.unit != unit
        || reading.played != played;
    // Points in two units, or played and live ones, cannot share one line, so the old points go
    // before the new value is added.
    if (reading.unit != unit || reading.played != played)
        reading.history.clear();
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
        // At 100000 ms with plotSeconds 30, oldest is 70000: a point at 69999 goes, one at 70000
        // stays. The loop stops before the last point, so the value just added survives.
        const double oldest = double(at) - widget.plotSeconds * 1000.0;
        qsizetype drop = 0;
        while (drop < reading.history.size() - 1 && reading.history.at(drop).x() < oldest)
            ++drop;
        // With 4097 points inside the span, one more than MaxPoints, the oldest goes too. With
        // fewer than MaxPoints the difference is negative and the loop's count stands.
        drop = qMax(drop, reading.history.size() - MaxPoints);
        if (drop > 0)
            reading.history.remove(0, drop);
        // A plot gains a point even when the value repeats, so it has to be drawn again.
        changed = true;
    }
    return changed;
}

// take notices only time that runs backwards. A new time base slightly ahead of the old one would
// otherwise leave old points inside the span beside the new ones.
void DashboardFeed::startOver()
{
    for (Reading &reading : m_readings)
        reading.history.clear();
    for (Kept &kept : m_kept)
        kept.reading.history.clear();
}

bool DashboardFeed::takeJob(const CJob &job, qint64 nowMs)
{
    const QString jobName = job.getName();
    const qint64 at = job.lastExecTime > 0 ? job.lastExecTime : nowMs;
    const double userRatio = UnitSystem::current().stoichRatio;
    const bool played = PlayedJob::isPlayed(job);
    bool changed = false;
    double value = 0.0;
    QString unit;
    bool inWidgetUnit = true;
    for (int i = 0; i < m_dashboard.widgets.size(); ++i) {
        const DashboardWidgetDef &widget = m_dashboard.widgets.at(i);
        // take has to stand before changed: the other way round, the first change would
        // short-circuit the "or" and the later widgets would miss their values.
        if (valueOf(widget, job, jobName, userRatio, &value, &unit, &inWidgetUnit))
            changed = take(widget, m_readings[i], at, value, unit, inWidgetUnit, played) || changed;
    }
    // Kept plots collect points while hidden, but do not count as a change, since nothing on show
    // differs.
    for (Kept &kept : m_kept) {
        if (!kept.shown
            && valueOf(kept.plot, job, jobName, userRatio, &value, &unit, &inWidgetUnit))
            take(kept.plot, kept.reading, at, value, unit, inWidgetUnit, played);
    }
    return changed;
}
