#pragma once
// Watches a result ring from the test thread and keeps every publication it reads, so a test can
// wait for the jobs of one name (with their status) while sources publish on their own threads.
// Subscribes on construction: it sees what is published after that. Use it from one thread.

#include "core/cjob.h"
#include "core/jobresultring.h"

#include <QList>
#include <QString>

class RingProbe
{
public:
    struct Publication
    {
        JobPtr job;
        int status = 0;
    };

    explicit RingProbe(JobResultRing &ring = JobResultRing::instance());
    ~RingProbe();
    RingProbe(const RingProbe &) = delete;
    RingProbe &operator=(const RingProbe &) = delete;

    // Everything published under jobName (CJob::getName) so far, oldest first.
    QList<Publication> jobs(const QString &jobName);
    // Waits, running the event loop, until at least count publications of jobName are kept; false
    // when timeoutMs pass first.
    bool waitFor(const QString &jobName, int count = 1, int timeoutMs = 30000);
    // Keeps reading for ms (for checks that nothing more arrives) and returns jobs(jobName).
    QList<Publication> jobsAfter(const QString &jobName, int ms);
    // Forgets what was kept.
    void clear();
    // Publications the probe lost by falling more than a lap behind, as its reads said.
    quint64 lost()
    {
        drain();
        return m_lost;
    }

private:
    void drain();

    JobResultRing &m_ring;
    JobResultRing::Cursor *m_cursor = nullptr;
    QList<Publication> m_kept;
    quint64 m_lost = 0;
};
