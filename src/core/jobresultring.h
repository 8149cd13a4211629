#pragma once
// The process-wide broadcast ring of finished jobs: any thread publishes, every reader drains the
// jobs through a cursor of its own on its own thread. Publishing never waits for a reader.
//
// How a slot is shared without locks. A publication is a JobBox: the job and its status, written
// once before the box is published and never again, and an atomic count of the box's owners. A
// slot holds a sequence number (publication index + 1, marked "busy" while a publisher writes it)
// and a pointer to its box; the slot is one owner of the box.
//
// - A reader writes only its own cursor (one cache line per reader). It loads the sequence,
//   announces the index it copies in its cursor, loads the sequence again, the box pointer, and
//   the sequence a third time (a sequence lock): only when it is still the one wanted does it copy
//   the box's job (an ordinary JobPtr copy). Readers never write a slot or, as a rule, a box.
// - A publisher marks the slot busy, stores the new box and the sequence last. The box it replaced
//   may still be copied by a reader that announced it before the slot turned busy; the publisher
//   then makes every such reader an owner of the box, to let go when it ends its copy, and drops
//   the slot's ownership. Announcing and, when the publisher will look (below), the busy mark are
//   sequentially consistent, so either the publisher sees the announcement or the reader sees the
//   busy slot. A box no reader can copy any more is deleted without touching its owner count.
// - Looking at the announcements would cost a publisher one cache miss per reader; it does so only
//   for a replaced box at or above a remembered bound under which no reader can copy any more (the
//   lowest next index over all live cursors). With every reader within a lap that bound moves
//   forward a lap at a time, so the look happens about once a lap, and the other publications mark
//   the slot busy with a plain store. A retired cursor no longer
//   holds the bound back, so a reader that has gone away costs the publishers nothing.
// - Publishers of the same slot one lap (8192 publications) apart take turns: the later one spins
//   until the earlier one has stored its sequence. That can only happen when a publisher stalls
//   for a whole lap; publishers never wait for readers.
//
// A reader that fell more than a lap behind finds a later sequence (busy or not): it moves its
// cursor to the oldest publication still held and logs a warning on the "ring" logger at most once
// a second. The publications it skipped are handed to the reader with the next job it takes, in
// the same read: a reader cannot take jobs without taking the count of those it lost before them.
// At most 65535 cursors can be live at once (subscribe returns null beyond that); retired ones are
// reused.
//
// A publisher that must not lap its readers (the log player, on the played lane) asks backlog: how
// many publications the slowest live cursor has still to take, and that reader's name. It walks
// the cursors, so it is for a publisher that looks once per burst, not once per publication.
//
// A reader of a quiet ring need not look on a timer: after a read that found nothing it may sleep
// (sleep), and the next publication calls the wake it set (setWake) once, on the publisher's
// thread, after that publication can be read. Publishers pay one load for it while no reader
// sleeps; the reader that sleeps and the publisher that wakes it meet on sequentially consistent
// atomics (the sleeper count and the head), so a publication is never missed between a reader's
// empty read and its sleep.

#include "core/cjob.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace morva {
class GaugeMetric;
}

class JobResultRing
{
public:
    // A reader's place in the ring. Opaque: only the ring looks inside.
    class Cursor;

    static constexpr quint64 SlotCount = 8192;
    static constexpr quint64 SlotMask = SlotCount - 1;

    static JobResultRing &instance();

    // Any thread. A null job is refused (logged), because every consumer dereferences the job.
    void publish(JobPtr job, int status);

    // A new cursor, positioned so that the first read yields the first job published after this
    // call. Owned by the ring; valid until it is retired or the ring is destroyed. name says who
    // reads (backlog names the slowest reader). Any thread.
    Cursor *subscribe(const QString &name = QString());

    // The reader is done with the cursor: publishers stop looking at it and a later subscribe may
    // hand it out again, so its owner must not use it afterwards. Call it while the owner is not
    // reading (on its thread, or once its reads have ended). Null is ignored.
    void retire(Cursor *cursor);

    // The next job for this cursor and its status, and in skipped the publications this cursor
    // lost right before that job by falling more than a lap behind (0 as a rule). False when there
    // is nothing new or the cursor is null (skipped is 0 then: a loss found meanwhile comes with
    // the next job). Only the cursor's owner calls it.
    bool read(Cursor *cursor, JobPtr &job, int &status, quint64 &skipped);

    // The call that wakes the cursor's reader from sleep; null for none. It runs on a publisher's
    // thread while the publisher holds the cursor's wake lock, so it only posts to the reader's
    // thread: it must neither block nor publish. Once setWake (or retire) returns, the wake set
    // before is not running and will not run. Owner's thread.
    void setWake(Cursor *cursor, std::function<void()> wake);
    // After a read that returned false: true when the reader may stop looking, because the next
    // publication calls its wake (or one already did and the wake is on its way); false when
    // something was published meanwhile, some of it perhaps still being written, so the reader
    // looks again on its timer. Needs a wake set; owner's thread.
    bool sleep(Cursor *cursor);

    // The index of the publication this cursor reads next (0 for a null cursor). Owner's thread.
    quint64 nextIndex(const Cursor *cursor) const;
    // Publications lost by all readers together since start. Any thread.
    quint64 totalSkipped() const { return m_totalSkipped.load(std::memory_order_relaxed); }
    // The index the next publication receives. Any thread.
    quint64 head() const { return m_head.load(std::memory_order_acquire); }
    // Cursors subscribed and not retired. Any thread.
    int liveCursors() const;
    // Publications the slowest live cursor has yet to take (0 without cursors), and in slowest
    // the name it subscribed with. Any thread; it walks the cursors.
    quint64 backlog(QString *slowest = nullptr) const;

    // Tests and benchmarks use rings of their own; the process uses instance().
    JobResultRing();
    ~JobResultRing();
    JobResultRing(const JobResultRing &) = delete;
    JobResultRing &operator=(const JobResultRing &) = delete;

private:
    struct Slot;
    struct JobBox;

    void endCopy(Cursor *cursor);
    void releaseReplaced(quint64 index, JobBox *replaced, bool look);
    void noteOverrun(Cursor *cursor, quint64 count);
    void wakeSleepers();

    alignas(64) std::atomic<quint64> m_head{0};
    // No reader copies a publication below this index any more; it only grows.
    alignas(64) std::atomic<quint64> m_quietBelow{0};
    std::atomic<Cursor *> m_firstCursor{nullptr};
    // Readers asleep; publishers look for them only while there are any.
    alignas(64) std::atomic<int> m_sleepers{0};
    alignas(64) std::atomic<quint64> m_totalSkipped{0};
    std::atomic<qint64> m_lastWarnMs{0};
    std::unique_ptr<Slot[]> m_slots;
    mutable QMutex m_cursorMutex;
    std::vector<Cursor *> m_cursors; // every cursor ever made, live or retired
    std::vector<Cursor *> m_retired; // ready for reuse
    QHash<const Cursor *, QString> m_names; // under m_cursorMutex
    std::unique_ptr<morva::GaugeMetric> m_skippedMetric;
};
