#pragma once
// What the benchmarks of windows over recorded data share: the process's peak resident memory, an
// event loop run until a condition holds, as the application's own loop runs, and a watch on the
// GUI thread's longest gap. Header-only.

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace benchprocess {

// Windows offscreen unless the caller chose a platform; before the application is made.
inline void offscreenByDefault()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// VmHWM of this process in KiB; -1 when /proc does not say.
inline long vmHwmKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Runs the event loop until done() holds or timeoutMs passed; done() as it then holds. Checked
// every millisecond (QTest::qWaitFor sleeps 10 ms between its checks, which a page-by-page
// hand-over would pay for every page).
inline bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&loop, &done]() {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// The GuiGapWatch objects alive (ChunkWatchApplication says pieces only while one is); GUI thread.
inline int &gapWatches()
{
    static int count = 0;
    return count;
}

// The GUI thread's longest gap between two ticks of a timer of its own (every TickMs) while the
// watch lives: how long the thread went without serving its event loop. Both in wall time (what a
// user sees, a busy machine's preemption included) and in the thread's own processor time within
// a gap (what our work cost it, whatever the load). Made, and read, on the GUI thread.
class GuiGapWatch
{
public:
    static constexpr int TickMs = 2;

    GuiGapWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(TickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_wall.start();
        m_lastWallNs = 0;
        m_lastCpuNs = threadCpuNs();
        m_timer.start();
        ++gapWatches();
    }
    ~GuiGapWatch() { stop(); }

    // Closes the gap still open (the one the last work of the load made), then stops ticking.
    void stop()
    {
        if (!m_timer.isActive())
            return;
        tick();
        m_timer.stop();
        --gapWatches();
    }
    double longestWallMs() const { return m_longestWallNs / 1e6; }
    double longestCpuMs() const { return m_longestCpuNs / 1e6; }
    qint64 ticks() const { return m_ticks; }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    void tick()
    {
        const qint64 wall = m_wall.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        m_longestWallNs = std::max(m_longestWallNs, wall - m_lastWallNs);
        m_longestCpuNs = std::max(m_longestCpuNs, cpu - m_lastCpuNs);
        // With MORVA_BENCH_PIECES_MS=N every gap over N ms is said too, at its time since the watch
        // began, beside the pieces that made it.
        if (m_gapThresholdNs > 0 && cpu - m_lastCpuNs > m_gapThresholdNs)
            std::fprintf(stderr, "gap %.1f ms (wall %.1f ms) ending at %.3f s\n",
                (cpu - m_lastCpuNs) / 1e6, (wall - m_lastWallNs) / 1e6, wall / 1e9);
        m_lastWallNs = wall;
        m_lastCpuNs = cpu;
        ++m_ticks;
    }

    const qint64 m_gapThresholdNs
        = qint64(qEnvironmentVariableIntValue("MORVA_BENCH_PIECES_MS")) * 1000000;
    QTimer m_timer;
    QElapsedTimer m_wall;
    qint64 m_lastWallNs = 0;
    qint64 m_lastCpuNs = 0;
    qint64 m_longestWallNs = 0;
    qint64 m_longestCpuNs = 0;
    qint64 m_ticks = 0;
};

} // namespace benchprocess
