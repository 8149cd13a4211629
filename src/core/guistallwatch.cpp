#include "core/guistallwatch.h"

#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "platform/threadname.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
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
    // The thread that starts the watch is the one watched, and it works now.
    m_busy.store(true, std::memory_order_seq_cst);
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        m_waitsConnection = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
            &GuiStallWatch::onLoopWaits, Qt::DirectConnection);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    m_thread = std::thread([this] { run(); });
}

void GuiStallWatch::stop()
{
    if (!m_thread.joinable())
        return;
    disconnect(m_waitsConnection);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_busyOrStop.notify_all();
    m_stop.notify_all();
    m_thread.join();
}

int GuiStallWatch::pingCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_pings;
}

int GuiStallWatch::tickCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_ticks;
}

bool GuiStallWatch::eventFilter(QObject *, QEvent *)
{
    onLoopBusy();
    return false;
}

void GuiStallWatch::onLoopBusy()
{
    // Every event of the GUI thread comes here: only the turn from waiting to working costs more
    // than a load.
    if (m_busy.load(std::memory_order_relaxed) || m_busy.exchange(true, std::memory_order_seq_cst))
        return;
    {
        // A watch thread that saw the loop waiting is in its wait once this lock is had.
        const std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_busyOrStop.notify_one();
}

void GuiStallWatch::onLoopWaits()
{
    m_busy.store(false, std::memory_order_seq_cst);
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
    platform::nameCurrentThread("stallwatch");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (!m_outstanding && !m_busy.load(std::memory_order_seq_cst)) {
            // The loop waits and no ping is out: nothing to watch until an event comes.
            if (m_options.parked)
                m_options.parked();
            m_busyOrStop.wait(
                lock, [this] { return m_stopping || m_busy.load(std::memory_order_seq_cst); });
            continue;
        }
        // The watch's own rhythm: a span here is the measure's resolution, never a wait for work.
        m_stop.wait_for(
            lock, std::chrono::milliseconds(m_options.tickMs), [this] { return m_stopping; });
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
        ++m_ticks;
        if (m_outstanding) {
            // Whatever the GUI thread named while the ping waited is what held it.
            if (const char *what = s_activity.load())
                m_seen = what;
        } else if (m_busy.load(std::memory_order_seq_cst)) {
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
