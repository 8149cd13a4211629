#pragma once
// Counts and says what one reader of the result ring lost by falling more than a lap behind: the
// first loss as a WARN line at once, naming the reader and what it lost ("the day database lost
// 120 runs"), the losses after it summed into one line a minute at most. The reader notes what each
// read hands it; the count is read on any thread.

#include <QString>
#include <QtGlobal>

#include <log4cplus/logger.h>

#include <atomic>

class RingLossReport
{
public:
    static constexpr qint64 RepeatIntervalMs = 60 * 1000;

    // loggerName: the reader's logger; reader and unit name the store and its items in the lines
    // ("the day database", "runs").
    RingLossReport(const char *loggerName, const QString &reader, const QString &unit);
    // Says what is counted and not yet said.
    ~RingLossReport();
    RingLossReport(const RingLossReport &) = delete;
    RingLossReport &operator=(const RingLossReport &) = delete;

    // The reader's read handed it count skipped publications (0 does nothing). The reader's thread.
    void note(quint64 count)
    {
        if (count > 0)
            noteLoss(count);
    }
    // Publications lost since construction. Any thread.
    quint64 lost() const { return m_lost.load(std::memory_order_relaxed); }

private:
    void noteLoss(quint64 count);
    void say(quint64 count);

    log4cplus::Logger m_logger;
    const QString m_reader;
    const QString m_unit;
    std::atomic<quint64> m_lost{0};
    quint64 m_unsaid = 0;
    qint64 m_lastSaidMs = 0;
};
