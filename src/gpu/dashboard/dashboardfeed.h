#pragma once
// What the widgets of one dashboard show: for each widget the latest value of its result, in the
// widget's unit where the unit system can restate it (else in the unit it came in, which is then
// shown), and for a time plot the values of its last plotSeconds. Finished jobs come in whole;
// only the results a widget is bound to are read. Histories are bounded (MaxPoints a widget, the
// oldest dropped first). GUI thread, with its window.

#include "core/cjob.h"
#include "gpu/dashboard/dashboarddef.h"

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

    // Takes the values of the job's results that widgets are bound to. The time of the values is
    // the job's end (its run time); a job without one counts as run at nowMs. True when anything
    // shown changed.
    bool takeJob(const CJob &job, qint64 nowMs);
    // The dashboard follows another time base: the time plots start over; each widget keeps its
    // value, and its played mark, until a value of the new base comes.
    void startOver();

private:
    DashboardDef m_dashboard;
    QList<Reading> m_readings;
};
