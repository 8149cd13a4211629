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
    std::vector<RingReader::Cursor> cursors;
    if (cursor)
        cursors.push_back({&ring, cursor});
    start(std::move(cursors), intervalMs);
}

void RingDrainClock::start(const RingReader &reader, int intervalMs)
{
    start(reader.cursors(), intervalMs);
}

void RingDrainClock::start(std::vector<RingReader::Cursor> cursors, int intervalMs)
{
    stop();
    if (cursors.empty())
        return;
    m_cursors = std::move(cursors);
    m_timer.setInterval(intervalMs);
    // Wakes come from the publishers' threads, as posted calls to this one.
    morva::tsan::acquireQueuedCalls(this);
    for (const RingReader::Cursor &lane : m_cursors) {
        lane.ring->setWake(lane.cursor, [this] {
            m_wakes.fetch_add(1, std::memory_order_relaxed);
            morva::tsan::postCall(this, [this] { woken(); });
        });
    }
    m_timer.start();
}

void RingDrainClock::stop()
{
    m_timer.stop();
    for (const RingReader::Cursor &lane : m_cursors)
        lane.ring->setWake(lane.cursor, nullptr);
    m_cursors.clear();
}

void RingDrainClock::setInterval(int intervalMs)
{
    m_timer.setInterval(intervalMs);
}

quint64 RingDrainClock::position() const
{
    quint64 sum = 0;
    for (const RingReader::Cursor &lane : m_cursors)
        sum += lane.ring->nextIndex(lane.cursor);
    return sum;
}

void RingDrainClock::tick()
{
    if (m_cursors.empty())
        return;
    const quint64 before = position();
    m_drain();
    // A stop (or a start on other cursors) from inside the drain ends it here.
    if (m_cursors.empty())
        return;
    const bool read = position() != before;
    if (!read) {
        // Asleep only when every lane lets it sleep: one that was published to meanwhile keeps
        // the clock ticking, and those asleep already are woken as the others are.
        bool asleep = true;
        for (const RingReader::Cursor &lane : m_cursors)
            asleep = lane.ring->sleep(lane.cursor) && asleep;
        if (asleep) {
            m_timer.stop();
            return;
        }
    }
    if (!m_timer.isActive())
        m_timer.start();
}

void RingDrainClock::woken()
{
    // A wake posted before a stop, or one that finds the clock ticking, changes nothing.
    if (!m_cursors.empty() && !m_timer.isActive())
        tick();
}
