#include "jobresultring.h"

#include "gaugemetric.h"
#include "morvalog.h"

#include <QDateTime>
#include <QMutexLocker>

#include <cstring>
#include <new>
#include <thread>

namespace {

using RefData = QtSharedPointer::ExternalRefCountData;

// A JobPtr taken apart: one strong reference held in two plain pointers, so that a slot can keep
// it in atomics. QSharedPointer is exactly {value, d}; the round trip is checked in the tests.
struct RawJob
{
    CJob *value = nullptr;
    RefData *d = nullptr;
};
static_assert(sizeof(RawJob) == sizeof(JobPtr), "JobPtr is expected to be {value, d}");

// Moves the reference out of job into the returned raw form (no refcount change).
RawJob releaseRaw(JobPtr &&job)
{
    alignas(JobPtr) unsigned char holder[sizeof(JobPtr)];
    new (holder) JobPtr(std::move(job)); // never destroyed: its reference now belongs to the raw form
    RawJob raw;
    std::memcpy(&raw, holder, sizeof raw);
    return raw;
}

// Turns a raw reference back into a JobPtr that owns it (no refcount change).
JobPtr adoptRaw(const RawJob &raw)
{
    JobPtr job; // null: overwriting its representation leaks nothing
    std::memcpy(static_cast<void *>(&job), &raw, sizeof raw);
    return job;
}

// Adds count strong references, as count JobPtr copies would.
void addRefs(RefData *d, int count)
{
    d->weakref.fetchAndAddOrdered(count);
    d->strongref.fetchAndAddOrdered(count);
}

// Drops count references that are known not to be the last ones.
void dropRefs(RefData *d, int count)
{
    d->strongref.fetchAndSubOrdered(count);
    d->weakref.fetchAndSubOrdered(count);
}

constexpr int ClaimBits = 16;
constexpr quint64 ClaimMask = (quint64(1) << ClaimBits) - 1;
constexpr quint64 BusySeq = (quint64(1) << (64 - ClaimBits)) - 1;
constexpr quint64 BusyWord = BusySeq << ClaimBits;

inline quint64 seqOf(quint64 word) { return word >> ClaimBits; }

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

struct alignas(64) JobResultRing::Slot
{
    std::atomic<quint64> word{0}; // (publication index + 1) << ClaimBits | claims; 0 = never written
    std::atomic<CJob *> value{nullptr};
    std::atomic<RefData *> d{nullptr};
    std::atomic<qint32> status{0};
    std::atomic<quint32> made{0}; // references made for readers
};

// The position must stay the first member: subscribe() hands out its address as the cursor.
struct JobResultRing::Cursor
{
    quint64 position = 0; // index of the last publication taken
    quint64 skipped = 0;
};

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
}

JobResultRing::~JobResultRing()
{
    for (quint64 i = 0; i < SlotCount; ++i) {
        const Slot &slot = m_slots[i];
        const RawJob raw{slot.value.load(std::memory_order_relaxed), slot.d.load(std::memory_order_relaxed)};
        if (!raw.d)
            continue;
        const quint32 claimed = quint32(slot.word.load(std::memory_order_relaxed) & ClaimMask);
        const quint32 made = slot.made.load(std::memory_order_relaxed);
        if (claimed < made)
            dropRefs(raw.d, int(made - claimed));
        adoptRaw(raw); // the slot's own reference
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
    quint64 word = slot.word.load(std::memory_order_acquire);
    for (int spins = 0; seqOf(word) != previousSeq; ++spins) {
        if (spins < 64)
            cpuRelax();
        else
            std::this_thread::yield();
        word = slot.word.load(std::memory_order_acquire);
    }

    const quint32 readers = m_readerCount.load(std::memory_order_seq_cst);

    // From here on no reader can claim the old job; old tells how many did.
    const quint64 old = slot.word.exchange(BusyWord, std::memory_order_acq_rel);
    const RawJob oldRaw{slot.value.load(std::memory_order_relaxed),
                        slot.d.load(std::memory_order_relaxed)};
    const quint32 oldMade = slot.made.load(std::memory_order_relaxed);

    const RawJob raw = releaseRaw(std::move(job));
    if (readers > 0)
        addRefs(raw.d, int(readers));
    slot.value.store(raw.value, std::memory_order_relaxed);
    slot.d.store(raw.d, std::memory_order_relaxed);
    slot.status.store(status, std::memory_order_relaxed);
    slot.made.store(readers, std::memory_order_relaxed);
    slot.word.store((index + 1) << ClaimBits, std::memory_order_release);

    if (oldRaw.d) {
        const quint32 claimed = quint32(old & ClaimMask);
        const int unclaimed = claimed < oldMade ? int(oldMade - claimed) : 0;
        if (unclaimed > 0)
            dropRefs(oldRaw.d, unclaimed); // the slot's own reference keeps the count above 0
        adoptRaw(oldRaw);                  // and that one goes the ordinary way
    }
}

quint64 *JobResultRing::subscribe()
{
    QMutexLocker locker(&m_cursorMutex);
    if (m_cursors.size() >= ClaimMask) {
        MLOG_ERROR("ring", "subscribe: too many readers");
        return nullptr;
    }
    auto *cursor = new Cursor;
    // Counted before the head is read: every publication after that position makes a reference
    // for this reader (see the header).
    m_readerCount.fetch_add(1, std::memory_order_seq_cst);
    cursor->position = m_head.load(std::memory_order_seq_cst) - 1; // wraps to the largest value at 0
    m_cursors.push_back(cursor);
    return &cursor->position;
}

bool JobResultRing::readOnce(quint64 n, JobPtr &job, int &status, bool &overrun)
{
    Slot &slot = m_slots[n & SlotMask];
    const quint64 want = n + 1;
    quint64 word = slot.word.load(std::memory_order_acquire);
    for (;;) {
        const quint64 seq = seqOf(word);
        if (seq == BusySeq) {
            // Either publication n itself is being written (wait for it) or a later lap is.
            overrun = m_head.load(std::memory_order_acquire) > n + SlotCount;
            return false;
        }
        if (seq < want)
            return false;
        if (seq > want) {
            overrun = true;
            return false;
        }
        const RawJob raw{slot.value.load(std::memory_order_relaxed),
                         slot.d.load(std::memory_order_relaxed)};
        const int rawStatus = slot.status.load(std::memory_order_relaxed);
        const quint32 made = slot.made.load(std::memory_order_relaxed);
        if ((word & ClaimMask) >= made) {
            // No reference was made for this reader (it cannot happen while subscribe and publish
            // keep their order); taking none is the only safe answer.
            overrun = true;
            return false;
        }
        // The claim succeeds only on the very word whose job was loaded above.
        if (!slot.word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
            continue;
        job = adoptRaw(raw);
        status = rawStatus;
        return true;
    }
}

bool JobResultRing::read(quint64 *cursor, JobPtr &job, int &status)
{
    if (!cursor)
        return false;
    Cursor *owner = reinterpret_cast<Cursor *>(cursor);
    for (;;) {
        const quint64 n = owner->position + 1;
        bool overrun = false;
        if (readOnce(n, job, status, overrun)) {
            owner->position = n;
            return true;
        }
        if (!overrun)
            return false;
        const quint64 head = m_head.load(std::memory_order_acquire);
        const quint64 oldest = head > SlotCount ? head - SlotCount : 0;
        if (oldest <= n) { // no reference made for this reader: step over that one publication
            noteOverrun(owner, 1);
            owner->position = n;
            continue;
        }
        noteOverrun(owner, oldest - n);
        owner->position = oldest - 1;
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
