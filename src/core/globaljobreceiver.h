#pragma once
// The process-wide shape of every job being received, one CJob per job name (virtual name when
// set): its ECU, names and results with units and formats, refreshed only when the shape changes.
// Any thread may call it; jobsChanged is emitted on the calling thread after the lock is released,
// so a directly connected receiver may call back into it.

#include "core/cjob.h"
#include "core/perftimer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class GlobalJobReceiver : public QObject
{
    Q_OBJECT

public:
    static GlobalJobReceiver *instance();
    // The main window deletes the registry at shutdown; instance() then builds a new one.
    ~GlobalJobReceiver() override;

    // Stores job under job.getName(), replacing what was there, then emits jobsChanged.
    void addJob(const CJob &job);
    // Removes the entry under job.getName() if any, then emits jobsChanged in either case.
    void removeJob(const CJob &job);
    // A copy of the stored job, or a default CJob (empty names) when absent.
    CJob getJob(const QString &name) const;
    QList<CJob> getJobs() const;

signals:
    void jobsChanged();

public slots:
    void onJobFinished(JobPtr job, int status);

private:
    GlobalJobReceiver();

    QHash<QString, CJob> m_jobs;
    PerfTimer m_perfTimer;
};
