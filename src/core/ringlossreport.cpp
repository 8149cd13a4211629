#include "core/ringlossreport.h"

#include "core/morvalog.h"

#include <QDateTime>

RingLossReport::RingLossReport(const char *loggerName, const QString &reader, const QString &unit)
    : m_logger(morva::logger(loggerName))
    , m_reader(reader)
    , m_unit(unit)
{
}

RingLossReport::~RingLossReport()
{
    if (m_unsaid > 0)
        say(m_unsaid);
}

void RingLossReport::noteLoss(quint64 count)
{
    m_lost.fetch_add(count, std::memory_order_relaxed);
    m_unsaid += count;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_lastSaidMs != 0 && now - m_lastSaidMs < RepeatIntervalMs)
        return;
    m_lastSaidMs = now;
    say(m_unsaid);
    m_unsaid = 0;
}

void RingLossReport::say(quint64 count)
{
    if (!m_logger.isEnabledFor(log4cplus::WARN_LOG_LEVEL))
        return;
    const QString text
        = QStringLiteral("%1 lost %2 %3: it fell more than a lap behind the result ring (%4 lost "
                         "since start; further losses are said once a minute)")
              .arg(m_reader)
              .arg(count)
              .arg(m_unit)
              .arg(m_lost.load(std::memory_order_relaxed));
    m_logger.forcedLog(log4cplus::WARN_LOG_LEVEL, morva::toLogText(text), __FILE__, __LINE__);
}
