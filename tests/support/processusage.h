#pragma once
// What this test process uses: its CPU time (all threads) and its resident memory, for bound checks
// of a fault that spins a thread or lets a buffer grow. Sanitizer builds run the same code several
// times slower and keep freed memory in quarantine, so their bounds are wider or their checks
// skipped (sanitizedBuild). Header-only, Linux.

#include <QFile>
#include <QList>

#include <ctime>
#include <unistd.h>

namespace processusage {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif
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

// Resident memory now, in bytes (0 when it cannot be read).
inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * qint64(::sysconf(_SC_PAGESIZE)) : 0;
}

} // namespace processusage
