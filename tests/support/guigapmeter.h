#pragma once
// The GUI thread's longest wait between two timeouts of a 5 ms timer while it runs, less the time
// it waited for a processor meanwhile (what the machine's load took, not this process): a test that
// hands work to another thread shows with it that the thread it runs on kept serving its events.
// Header-only; made and read on the GUI thread.

#include "processusage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

class GuiGapMeter : public QObject
{
public:
    GuiGapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 queued = processusage::runQueueWaitMs();
            m_longest = std::max(m_longest, m_since.restart() - (queued - m_queued));
            m_queued = queued;
            ++m_ticks;
        });
        m_queued = processusage::runQueueWaitMs();
        m_since.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_queued = 0;
    qint64 m_longest = 0;
    int m_ticks = 0;
};
