#pragma once
// Measures one hot path: writes a "[timing]" summary to the logger "perf" once per report
// interval and feeds an embedded timing metric for the statistics window. Feed it from any thread.

#include "core/timingmetric.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>

class PerfTimer
{
public:
    // Times the enclosing block and records the duration into a PerfTimer on destruction.
    class Scope
    {
    public:
        explicit Scope(PerfTimer &timer)
            : m_timer(timer)
        {
            m_elapsed.start();
        }
        ~Scope() { m_timer.record(m_elapsed.nsecsElapsed()); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        PerfTimer &m_timer;
        QElapsedTimer m_elapsed;
    };

    PerfTimer(const QString &name, int reportIntervalMs);
    PerfTimer(const PerfTimer &) = delete;
    PerfTimer &operator=(const PerfTimer &) = delete;

    void record(qint64 nanoseconds);

    QString name() const { return m_name; }
    const morva::TimingMetric &metric() const { return m_metric; }

private:
    // Caller holds m_mutex.
    void maybeReport();

    const QString m_name;
    const int m_reportIntervalMs;
    qint64 m_totalNs = 0;
    quint64 m_calls = 0;
    qint64 m_lastReport = 0;
    QMutex m_mutex;
    morva::TimingMetric m_metric;
};
