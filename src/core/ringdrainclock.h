#pragma once
// Paces one reader's drain of the result ring: while the ring gives the reader jobs it drains every
// interval, and once a drain found nothing it sleeps until the next publication wakes it, so that
// a reader of a quiet ring costs no wake-ups and a publication still reaches it at once. A reader
// of both lanes (RingReader) sleeps only when neither gives it anything, and either wakes it. The drain
// itself, and what it does with the jobs and the losses it reads, stay the reader's. Lives on the
// reader's thread (a child of the reader, made there or moved there with it); every call but the
// wake is made on that thread. It is destroyed stopped, or after its cursor was retired (retiring
// takes the wake away as stopping does): it never touches a cursor that may have been handed on.

#include "core/jobresultring.h"
#include "core/ringreader.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <vector>

class RingDrainClock : public QObject
{
    Q_OBJECT

public:
    // drain reads what there is (all of it, or a bounded batch); whether it read anything the
    // clock sees from the cursor.
    explicit RingDrainClock(std::function<void()> drain, QObject *parent = nullptr);
    ~RingDrainClock() override;

    // Drains cursor of ring every intervalMs from now on, asleep while the ring is quiet.
    void start(JobResultRing &ring, JobResultRing::Cursor *cursor, int intervalMs);
    // The same over the cursors reader holds now (start again after it changed them).
    void start(const RingReader &reader, int intervalMs);
    // Neither ticks nor wakes afterwards; the cursor stays the caller's to retire.
    void stop();
    void setInterval(int intervalMs);
    int interval() const { return m_timer.interval(); }
    void setTimerType(Qt::TimerType type) { m_timer.setTimerType(type); }
    // Started and not stopped, asleep or not.
    bool isActive() const { return !m_cursors.empty(); }
    // Ticking: the ring gave jobs lately, or a publication is still being written.
    bool isTicking() const { return m_timer.isActive(); }
    // Wakes by a publication since construction; any thread.
    quint64 wakeCount() const { return m_wakes.load(std::memory_order_relaxed); }

private:
    void start(std::vector<RingReader::Cursor> cursors, int intervalMs);
    void tick();
    void woken();
    quint64 position() const;

    const std::function<void()> m_drain;
    QTimer m_timer;
    std::vector<RingReader::Cursor> m_cursors;
    std::atomic<quint64> m_wakes{0};
};
