#pragma once
// The process-wide broadcast ring of finished jobs: any thread publishes, every reader drains the
// jobs through a cursor of its own on its own thread. Publishing never waits for a reader.
//
// How a slot is shared without locks. Each slot holds a sequence number (publication index + 1,
// or "busy" while a publisher writes it) and the JobPtr in raw form (value and control-block
// pointers) with the status, each an atomic. The slot owns exactly one reference to its job.
//
// - A reader writes only its own cursor (one cache line per reader) and the job's reference count.
//   It loads the sequence, announces the index it copies in its cursor, loads the sequence again,
//   the raw pointers and the status, and the sequence a third time (a sequence lock): only when it
//   is still the one wanted does it add its reference. Readers never write a slot.
// - A publisher marks the slot busy, stores the new job and the sequence last. The job it replaced
//   may still be copied by a reader that announced it before the slot turned busy; the publisher
//   then gives every such reader one reference of its own to release when it ends its copy, and
//   drops the slot's reference. Announcing and the busy mark are sequentially consistent, so either
//   the publisher sees the announcement or the reader sees the busy slot.
// - Looking at the announcements would cost a publisher one cache miss per reader; it does so only
//   for a replaced job at or above a remembered bound under which no reader can copy any more (the
//   lowest next index over all cursors). With every reader within a lap that bound moves forward a
//   lap at a time, so the look happens about once a lap. The publisher never waits for a reader.
// - Publishers of the same slot one lap (8192 publications) apart take turns: the later one spins
//   until the earlier one has stored its sequence. That can only happen when a publisher stalls
//   for a whole lap; publishers never wait for readers.
//
// A reader that fell more than a lap behind finds a later sequence (or a busy slot with the head
// a lap ahead): it moves its cursor to the oldest publication still held, counts the skipped
// publications and logs a warning on the "ring" logger at most once a second. At most 65535
// cursors can exist (subscribe returns null beyond that).

#include "core/cjob.h"

#include <QMutex>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <vector>

namespace QtSharedPointer {
struct ExternalRefCountData;
}
namespace morva {
class GaugeMetric;
}

class JobResultRing
{
public:
    static constexpr quint64 SlotCount = 8192;
    static constexpr quint64 SlotMask = SlotCount - 1;

    static JobResultRing &instance();

    // Any thread. A null job is refused (logged), because every consumer dereferences the job.
    void publish(JobPtr job, int status);

    // A new cursor, positioned so that the first read yields the first job published after this
    // call. Owned by the ring and valid until the ring is destroyed. Any thread.
    quint64 *subscribe();

    // The next job for this cursor and its status; false when there is nothing new or the cursor
    // is null. Only the cursor's owner calls it.
    bool read(quint64 *cursor, JobPtr &job, int &status);

    // Publications this cursor lost by falling more than a lap behind (0 for a null cursor).
    // Read it on the cursor owner's thread.
    quint64 skipped(const quint64 *cursor) const;
    // Publications lost by all readers together since start. Any thread.
    quint64 totalSkipped() const { return m_totalSkipped.load(std::memory_order_relaxed); }
    // The index the next publication receives. Any thread.
    quint64 head() const { return m_head.load(std::memory_order_acquire); }

    // Tests and benchmarks use rings of their own; the process uses instance().
    JobResultRing();
    ~JobResultRing();
    JobResultRing(const JobResultRing &) = delete;
    JobResultRing &operator=(const JobResultRing &) = delete;

private:
    struct Slot;
    struct Cursor;
    struct RawJob
    {
        CJob *value = nullptr;
        QtSharedPointer::ExternalRefCountData *d = nullptr;
    };

    void endCopy(Cursor *cursor);
    void releaseReplaced(quint64 index, const RawJob &replaced);
    void noteOverrun(Cursor *cursor, quint64 count);

    alignas(64) std::atomic<quint64> m_head{0};
    // No reader copies a publication below this index any more; it only grows.
    alignas(64) std::atomic<quint64> m_quietBelow{0};
    std::atomic<Cursor *> m_firstCursor{nullptr};
    alignas(64) std::atomic<quint64> m_totalSkipped{0};
    std::atomic<qint64> m_lastWarnMs{0};
    std::unique_ptr<Slot[]> m_slots;
    QMutex m_cursorMutex;
    std::vector<Cursor *> m_cursors;
    std::unique_ptr<morva::GaugeMetric> m_skippedMetric;
};
