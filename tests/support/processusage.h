#pragma once
// What this test process uses: its CPU time (all threads) and its resident memory, for bound checks
// of a fault that spins a thread or lets a buffer grow. Sanitizer builds run the same code several
// times slower and keep freed memory in quarantine, so their bounds are wider or their checks
// skipped (sanitizedBuild). Header-only, Linux.

#include "sanitizers.h"
#include "waitbound.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTest>

#include <ctime>
#include <limits>
#include <unistd.h>

namespace processusage {

#if defined(MORVA_TSAN) || defined(MORVA_ASAN)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

// CPU seconds used by every thread of the process so far.
inline double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// How long the calling thread has waited, runnable, for a processor, in ms (0 where the kernel
// does not say): on a machine busier than its processors this is where a thread's time goes while
// nothing of this process holds it. A test that bounds a thread's gap in wall time leaves it out.
inline qint64 runQueueWaitMs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(1).toLongLong() / 1000000;
}

// Resident memory now, in bytes (0 when it cannot be read).
inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * qint64(::sysconf(_SC_PAGESIZE)) : 0;
}

// The most CPU time a source may cost the process in the second after its port went away: a
// spinning thread would take the whole second.
constexpr double LossCpuLimit = sanitizedBuild ? 0.3 : 0.1;

// Does act (an unplugging, say), waits until noticed() (the source has said the loss; bounded only
// against a hang), then runs the event loop for a second; returns the CPU seconds the process used
// in that second, and says them in the test's output. A loss never noticed gives infinity.
template <typename Act, typename Noticed>
double cpuSecondsInTheSecondAfter(Act act, Noticed noticed)
{
    act();
    if (!QTest::qWaitFor(noticed, morvatest::waitBound(30000))) {
        qWarning("the loss was not noticed");
        return std::numeric_limits<double>::infinity();
    }
    const double before = cpuSeconds();
    // literal wait: the span whose processor time is measured
    QTest::qWait(1000);
    const double used = cpuSeconds() - before;
    qInfo("CPU time of the process in the second after the loss: %.3f s", used);
    return used;
}

} // namespace processusage
