#include "core/ringdrainclock.h"

#include "core/tsanannotations.h"

#include <QThread>

RingDrainClock::RingDrainClock(std::function<void()> drain, QObject *parent)
    : QObject(parent)
    , m_drain(std::move(drain))
    , m_timer(this)
{
    connect(&m_timer, &QTimer::timeout, this, &RingDrainClock::tick);
}

RingDrainClock::~RingDrainClock() = default;

void RingDrainClock::start(JobResultRing &ring, JobResultRing::Cursor *cursor, int intervalMs)
{
    stop();
    if (!cursor)
        return;
    m_ring = &ring;
    m_cursor = cursor;
    m_timer.setInterval(intervalMs);
    // Wakes come from the publishers' threads, as posted calls to this one.
    morva::tsan::acquireQueuedCalls(this);
    ring.setWake(cursor, [this] {
        m_wakes.fetch_add(1, std::memory_order_relaxed);
        morva::tsan::postCall(this, [this] { woken(); });
    });
    m_timer.start();
}

void RingDrainClock::stop()
{
    m_timer.stop();
    if (m_cursor)
        m_ring->setWake(m_cursor, nullptr);
    m_cursor = nullptr;
    m_ring = nullptr;
}

void RingDrainClock::setInterval(int intervalMs)
{
    m_timer.setInterval(intervalMs);
}

void RingDrainClock::tick()
{
    if (!m_cursor)
        return;
    const quint64 before = m_ring->nextIndex(m_cursor);
    m_drain();
    // A stop from inside the drain ends it here.
    if (!m_cursor)
        return;
    const bool read = m_ring->nextIndex(m_cursor) != before;
    if (!read && m_ring->sleep(m_cursor)) {
        m_timer.stop();
        return;
    }
    if (!m_timer.isActive())
        m_timer.start();
}

void RingDrainClock::woken()
{
    // A wake posted before a stop, or one that finds the clock ticking, changes nothing.
    if (m_cursor && !m_timer.isActive())
        tick();
}
