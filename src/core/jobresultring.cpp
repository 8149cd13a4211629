#include "core/jobresultring.h"

#include "core/gaugemetric.h"
#include "core/morvalog.h"

#include <QDateTime>
#include <QMutexLocker>

#include <cstring>
#include <new>
#include <thread>

namespace {

using RefData = QtSharedPointer::ExternalRefCountData;

// QSharedPointer is exactly {value, d}; the round trip is checked in the tests.
static_assert(sizeof(CJob *) + sizeof(RefData *) == sizeof(JobPtr), "JobPtr is expected to be {value, d}");

// Adds count strong references, as count JobPtr copies would.
void addRefs(RefData *d, int count)
{
    d->weakref.fetchAndAddOrdered(count);
    d->strongref.fetchAndAddOrdered(count);
}

constexpr quint64 BusySeq = ~quint64(0);
// In a cursor's copy word: a publisher gave the reader a reference to release (the index in the
// low bits is publication index + 1).
constexpr quint64 HandedBit = quint64(1) << 63;
// A publisher is still storing the handed reference; the reader waits for it to finish.
constexpr quint64 HandingBit = quint64(1) << 62;
constexpr quint64 CopyIndexMask = HandingBit - 1;
constexpr size_t MaxCursors = 65535;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

struct alignas(64) JobResultRing::Slot
{
    std::atomic<quint64> seq{0}; // publication index + 1; 0 = never written; BusySeq while written
    std::atomic<CJob *> value{nullptr};
    std::atomic<RefData *> d{nullptr};
    std::atomic<qint32> status{0};
};

// One cache line per reader, written by its owner (and by a publisher only while handing it a
// reference). The position must stay the first member: subscribe() hands out its address.
struct alignas(64) JobResultRing::Cursor
{
    quint64 position = 0; // index of the last publication taken
    quint64 skipped = 0;
    std::atomic<quint64> copying{0}; // index + 1 of the publication being copied, 0 when none
    std::atomic<quint64> reached{~quint64(0)}; // position as publishers may read it
    std::atomic<CJob *> handedValue{nullptr};
    std::atomic<RefData *> handedD{nullptr};
    Cursor *next = nullptr; // fixed before the cursor is linked in
};

namespace {

// Moves the reference out of job into the returned raw form (no refcount change).
template<typename Raw>
Raw releaseRaw(JobPtr &&job)
{
    alignas(JobPtr) unsigned char holder[sizeof(JobPtr)];
    new (holder) JobPtr(std::move(job)); // never destroyed: its reference now belongs to the raw form
    Raw raw;
    std::memcpy(static_cast<void *>(&raw), holder, sizeof raw);
    return raw;
}

// Turns a raw reference back into a JobPtr that owns it (no refcount change).
template<typename Raw>
JobPtr adoptRaw(const Raw &raw)
{
    JobPtr job; // null: overwriting its representation leaks nothing
    std::memcpy(static_cast<void *>(&job), &raw, sizeof raw);
    return job;
}

} // namespace

JobResultRing &JobResultRing::instance()
{
    static JobResultRing ring;
    return ring;
}

JobResultRing::JobResultRing()
    : m_slots(new Slot[SlotCount]),
      m_skippedMetric(std::make_unique<morva::GaugeMetric>(QStringLiteral("JobResultRing::skipped"),
                                                           QStringLiteral("jobs")))
{
    static_assert(sizeof(RawJob) == sizeof(JobPtr), "JobPtr is expected to be {value, d}");
}

JobResultRing::~JobResultRing()
{
    for (quint64 i = 0; i < SlotCount; ++i) {
        const Slot &slot = m_slots[i];
        const RawJob raw{slot.value.load(std::memory_order_relaxed), slot.d.load(std::memory_order_relaxed)};
        if (raw.d)
            adoptRaw(raw); // the slot's reference
    }
    QMutexLocker locker(&m_cursorMutex);
    for (Cursor *cursor : m_cursors)
        delete cursor;
    m_cursors.clear();
}

void JobResultRing::publish(JobPtr job, int status)
{
    if (!job) {
        MLOG_WARN("ring", "publish: null job refused");
        return;
    }
    const quint64 index = m_head.fetch_add(1, std::memory_order_seq_cst);
    Slot &slot = m_slots[index & SlotMask];

    // The previous lap's publisher of this slot must have finished; only a publisher stalled for
    // a whole lap makes this loop turn.
    const quint64 previousSeq = index >= SlotCount ? index + 1 - SlotCount : 0;
    quint64 seq = slot.seq.load(std::memory_order_acquire);
    for (int spins = 0; seq != previousSeq; ++spins) {
        if (spins < 64)
            cpuRelax();
        else
            std::this_thread::yield();
        seq = slot.seq.load(std::memory_order_acquire);
    }

    // Sequentially consistent: a reader that announced the old publication before this store is
    // seen in releaseReplaced, every later one finds the slot busy.
    slot.seq.store(BusySeq, std::memory_order_seq_cst);
    const RawJob replaced{slot.value.load(std::memory_order_relaxed), slot.d.load(std::memory_order_relaxed)};

    const RawJob raw = releaseRaw<RawJob>(std::move(job));
    // Release stores: a reader that loads one of the new values also sees the busy sequence.
    slot.value.store(raw.value, std::memory_order_release);
    slot.d.store(raw.d, std::memory_order_release);
    slot.status.store(status, std::memory_order_release);
    slot.seq.store(index + 1, std::memory_order_release);

    if (replaced.d)
        releaseReplaced(index - SlotCount, replaced);
}

void JobResultRing::releaseReplaced(quint64 index, const RawJob &replaced)
{
    if (index >= m_quietBelow.load(std::memory_order_acquire)) {
        // Readers not linked yet start at or after this head (they link before reading it).
        quint64 quietBelow = m_head.load(std::memory_order_seq_cst);
        for (Cursor *cursor = m_firstCursor.load(std::memory_order_seq_cst); cursor; cursor = cursor->next) {
            // A cursor only moves forward and copies only the publication after its position.
            quietBelow = qMin(quietBelow, cursor->reached.load(std::memory_order_acquire) + 1);
            quint64 copying = cursor->copying.load(std::memory_order_seq_cst);
            if ((copying & CopyIndexMask) != index + 1 || (copying & (HandedBit | HandingBit)))
                continue;
            // This reader may be copying the replaced job: it gets a reference of its own to
            // release when its copy ends. If it ended meanwhile, it cannot come back to this
            // publication (the slot is no longer its sequence) and the reference is taken back.
            if (cursor->copying.compare_exchange_strong(copying, copying | HandingBit,
                                                        std::memory_order_seq_cst)) {
                addRefs(replaced.d, 1);
                cursor->handedValue.store(replaced.value, std::memory_order_relaxed);
                cursor->handedD.store(replaced.d, std::memory_order_relaxed);
                cursor->copying.store(copying | HandedBit, std::memory_order_release);
            }
        }
        quint64 known = m_quietBelow.load(std::memory_order_relaxed);
        while (known < quietBelow
               && !m_quietBelow.compare_exchange_weak(known, quietBelow, std::memory_order_release,
                                                      std::memory_order_relaxed)) {
        }
    }
    adoptRaw(replaced); // the slot's reference goes the ordinary way
}

quint64 *JobResultRing::subscribe()
{
    QMutexLocker locker(&m_cursorMutex);
    if (m_cursors.size() >= MaxCursors) {
        MLOG_ERROR("ring", "subscribe: too many readers");
        return nullptr;
    }
    auto *cursor = new Cursor;
    // Linked before the head is read: a publisher that does not see this cursor read the head
    // before it was read here (see the header).
    cursor->next = m_firstCursor.load(std::memory_order_relaxed);
    m_firstCursor.store(cursor, std::memory_order_seq_cst);
    cursor->position = m_head.load(std::memory_order_seq_cst) - 1; // wraps to the largest value at 0
    cursor->reached.store(cursor->position, std::memory_order_release);
    m_cursors.push_back(cursor);
    return &cursor->position;
}

void JobResultRing::endCopy(Cursor *cursor)
{
    quint64 copying = cursor->copying.load(std::memory_order_acquire);
    for (;;) {
        if (copying & HandingBit) { // a publisher is between its two stores: a few instructions
            cpuRelax();
            copying = cursor->copying.load(std::memory_order_acquire);
            continue;
        }
        if (cursor->copying.compare_exchange_weak(copying, 0, std::memory_order_acq_rel,
                                                  std::memory_order_acquire))
            break;
    }
    if (copying & HandedBit)
        adoptRaw(RawJob{cursor->handedValue.load(std::memory_order_relaxed),
                        cursor->handedD.load(std::memory_order_relaxed)});
}

bool JobResultRing::read(quint64 *cursor, JobPtr &job, int &status)
{
    if (!cursor)
        return false;
    Cursor *owner = reinterpret_cast<Cursor *>(cursor);
    for (;;) {
        const quint64 n = owner->position + 1;
        const quint64 want = n + 1;
        Slot &slot = m_slots[n & SlotMask];
        quint64 seq = slot.seq.load(std::memory_order_acquire);
        if (seq == want) {
            owner->copying.store(want, std::memory_order_seq_cst);
            RawJob raw;
            int rawStatus = 0;
            bool taken = false;
            if (slot.seq.load(std::memory_order_seq_cst) == want) {
                raw.value = slot.value.load(std::memory_order_acquire);
                raw.d = slot.d.load(std::memory_order_acquire);
                rawStatus = slot.status.load(std::memory_order_acquire);
                if (slot.seq.load(std::memory_order_relaxed) == want) {
                    addRefs(raw.d, 1); // alive: the slot's reference or one handed to this reader
                    taken = true;
                }
            }
            endCopy(owner);
            if (!taken)
                continue; // replaced meanwhile: look again
            job = adoptRaw(raw);
            status = rawStatus;
            owner->position = n;
            owner->reached.store(n, std::memory_order_release);
            return true;
        }
        bool overrun;
        if (seq == BusySeq) // publication n itself is being written (wait for it) or a later lap is
            overrun = m_head.load(std::memory_order_acquire) > n + SlotCount;
        else
            overrun = seq > want;
        if (!overrun)
            return false;
        const quint64 head = m_head.load(std::memory_order_acquire);
        const quint64 oldest = head > SlotCount ? head - SlotCount : 0;
        if (oldest <= n) { // cannot happen: a later sequence means the head is a lap ahead
            noteOverrun(owner, 1);
            owner->position = n;
        } else {
            noteOverrun(owner, oldest - n);
            owner->position = oldest - 1;
        }
        owner->reached.store(owner->position, std::memory_order_release);
    }
}

quint64 JobResultRing::skipped(const quint64 *cursor) const
{
    if (!cursor)
        return 0;
    return reinterpret_cast<const Cursor *>(cursor)->skipped;
}

void JobResultRing::noteOverrun(Cursor *cursor, quint64 count)
{
    cursor->skipped += count;
    const quint64 total = m_totalSkipped.fetch_add(count, std::memory_order_relaxed) + count;
    m_skippedMetric->set(double(total));

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 last = m_lastWarnMs.load(std::memory_order_relaxed);
    if (now - last >= 1000
        && m_lastWarnMs.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        MLOG_WARN("ring", QStringLiteral("reader overrun: skipped %1 publications (%2 in total)")
                              .arg(count)
                              .arg(total));
    }
}
