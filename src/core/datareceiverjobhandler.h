#pragma once
// What a window that consumes finished jobs implements (as a second base class) to be fed by its
// DataReceiver. The operations are called on the receiver's thread, the shared worker thread, not
// on the GUI thread: an implementation hands data on to the GUI thread before touching widgets.

#include "core/cjob.h"

#include <QString>
#include <QtGlobal>

class QObject;

class DataReceiverJobHandler
{
public:
    // Every accepted job whose status is 0.
    virtual void handleJobResult(JobPtr job) = 0;
    // Every accepted job with another status (a failed run, a source whose port will not open or
    // went away): nothing by default; a window may show it and mark the outage.
    virtual void handleJobFailure(JobPtr job, int status)
    {
        Q_UNUSED(job)
        Q_UNUSED(status)
    }
    // The receiver fell more than a ring's lap behind and lost count jobs (of any name) that ran
    // between fromMs and toMs (ms since the epoch), before the job it hands over next: nothing by
    // default; a window that writes what it receives marks the gap.
    virtual void handleJobsSkipped(quint64 count, qint64 fromMs, qint64 toMs)
    {
        Q_UNUSED(count)
        Q_UNUSED(fromMs)
        Q_UNUSED(toMs)
    }
    virtual ~DataReceiverJobHandler() = default;
    // False (the default): jobs arrive converted to the user's unit system, as windows show them.
    // True: they arrive as measured, for a handler that writes them on (a data log, which
    // converts them itself only when its own setting asks, header and numbers together).
    virtual bool takesMeasuredValues() const { return false; }
    // Before handleJobResult, when this receiver sees a job name for the first time or the number
    // of its results changed.
    virtual void onNewJob(const CJob &job) = 0;
    // Before handleJobResult, when the units of a job's results changed since the job this
    // window last saw of that name (the user's unit system changed): job is the first in the new
    // units. What a window holds in the old units is restated or dropped, and every label follows.
    // By default the window takes it as a job of a new shape.
    virtual void onUnitsChanged(const CJob &job) { onNewJob(job); }
    // The receiver follows another time base from now on (PlayedPolicy::liveBase() or a played
    // log's), before any job of it: a window that keeps series drops what the old base left in
    // them, so that live and played values never share one. Nothing by default (a window that
    // shows the last value only: its played mark follows the jobs).
    virtual void onTimeBaseChanged(const QString &timeBase) { Q_UNUSED(timeBase) }
    // True for a window that can show a played log instead of the live runs (its series start
    // over on a turn): a log player's face offers to turn only those. False by default.
    virtual bool canFollowLogs() const { return false; }
    virtual QObject *asQObject() = 0;
};
