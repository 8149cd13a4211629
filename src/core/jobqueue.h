#pragma once
// The process-wide set of jobs that the runner thread runs in rotation, keyed by job name and ECU.
// Any thread may call it; statusChanged is emitted on the calling thread after the lock is released,
// so directly connected receivers may call back into the queue.

#include "core/cjob.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <list>
#include <utility>

class JobQueueManager;

class JobQueue : public QObject
{
    Q_OBJECT

public:
    enum Event {
        JobRemoved = 0,
        JobAdded = 1,
    };
    Q_ENUM(Event)

    static JobQueue *instance();
    static void destroy();

    // The job's name (virtual name when set), ".", the ECU name; the argument is not part of it.
    static QString getKey(const CJob &job);

    // Clears the caller's results in every case; false when the key is queued already.
    bool addJob(CJob &job);
    void removeJob(const CJob &job);

    // The key after the one handed out last, wrapping to the first; empty when the queue is empty.
    QString getNextJob();
    // The same turn as getNextJob, with that job copied into `into` under the same lock, so no
    // removal can come between the turn and the copy; false (into untouched) when the queue is
    // empty.
    bool copyNextJob(CJob &into);
    // A copy of the stored job, or a default job (empty names) when the key is absent.
    CJob getJob(const QString &key) const;
    QList<CJob> getJobs() const;
    int count() const;
    // Whether the job's key is queued; when it is and stored is given, a copy of the queued job.
    bool contains(const CJob &job, CJob *stored = nullptr) const;

signals:
    void statusChanged(JobQueue::Event event, CJob job);

private:
    explicit JobQueue(QObject *parent = nullptr);
    ~JobQueue() override;

    // The manager inserts under its own lock and announces the job after releasing it.
    friend class JobQueueManager;
    bool insertJob(CJob &job);

    using Entry = std::pair<QString, CJob>;
    using Entries = std::list<Entry>;

    // Moves the turn on and returns the entry now current, or the end when the queue is empty.
    // The caller holds m_mutex.
    Entries::iterator nextTurnLocked();

    // The list keeps insertion order for the rotation; the index finds an entry by key.
    Entries m_jobs;
    QHash<QString, Entries::iterator> m_index;
    // The entry handed out last. When it is removed, m_haveCurrent turns false and m_currentKey
    // keeps its key for the next turn.
    Entries::iterator m_current;
    bool m_haveCurrent = false;
    QString m_currentKey;
    mutable QMutex m_mutex;
};
