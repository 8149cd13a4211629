#include "core/jobresultring.h"

#include "core/gaugemetric.h"
#include "core/morvalog.h"

#include <QDateTime>
#include <QMutexLocker>

#include <mutex>
#include <thread>

namespace {

// A slot's sequence while its publisher writes it: this bit and the index + 1 being written.
constexpr quint64 BusyBit = quint64(1) << 63;
// In a cursor's copy word: a publisher made the reader an owner of the box it copies (the index in
// the low bits is publication index + 1).
constexpr quint64 HandedBit = quint64(1) << 63;
// A publisher is still storing the handed box; the reader waits for it to finish.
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

// One publication. Everything but the owner count is written before the box is published.
struct JobResultRing::JobBox
{
    JobBox(JobPtr &&published, int publishedStatus)
        : job(std::move(published))
        , status(publishedStatus)
    {
    }

    std::atomic<quint32> owners{1}; // the slot, plus readers a publisher handed the box to
    const JobPtr job;
    const int status;
};

namespace {

template <typename Box> void dropOwner(Box *box)
{
    // acq_rel: every owner's reads of the box happen before the one that deletes it.
    if (box->owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete box;
}

} // namespace

struct alignas(64) JobResultRing::Slot
{
    std::atomic<quint64> seq{
        0}; // publication index + 1; 0 = never written; BusyBit | that while written
    std::atomic<JobBox *> box{nullptr};
};

// One cache line per reader, written by its owner (and by a publisher only while handing it a
// box or waking it).
class alignas(64) JobResultRing::Cursor
{
public:
    // How a sleeping reader is woken; apart, so that it does not widen the cursor's line.
    struct Wake
    {
        std::mutex mutex;
        std::function<void()> call; // guarded by mutex
    };

    quint64 position = 0; // index of the last publication taken
    quint64 unreported = 0; // skipped publications not yet handed out with a job
    std::atomic<quint64> copying{0}; // index + 1 of the publication being copied, 0 when none
    std::atomic<quint64> reached{~quint64(0)}; // position as publishers may read it
    std::atomic<JobBox *> handed{nullptr};
    std::atomic<bool> live{true};
    std::atomic<bool> asleep{false}; // set by the owner, cleared by the one that wakes it
    Cursor *next = nullptr; // fixed before the cursor is linked in
    const std::unique_ptr<Wake> wake = std::make_unique<Wake>();
};

JobResultRing &JobResultRing::instance()
{
    static JobResultRing ring;
    return ring;
}

JobResultRing::JobResultRing()
    : m_slots(new Slot[SlotCount])
    , m_skippedMetric(std::make_unique<morva::GaugeMetric>(
          QStringLiteral("JobResultRing::skipped"), QStringLiteral("jobs")))
{
}

JobResultRing::~JobResultRing()
{
    for (quint64 i = 0; i < SlotCount; ++i) {
        if (JobBox *box = m_slots[i].box.load(std::memory_order_relaxed))
            dropOwner(box);
    }
    QMutexLocker locker(&m_cursorMutex);
    for (Cursor *cursor : m_cursors)
        delete cursor;
    m_cursors.clear();
    m_retired.clear();
}

void JobResultRing::publish(JobPtr job, int status)
{
    if (!job) {
        MLOG_WARN("ring", "publish: null job refused");
        return;
    }
    auto *box = new JobBox(std::move(job), status);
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

    // Whether a reader may still copy the publication this one replaces. Below the bound none can
    // (it only grows), so the publisher neither looks at the cursors nor orders the busy mark
    // against them.
    const bool look
        = index >= SlotCount && index - SlotCount >= m_quietBelow.load(std::memory_order_acquire);
    // Sequentially consistent when looking: a reader that announced the old publication before
    // this store is seen in releaseReplaced, every later one finds the slot busy. Either way a
    // reader that loads the new box below also sees this mark (the box store releases it).
    slot.seq.store(
        BusyBit | (index + 1), look ? std::memory_order_seq_cst : std::memory_order_relaxed);
    JobBox *replaced = slot.box.load(std::memory_order_relaxed);
    slot.box.store(box, std::memory_order_release);
    slot.seq.store(index + 1, std::memory_order_release);

    if (replaced)
        releaseReplaced(index - SlotCount, replaced, look);
    // Ordered after the head's increment: a reader that counted itself asleep before it is seen
    // here, any later one saw this publication and stayed awake.
    if (m_sleepers.load(std::memory_order_seq_cst) != 0)
        wakeSleepers();
}

void JobResultRing::wakeSleepers()
{
    for (Cursor *cursor = m_firstCursor.load(std::memory_order_seq_cst); cursor;
         cursor = cursor->next) {
        if (!cursor->asleep.load(std::memory_order_seq_cst)
            || !cursor->asleep.exchange(false, std::memory_order_seq_cst))
            continue; // awake, or another publisher wakes it
        m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
        const std::lock_guard<std::mutex> lock(cursor->wake->mutex);
        if (cursor->wake->call)
            cursor->wake->call();
    }
}

void JobResultRing::setWake(Cursor *cursor, std::function<void()> wake)
{
    if (!cursor)
        return;
    const std::lock_guard<std::mutex> lock(cursor->wake->mutex);
    cursor->wake->call = std::move(wake);
}

bool JobResultRing::sleep(Cursor *cursor)
{
    if (!cursor)
        return false;
    if (cursor->asleep.load(std::memory_order_relaxed))
        return true;
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    cursor->asleep.store(true, std::memory_order_seq_cst);
    if (m_head.load(std::memory_order_seq_cst) == cursor->position + 1)
        return true; // the next publication sees this reader asleep
    // Published meanwhile: unless a publisher took the sleep already, look again instead.
    if (!cursor->asleep.exchange(false, std::memory_order_seq_cst))
        return true;
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return false;
}

void JobResultRing::releaseReplaced(quint64 index, JobBox *replaced, bool look)
{
    bool handed = false;
    if (look) {
        // Readers not linked (or revived) yet start at or after this head: they go live before
        // reading it.
        quint64 quietBelow = m_head.load(std::memory_order_seq_cst);
        for (Cursor *cursor = m_firstCursor.load(std::memory_order_seq_cst); cursor;
             cursor = cursor->next) {
            if (!cursor->live.load(std::memory_order_seq_cst))
                continue; // retired: its owner reads no more
            // A cursor only moves forward and copies only the publication after its position.
            quietBelow = qMin(quietBelow, cursor->reached.load(std::memory_order_acquire) + 1);
            quint64 copying = cursor->copying.load(std::memory_order_seq_cst);
            if ((copying & CopyIndexMask) != index + 1 || (copying & (HandedBit | HandingBit)))
                continue;
            // This reader may be copying the replaced job: it becomes an owner of the box, to let
            // go when its copy ends. If it ended meanwhile, it cannot come back to this
            // publication (the slot is no longer its sequence) and nothing is handed.
            if (cursor->copying.compare_exchange_strong(
                    copying, copying | HandingBit, std::memory_order_seq_cst)) {
                replaced->owners.fetch_add(1, std::memory_order_relaxed);
                handed = true;
                cursor->handed.store(replaced, std::memory_order_relaxed);
                cursor->copying.store(copying | HandedBit, std::memory_order_release);
            }
        }
        quint64 known = m_quietBelow.load(std::memory_order_relaxed);
        while (known < quietBelow
            && !m_quietBelow.compare_exchange_weak(
                known, quietBelow, std::memory_order_release, std::memory_order_relaxed)) { }
    }
    if (handed)
        dropOwner(replaced); // the slot's ownership
    else
        delete replaced; // the slot was its only owner
}

JobResultRing::Cursor *JobResultRing::subscribe(const QString &name)
{
    QMutexLocker locker(&m_cursorMutex);
    Cursor *cursor = nullptr;
    if (!m_retired.empty()) {
        // Already linked: going live before the head is read works as linking does below.
        cursor = m_retired.back();
        m_retired.pop_back();
        cursor->unreported = 0;
        // Not behind the head by more than the publications meanwhile: backlog never counts the
        // old position. Lower than the position set below, which is all publishers need.
        cursor->reached.store(
            m_head.load(std::memory_order_seq_cst) - 1, std::memory_order_release);
        cursor->live.store(true, std::memory_order_seq_cst);
    } else {
        if (m_cursors.size() >= MaxCursors) {
            MLOG_ERROR("ring", "subscribe: too many readers");
            return nullptr;
        }
        cursor = new Cursor;
        cursor->reached.store(
            m_head.load(std::memory_order_seq_cst) - 1, std::memory_order_release);
        // Linked before the head is read: a publisher that does not see this cursor read the head
        // before it was read here (see the header).
        cursor->next = m_firstCursor.load(std::memory_order_relaxed);
        m_firstCursor.store(cursor, std::memory_order_seq_cst);
        m_cursors.push_back(cursor);
    }
    cursor->position
        = m_head.load(std::memory_order_seq_cst) - 1; // wraps to the largest value at 0
    cursor->reached.store(cursor->position, std::memory_order_release);
    if (name.isEmpty())
        m_names.remove(cursor);
    else
        m_names.insert(cursor, name);
    return cursor;
}

void JobResultRing::retire(Cursor *cursor)
{
    if (!cursor)
        return;
    QMutexLocker locker(&m_cursorMutex);
    if (!cursor->live.load(std::memory_order_relaxed))
        return;
    // Not reading, so nothing is being copied and nothing can be handed to it any more.
    cursor->live.store(false, std::memory_order_seq_cst);
    if (cursor->asleep.exchange(false, std::memory_order_seq_cst))
        m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    {
        // Waits for a wake that a publisher is making; none starts afterwards.
        const std::lock_guard<std::mutex> wakeLock(cursor->wake->mutex);
        cursor->wake->call = nullptr;
    }
    m_retired.push_back(cursor);
}

quint64 JobResultRing::backlog(QString *slowest) const
{
    // The head first: a cursor can only be at or behind it.
    const quint64 head = m_head.load(std::memory_order_seq_cst);
    quint64 lowest = head;
    const Cursor *behind = nullptr;
    for (const Cursor *cursor = m_firstCursor.load(std::memory_order_seq_cst); cursor;
         cursor = cursor->next) {
        if (!cursor->live.load(std::memory_order_seq_cst))
            continue;
        const quint64 next = cursor->reached.load(std::memory_order_acquire) + 1;
        if (next < lowest) {
            lowest = next;
            behind = cursor;
        }
    }
    if (slowest) {
        QMutexLocker locker(&m_cursorMutex);
        *slowest = behind ? m_names.value(behind) : QString();
    }
    return head - lowest;
}

int JobResultRing::liveCursors() const
{
    QMutexLocker locker(&m_cursorMutex);
    return int(m_cursors.size() - m_retired.size());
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
        if (cursor->copying.compare_exchange_weak(
                copying, 0, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    if (copying & HandedBit)
        dropOwner(cursor->handed.load(std::memory_order_relaxed));
}

bool JobResultRing::read(Cursor *cursor, JobPtr &job, int &status, quint64 &skipped)
{
    skipped = 0;
    if (!cursor)
        return false;
    for (;;) {
        const quint64 n = cursor->position + 1;
        const quint64 want = n + 1;
        Slot &slot = m_slots[n & SlotMask];
        quint64 seq = slot.seq.load(std::memory_order_acquire);
        if (seq == want) {
            cursor->copying.store(want, std::memory_order_seq_cst);
            bool taken = false;
            if (slot.seq.load(std::memory_order_seq_cst) == want) {
                JobBox *box = slot.box.load(std::memory_order_acquire);
                if (slot.seq.load(std::memory_order_relaxed) == want) {
                    // Alive until endCopy: the slot owns it, or it was handed to this reader.
                    job = box->job;
                    status = box->status;
                    taken = true;
                }
            }
            endCopy(cursor);
            if (!taken)
                continue; // replaced meanwhile: look again
            cursor->position = n;
            cursor->reached.store(n, std::memory_order_release);
            skipped = cursor->unreported;
            cursor->unreported = 0;
            return true;
        }
        // Busy or not, a later publication than the one wanted means the reader was lapped.
        if ((seq & ~BusyBit) <= want)
            return false;
        const quint64 head = m_head.load(std::memory_order_acquire);
        const quint64 oldest = head > SlotCount ? head - SlotCount : 0;
        if (oldest <= n) { // cannot happen: a later sequence means the head is a lap ahead
            noteOverrun(cursor, 1);
            cursor->position = n;
        } else {
            noteOverrun(cursor, oldest - n);
            cursor->position = oldest - 1;
        }
        cursor->reached.store(cursor->position, std::memory_order_release);
    }
}

quint64 JobResultRing::nextIndex(const Cursor *cursor) const
{
    return cursor ? cursor->position + 1 : 0;
}

void JobResultRing::noteOverrun(Cursor *cursor, quint64 count)
{
    cursor->unreported += count;
    const quint64 total = m_totalSkipped.fetch_add(count, std::memory_order_relaxed) + count;
    m_skippedMetric->set(double(total));

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 last = m_lastWarnMs.load(std::memory_order_relaxed);
    if (now - last >= 1000
        && m_lastWarnMs.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        MLOG_WARN("ring",
            QStringLiteral("reader overrun: skipped %1 publications (%2 in total)")
                .arg(count)
                .arg(total));
    }
}
