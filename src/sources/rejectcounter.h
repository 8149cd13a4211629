#pragma once
// Counts what a source received that does not have the form its device sends (a garbled line, a
// frame with stray bytes, noise on the line) and says so in the program log at most once per
// interval, with the count since the last line and the last rejected bytes, so that a noisy line
// costs a log line a second rather than one per reject. Used on the thread that parses; the total
// may be read from any thread.

#include <QByteArray>
#include <QString>

#include <log4cplus/logger.h>

#include <atomic>

class RejectCounter
{
public:
    static constexpr qint64 DefaultIntervalMs = 1000;

    // what names the rejected unit as the log line counts it, for example "line(s) without a
    // reading".
    RejectCounter(const char *loggerName, const char *what, qint64 intervalMs = DefaultIntervalMs);

    // Counts one reject of source; the first one and then at most one per interval are logged.
    void note(const QString &source, const QByteArray &sample);
    quint64 total() const { return m_total.load(std::memory_order_relaxed); }

private:
    log4cplus::Logger m_logger;
    const char *m_what;
    qint64 m_intervalMs;
    std::atomic<quint64> m_total{0};
    quint64 m_sinceLog = 0;
    qint64 m_lastLogMs = 0;
};
