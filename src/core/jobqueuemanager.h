#pragma once
// Starts and stops queue jobs for requestors (scripts, the WebSocket server) that name a job by ECU
// and job name; it remembers what it started so it never stops a job that a window queued.
// Any thread may call it; no signal, its own or the queue's, is emitted while its mutex is held.

#include "core/cjob.h"
#include "core/jobstartparams.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

class JobQueueManager : public QObject
{
    Q_OBJECT

public:
    static JobQueueManager *instance();

    explicit JobQueueManager(QObject *parent = nullptr);
    ~JobQueueManager() override;

    // On failure sets *error (when given) and returns false; on success *error is left alone.
    bool startJob(const JobStartParams &params, QString *error = nullptr);
    // jobName is the name the job is listed under: its virtual name when it was started with one.
    bool stopJob(const QString &ecuName, const QString &jobName, QString *error = nullptr);
    QList<CJob> getManagedJobs() const;

signals:
    void jobStarted(const QString &ecuName, const QString &jobName);
    void jobStopped(const QString &ecuName, const QString &jobName);

private:
    // Keys in the order the jobs were started, so listings are stable.
    QStringList m_order;
    QHash<QString, CJob> m_jobs;
    mutable QMutex m_mutex;
};
