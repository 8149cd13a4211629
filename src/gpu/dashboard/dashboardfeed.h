#pragma once
// What the widgets of one dashboard show: for each widget the latest value of its result, in the
// widget's unit where the unit system can restate it (else in the unit it came in, which is then
// shown), and for a time plot the values of its last plotSeconds. Finished jobs come in whole;
// only the results a widget is bound to are read. The time plots of the dashboards not shown keep
// their histories too, so a plot shows its last plotSeconds again when its dashboard comes back.
// Histories are bounded (MaxPoints a plot, the oldest dropped first). GUI thread, with its window.

#include "core/cjob.h"
#include "gpu/dashboard/dashboarddef.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QString>

class DashboardFeed
{
public:
    static constexpr int MaxPoints = 4096;

    struct Reading
    {
        bool seen = false;
        double value = 0.0;
        QString unit; // the unit of value
        // The value is in the unit the widget's range and limits are in (or the widget names
        // none): only then do its zones apply.
        bool inWidgetUnit = true;
        QList<QPointF> history; // (ms since the epoch, value), oldest first
        // The value was played from a log (PlayedJob): the widget carries the played mark. A
        // time plot never holds played and live values together: the history starts over.
        bool played = false;
    };

    void setDashboard(const DashboardDef &dashboard);
    const DashboardDef &dashboard() const { return m_dashboard; }
    const Reading &reading(int index) const { return m_readings.at(index); }
    int count() const { return int(m_readings.size()); }
    // The time plots of every dashboard, shown or not: their histories are kept from every job.
    // A plot of the same result and unit on two dashboards shares one history (the longer span).
    void setKeptPlots(const QList<DashboardWidgetDef> &plots);
    // The histories kept for plots not shown now.
    int keptCount() const { return int(m_kept.size()); }

    // Takes the values of the job's results that widgets are bound to. The time of the values is
    // the job's end (its run time); a job without one counts as run at nowMs. True when anything
    // shown changed.
    bool takeJob(const CJob &job, qint64 nowMs);
    // The dashboard follows another time base: the time plots start over (the kept ones too);
    // each widget keeps its value, and its played mark, until a value of the new base comes.
    void startOver();

private:
    // A plot's history while its dashboard is not shown.
    struct Kept
    {
        DashboardWidgetDef plot;
        bool shown = false; // a widget shown now holds the history
        Reading reading;
    };
    static QString keptKey(const DashboardWidgetDef &widget);
    // The widget's value in the job, in its unit where it can be restated; false when the job
    // holds none.
    static bool valueOf(const DashboardWidgetDef &widget, const CJob &job, const QString &jobName,
        double userRatio, double *value, QString *unit, bool *inWidgetUnit);
    // Takes a value into a reading; true when what it shows changed.
    static bool take(const DashboardWidgetDef &widget, Reading &reading, qint64 at, double value,
        const QString &unit, bool inWidgetUnit, bool played);

    DashboardDef m_dashboard;
    QList<Reading> m_readings;
    QHash<QString, Kept> m_kept;
};
