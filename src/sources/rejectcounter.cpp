#include "sources/rejectcounter.h"

#include "core/morvalog.h"

#include <QDateTime>

namespace {
// A line of noise shows enough of itself to be recognised, not the whole block.
constexpr qsizetype SampleBytes = 64;
} // namespace

RejectCounter::RejectCounter(const char *loggerName, const char *what, qint64 intervalMs)
    : m_logger(morva::logger(loggerName))
    , m_what(what)
    , m_intervalMs(intervalMs)
{
}

void RejectCounter::note(const QString &source, const QByteArray &sample)
{
    m_total.fetch_add(1, std::memory_order_relaxed);
    ++m_sinceLog;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastLogMs < m_intervalMs || !m_logger.isEnabledFor(log4cplus::WARN_LOG_LEVEL))
        return;
    const QString shown = QString::fromLatin1(sample.left(SampleBytes).toHex())
        + (sample.size() > SampleBytes ? QStringLiteral("...") : QString());
    m_logger.forcedLog(log4cplus::WARN_LOG_LEVEL,
        morva::toLogText(QStringLiteral("%1: %2 %3 skipped, the last: '%4'")
                             .arg(source)
                             .arg(m_sinceLog)
                             .arg(QLatin1String(m_what), shown)),
        __FILE__, __LINE__);
    m_sinceLog = 0;
    m_lastLogMs = now;
}
