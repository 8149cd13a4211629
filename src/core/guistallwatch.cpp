#include "core/guistallwatch.h"

#include "core/morvalog.h"
#include "core/tsanannotations.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <atomic>
#include <chrono>

namespace {

const char *const StallLog = "stallwatch";

std::atomic<const char *> s_activity{nullptr};

} // namespace

GuiStallWatch::Activity::Activity(const char *what)
    : m_previous(s_activity.exchange(what))
{
}

GuiStallWatch::Activity::~Activity()
{
    s_activity.store(m_previous);
}

GuiStallWatch::GuiStallWatch(QObject *parent)
    : GuiStallWatch(Options(), parent)
{
}

GuiStallWatch::GuiStallWatch(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    morva::tsan::acquireQueuedCalls(this);
}

GuiStallWatch::~GuiStallWatch()
{
    stop();
}

void GuiStallWatch::start()
{
    if (m_thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
        m_outstanding = false;
    }
    m_thread = std::thread([this] { run(); });
}

void GuiStallWatch::stop()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

qint64 GuiStallWatch::now() const
{
    if (m_options.clock)
        return m_options.clock();
    static QElapsedTimer steady = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return steady.elapsed();
}

void GuiStallWatch::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        // The watch's own rhythm: a span here is the measure's resolution, never a wait for work.
        m_wake.wait_for(lock, std::chrono::milliseconds(m_options.tickMs));
        if (m_stopping)
            break;
        lock.unlock();
        tick();
        lock.lock();
    }
}

void GuiStallWatch::tick()
{
    int pings = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_outstanding) {
            // Whatever the GUI thread named while the ping waited is what held it.
            if (const char *what = s_activity.load())
                m_seen = what;
        } else {
            m_outstanding = true;
            m_seen = nullptr;
            ++m_pings;
            const qint64 sentAt = now();
            // The ping reaches the GUI thread through Qt's event queue, which the thread
            // sanitizer cannot see into: handed over where it sees it.
            morva::tsan::postCall(this, [this, sentAt] { answer(sentAt); });
        }
        pings = m_pings;
    }
    if (m_options.afterTick)
        m_options.afterTick(pings);
}

void GuiStallWatch::answer(qint64 sentAt)
{
    const qint64 gap = now() - sentAt;
    const char *seen = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_outstanding = false;
        seen = m_seen;
        m_seen = nullptr;
    }
    if (gap <= m_options.thresholdMs)
        return;
    const QString activity = seen ? QString::fromUtf8(seen) : QString();
    MLOG_WARN(StallLog,
        QStringLiteral("GUI thread stalled for %1 ms").arg(gap)
            + (activity.isEmpty() ? QString()
                                  : QStringLiteral(" (") + activity + QLatin1Char(')')));
    emit stalled(gap, activity);
}
