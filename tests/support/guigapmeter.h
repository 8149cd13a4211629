#pragma once
// The GUI thread's longest wait between two timeouts of a 5 ms timer while it runs: a test that
// hands work to another thread shows with it that the thread it runs on kept serving its events.
// Header-only; made and read on the GUI thread.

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
            m_longest = std::max(m_longest, m_since.restart());
            ++m_ticks;
        });
        m_since.start();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    int m_ticks = 0;
};
