#pragma once
// Says the failures of one writer of the user's data (the CSV log, the session database): the first
// failure of each cause at once as an ERROR naming the cause, then the items its repeats lost, as
// one ERROR line a minute with their count, so that a full disk costs a line a minute rather than
// one per line or batch. Any thread (a failure is rare enough for a lock).

#include <QString>

#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <mutex>

class WriteFailureReport
{
public:
    static constexpr qint64 RepeatIntervalMs = 60 * 1000;

    // unit names the lost items in the lines, for example "lines" or "executions".
    WriteFailureReport(const char *loggerName, const char *unit);

    // A failure of what (for example "cannot write log file x.csv") for cause, which lost lost
    // items. True when it is the first of its cause since the last success, which is said now.
    bool note(const QString &what, const QString &cause, quint64 lost);
    // A write went through: the next failure is said at once again, and the repeats not yet said
    // are said now.
    void succeeded(const QString &what);
    // The cause of the last failure; empty when there was none since the last reset.
    QString lastCause() const;
    void reset();

private:
    void flushRepeatsLocked(const QString &what, qint64 now);
    void say(log4cplus::LogLevel level, const QString &text);

    log4cplus::Logger m_logger;
    const char *m_unit;
    mutable std::mutex m_lock;
    QString m_cause; // of the failing stretch; empty while writes go through
    QString m_lastCause;
    quint64 m_repeats = 0; // failures since the last line said
    quint64 m_repeatLost = 0; // items they lost
    qint64 m_lastSaidMs = 0;
};
