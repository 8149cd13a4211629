#include "core/perftimer.h"

#include "core/morvalog.h"
#include "core/statsregistry.h"

#include <QMutexLocker>

#include <algorithm>

PerfTimer::PerfTimer(const QString &name, int reportIntervalMs)
    : m_name(name)
    , m_reportIntervalMs(reportIntervalMs)
    , m_lastReport(morva::StatsRegistry::now())
    , m_metric(name)
{
}

void PerfTimer::record(qint64 nanoseconds)
{
    m_metric.record(nanoseconds);
    // The log summary runs whether or not anyone watches the statistics window.
    QMutexLocker lock(&m_mutex);
    m_totalNs += nanoseconds;
    ++m_calls;
    maybeReport();
}

void PerfTimer::maybeReport()
{
    // The per-thread clock: this check runs on every record, a wall-clock query would double its cost.
    const qint64 now = morva::StatsRegistry::sampleTime();
    const qint64 elapsed = now - m_lastReport;
    if (elapsed < m_reportIntervalMs)
        return;
    if (MLOG_ENABLED("perf", log4cplus::INFO_LOG_LEVEL)) {
        const double avgUs = m_calls ? double(m_totalNs) / 1000.0 / double(m_calls) : 0.0;
        const double totalMs = double(m_totalNs) / 1e6;
        const double rate = double(m_calls) * 1000.0 / double(std::max<qint64>(elapsed, 1));
        const QString line = QString::asprintf(
            "[timing] %s: calls=%llu, avg=%.3f us, total=%.3f ms, rate=%.1f/sec",
            m_name.toUtf8().constData(), static_cast<unsigned long long>(m_calls), avgUs, totalMs,
            rate);
        MLOG_INFO("perf", line);
    }
    m_totalNs = 0;
    m_calls = 0;
    m_lastReport = now;
}
