/*
 * Boils repeated write failures down to a few log lines. note() logs a new cause at once and only
 * counts its repeats, until a later call finds the interval over and flushes them as one line.
 * succeeded() flushes the rest and ends the stretch. Nothing here runs on a timer, so counted
 * repeats wait for the next call.
 */
#include "logging/writefailurereport.h"

#include "core/morvalog.h"

#include <QDateTime>

WriteFailureReport::WriteFailureReport(const char *loggerName, const char *unit)
    : m_logger(morva::logger(loggerName))
    , m_unit(unit)
{
}

void WriteFailureReport::say(log4cplus::LogLevel level, const QString &text)
{
    if (m_logger.isEnabledFor(level))
        m_logger.forcedLog(level, morva::toLogText(text), __FILE__, __LINE__);
}

bool WriteFailureReport::note(const QString &what, const QString &cause, quint64 lost)
{
    std::lock_guard<std::mutex> locker(m_lock);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_lastCause = cause;
    if (cause != m_cause) {
        // Must come before m_cause changes: the flushed line names m_cause, so the old repeats
        // would otherwise be blamed on the new cause.
        flushRepeatsLocked(what, now);
        m_cause = cause;
        m_lastSaidMs = now;
        const QString lostText = lost > 0
            ? QStringLiteral("%1 %2 lost: ").arg(lost).arg(QLatin1String(m_unit))
            : QString();
        say(log4cplus::ERROR_LOG_LEVEL,
            QStringLiteral("%1: %2%3 (repeats are counted and said once a minute)")
                .arg(what, lostText, cause));
        return true;
    }
    ++m_repeats;
    // The first failure's loss is left out, as its own line gave it: losing 5 at first, then 3
    // after 10 s and 3 after 61 s, reports 2 more failures and 6 lost.
    m_repeatLost += lost;
    if (now - m_lastSaidMs >= RepeatIntervalMs)
        flushRepeatsLocked(what, now);
    return false;
}

// The caller holds m_lock; std::mutex is not recursive, so locking here would deadlock.
void WriteFailureReport::flushRepeatsLocked(const QString &what, qint64 now)
{
    if (m_repeats > 0) {
        say(log4cplus::ERROR_LOG_LEVEL,
            QStringLiteral("%1: %2 more failures, %3 %4 lost since the last report: %5")
                .arg(what)
                .arg(m_repeats)
                .arg(m_repeatLost)
                .arg(QLatin1String(m_unit), m_cause));
    }
    m_repeats = 0;
    m_repeatLost = 0;
    m_lastSaidMs = now;
}

void WriteFailureReport::succeeded(const QString &what)
{
    std::lock_guard<std::mutex> locker(m_lock);
    if (m_cause.isEmpty())
        return;
    flushRepeatsLocked(what, QDateTime::currentMSecsSinceEpoch());
    say(log4cplus::INFO_LOG_LEVEL, QStringLiteral("%1: writes go through again").arg(what));
    // m_lastCause stays, so lastCause() still answers after the recovery.
    m_cause.clear();
}

QString WriteFailureReport::lastCause() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_lastCause;
}

void WriteFailureReport::reset()
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_cause.clear();
    m_lastCause.clear();
    m_repeats = 0;
    m_repeatLost = 0;
    m_lastSaidMs = 0;
}
