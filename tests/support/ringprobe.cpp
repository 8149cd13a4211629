#include "ringprobe.h"
#include "waitbound.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

RingProbe::RingProbe(JobResultRing &ring)
    : m_ring(ring)
    , m_cursor(ring.subscribe())
{
}

RingProbe::~RingProbe()
{
    m_ring.retire(m_cursor);
}

void RingProbe::drain()
{
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    while (m_ring.read(m_cursor, job, status, skipped)) {
        m_lost += skipped;
        m_kept.append({job, status});
    }
}

QList<RingProbe::Publication> RingProbe::jobs(const QString &jobName)
{
    drain();
    QList<Publication> out;
    for (const Publication &p : qAsConst(m_kept))
        if (p.job->getName() == jobName)
            out.append(p);
    return out;
}

bool RingProbe::waitFor(const QString &jobName, int count, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] { return jobs(jobName).size() >= count; }, morvatest::waitBound(timeoutMs));
}

QList<RingProbe::Publication> RingProbe::jobsAfter(const QString &jobName, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // literal wait: the step between two looks within the span the caller chose
        QThread::msleep(5);
    }
    return jobs(jobName);
}

void RingProbe::clear()
{
    drain();
    m_kept.clear();
}
