#pragma once
// The process-wide broadcast ring of finished jobs: any thread publishes, every reader drains the
// jobs through a cursor of its own on its own thread. Publishing never waits for a reader.
//
// How a slot is shared without locks. Each slot holds one packed atomic word (the sequence
// number, publication index + 1, in the high 48 bits and a count of "claims" in the low 16 bits)
// and the JobPtr in raw form: its value and control-block pointers, the status and the number of
// references made for readers, each an atomic.
//
// - A publisher makes the readers' references in advance: with R readers subscribed it adds R
//   strong references to the job at once (one atomic add, on its own cache line), so the slot owns
//   1 + R references. A subscription and a publication order themselves through the reader count
//   and the head (both sequentially consistent): a reader either counts in R or starts after the
//   publication.
// - A reader loads the word (acquire); if it carries the sequence it expects, it loads the raw
//   pointers, status and R, then claims one of the references with a compare-and-swap of exactly
//   that word, (sequence, claims) -> (sequence, claims + 1). The CAS fails if a publisher replaced
//   the job in the meantime, and the loads before it are then discarded, so a half-written slot is
//   never used. A successful claim hands the reader a reference it already owns: reading touches
//   no reference count and takes one atomic operation.
// - A publisher replacing the slot exchanges the word for a "busy" value, which tells it how many
//   references were claimed; it drops the unclaimed ones and the slot's own. Claims can no longer
//   succeed after the exchange. The publisher never looks at a reader: nothing it does waits.
// - Publishers of the same slot one lap (8192 publications) apart take turns: the later one spins
//   until the earlier one has stored its sequence. That can only happen when a publisher stalls
//   for a whole lap; publishers never wait for readers.
//
// A reader that fell more than a lap behind finds a later sequence (or a busy slot with the head
// a lap ahead): it moves its cursor to the oldest publication still held, counts the skipped
// publications and logs a warning on the "ring" logger at most once a second. At most 65535
// cursors can exist (subscribe returns null beyond that).

#include "cjob.h"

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

    bool readOnce(quint64 n, JobPtr &job, int &status, bool &overrun);
    void noteOverrun(Cursor *cursor, quint64 count);

    alignas(64) std::atomic<quint64> m_head{0};
    alignas(64) std::atomic<quint64> m_totalSkipped{0};
    std::atomic<qint64> m_lastWarnMs{0};
    std::atomic<quint32> m_readerCount{0};
    std::unique_ptr<Slot[]> m_slots;
    QMutex m_cursorMutex;
    std::vector<Cursor *> m_cursors;
    std::unique_ptr<morva::GaugeMetric> m_skippedMetric;
};
