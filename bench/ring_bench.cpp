// Broadcast throughput of the result ring against the obvious alternative, a QMutex-guarded
// QList per reader that the publisher appends to. One publisher, readers draining as fast as they
// can; the same pre-built JobPtrs go through both, so allocation is not measured.
// The ring never waits for readers, so a publisher running flat out would simply overrun them; to
// measure what every reader actually receives, the bench publisher holds itself within half a lap
// of the slowest reader (the figures are lossless rates, "skipped" should stay 0). The baseline's
// queues get the same bound, half a lap per reader, as every buffer here must have one.
//
// With 4 readers the ring also runs with one more cursor that never reads (a window that stopped
// reading but still holds its cursor) and with one retired cursor (a window that was closed): the
// first makes every publication look at the cursors, the second must cost nothing.
//
// Two more 4-reader figures say what limits the ring on the machine at hand. "bare": the same
// JobPtr traffic (the publisher stores a copy and drops the one it replaces, each reader copies
// it) through an array of sequence-numbered slots that does nothing else, about the most a ring
// that hands out JobPtrs can deliver on this machine. It owns nothing and is safe only under this
// bench's half-lap bound (a reader has finished a slot before its progress passes it). And the
// share of the ring's run the publisher spent held back by the slowest reader: high means the
// readers (or the threads' scheduling on a busy machine) set the pace, low means the publisher.
//
// While they read, the reader threads touch only their own data and the heap, never the
// publisher's stack: a flag or a captured reference there shares a cache line with the job the
// publisher passes to the ring for every publication, and that sharing alone held the ring to about
// a third of its rate.
//
//   ring_bench [publications [readers...]]   (default 4000000 publications; 1, 4 and 8 readers)

#include "core/jobresultring.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <log4cplus/logger.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Waiting readers and the held-back publisher spin briefly before giving their time slice away, as
// a drain loop at full load would; the same for both contenders.
void idle(int &rounds)
{
    if (++rounds < 200) {
#if defined(__x86_64__) || defined(__i386__)
        for (int i = 0; i < 32; ++i)
            __builtin_ia32_pause();
#endif
    } else {
        rounds = 0;
        std::this_thread::yield();
    }
}

struct alignas(64) Progress
{
    std::atomic<quint64> value{0};
};

// The start and end flags the readers poll, on the heap: on the publisher's stack they would share
// a cache line with what it writes for every publication (the job it passes), and every poll would
// then cost the publisher that line.
struct alignas(64) Flags
{
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
};

struct Outcome
{
    double seconds = 0;
    double heldBackSeconds = 0; // the publisher waiting for the slowest reader
    quint64 minDelivered = 0;
    quint64 maxSkipped = 0;
};

// Holds the publisher within half a lap of the slowest reader, timing how long it waits.
class HoldBack
{
public:
    HoldBack(const Progress *progress, int readers)
        : m_progress(progress)
        , m_readers(readers)
    {
    }

    void waitFor(quint64 index)
    {
        if (index - m_slowest <= JobResultRing::SlotCount / 2)
            return;
        QElapsedTimer waited;
        waited.start();
        while (index - m_slowest > JobResultRing::SlotCount / 2) {
            m_slowest = ~quint64(0);
            for (int r = 0; r < m_readers; ++r)
                m_slowest = qMin(m_slowest, m_progress[r].value.load(std::memory_order_acquire));
            if (index - m_slowest > JobResultRing::SlotCount / 2)
                idle(m_rounds);
        }
        m_waitedNs += waited.nsecsElapsed();
    }

    double seconds() const { return m_waitedNs / 1e9; }

private:
    const Progress *m_progress;
    const int m_readers;
    quint64 m_slowest = 0;
    int m_rounds = 0;
    qint64 m_waitedNs = 0;
};

std::vector<JobPtr> makeJobs()
{
    std::vector<JobPtr> jobs;
    for (int i = 0; i < 4096; ++i) {
        JobPtr job(new CJob("DME", "STATUS_MOTORDREHZAHL"));
        job->lastExecTime = i;
        jobs.push_back(job);
    }
    return jobs;
}

enum class Extra { None, IdleReader, RetiredReader };

// One publisher and `readers` reader threads draining as fast as they can, the publisher held
// within half a lap of the slowest reader. readNext(r, seen, job) takes reader r's next delivery
// into job (false when there is none; seen counts its deliveries so far), position(r, seen) is
// the index reader r reads next, publish(i) makes publication i.
template <typename ReadNext, typename Position, typename Publish>
Outcome runBroadcast(
    quint64 count, int readers, ReadNext readNext, Position position, Publish publish)
{
    std::unique_ptr<Flags> flags(new Flags);
    std::atomic<bool> &go = flags->go;
    std::atomic<bool> &done = flags->done;
    std::vector<quint64> delivered(readers, 0);
    std::unique_ptr<Progress[]> progressOwner(new Progress[readers]);
    Progress *const progress = progressOwner.get();
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        // Everything a reader touches while it reads is its own or on the heap (see Flags).
        threads.emplace_back([&go, &done, &delivered, progress, readNext, position, r]() mutable {
            while (!go.load())
                std::this_thread::yield();
            JobPtr job;
            quint64 seen = 0;
            int rounds = 0;
            for (;;) {
                const bool last = done.load(std::memory_order_acquire);
                bool any = false;
                while (readNext(r, seen, job)) {
                    ++seen;
                    any = true;
                    if ((seen & 63) == 0)
                        progress[r].value.store(position(r, seen), std::memory_order_release);
                }
                progress[r].value.store(position(r, seen), std::memory_order_release);
                if (last)
                    break;
                if (!any)
                    idle(rounds);
            }
            delivered[r] = seen;
        });
    }
    QElapsedTimer timer;
    timer.start();
    go.store(true);
    HoldBack holdBack(progress, readers);
    for (quint64 i = 0; i < count; ++i) {
        holdBack.waitFor(i);
        publish(i);
    }
    done.store(true, std::memory_order_release);
    for (std::thread &t : threads)
        t.join();
    Outcome out;
    out.seconds = timer.nsecsElapsed() / 1e9;
    out.heldBackSeconds = holdBack.seconds();
    out.minDelivered = count;
    for (int r = 0; r < readers; ++r)
        out.minDelivered = qMin(out.minDelivered, delivered[r]);
    return out;
}

Outcome runRing(
    const std::vector<JobPtr> &jobs, quint64 count, int readers, Extra extra = Extra::None)
{
    std::unique_ptr<JobResultRing> ringOwner(new JobResultRing);
    JobResultRing &ring = *ringOwner;
    JobResultRing::Cursor *extraCursor = extra == Extra::None ? nullptr : ring.subscribe();
    if (extra == Extra::RetiredReader)
        ring.retire(extraCursor);
    std::vector<JobResultRing::Cursor *> cursors;
    for (int r = 0; r < readers; ++r)
        cursors.push_back(ring.subscribe());
    const size_t mask = jobs.size() - 1;
    JobResultRing *const ringPtr = &ring;
    JobResultRing::Cursor *const *const cursorOf = cursors.data();
    // What each reader's reads said it lost, a cache line each (see Flags).
    std::unique_ptr<Progress[]> lostOwner(new Progress[readers]);
    Progress *const lost = lostOwner.get();
    Outcome out = runBroadcast(
        count, readers,
        [ringPtr, cursorOf, lost](int r, quint64, JobPtr &job) {
            int status = 0;
            quint64 skipped = 0;
            const bool got = ringPtr->read(cursorOf[r], job, status, skipped);
            if (skipped > 0)
                lost[r].value.fetch_add(skipped, std::memory_order_relaxed);
            return got;
        },
        [ringPtr, cursorOf](int r, quint64) { return ringPtr->nextIndex(cursorOf[r]); },
        [&](quint64 i) { ring.publish(jobs[i & mask], 0); });
    for (int r = 0; r < readers; ++r)
        out.maxSkipped = qMax(out.maxSkipped, lost[r].value.load(std::memory_order_relaxed));
    return out;
}

// "bare": one sequence number and one JobPtr per slot, nothing else (see the top comment). A reader
// takes every publication from the first, so its count of deliveries is the index it reads next.
struct alignas(64) BareSlot
{
    std::atomic<quint64> seq{0}; // publication index + 1
    JobPtr job;
};

Outcome runBare(const std::vector<JobPtr> &jobs, quint64 count, int readers)
{
    constexpr quint64 mask = JobResultRing::SlotMask;
    std::unique_ptr<BareSlot[]> bareOwner(new BareSlot[JobResultRing::SlotCount]);
    BareSlot *const bare = bareOwner.get();
    const size_t jobMask = jobs.size() - 1;
    return runBroadcast(
        count, readers,
        [bare](int, quint64 next, JobPtr &job) {
            const BareSlot &slot = bare[next & mask];
            if (slot.seq.load(std::memory_order_acquire) != next + 1)
                return false;
            job = slot.job;
            return true;
        },
        [](int, quint64 seen) { return seen; },
        [&](quint64 i) {
            BareSlot &slot = bare[i & mask];
            slot.job = jobs[i & jobMask];
            slot.seq.store(i + 1, std::memory_order_release);
        });
}

struct MutexReader
{
    QMutex mutex;
    QList<JobPtr> jobs;
    QList<int> statuses;
};

Outcome runMutex(const std::vector<JobPtr> &jobs, quint64 count, int readers)
{
    std::vector<std::unique_ptr<MutexReader>> queues;
    for (int r = 0; r < readers; ++r)
        queues.push_back(std::make_unique<MutexReader>());
    std::unique_ptr<Flags> flags(new Flags);
    std::atomic<bool> &go = flags->go;
    std::atomic<bool> &done = flags->done;
    std::vector<quint64> delivered(readers, 0);
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&go, &done, &delivered, queue = queues[r].get(), r] {
            while (!go.load())
                std::this_thread::yield();
            QList<JobPtr> taken;
            QList<int> takenStatuses;
            quint64 seen = 0;
            int rounds = 0;
            for (;;) {
                const bool last = done.load(std::memory_order_acquire);
                {
                    QMutexLocker locker(&queue->mutex);
                    taken.swap(queue->jobs);
                    takenStatuses.swap(queue->statuses);
                }
                seen += quint64(taken.size());
                const bool any = !taken.isEmpty();
                taken.clear();
                takenStatuses.clear();
                if (last)
                    break;
                if (!any)
                    idle(rounds);
            }
            delivered[r] = seen;
        });
    }
    QElapsedTimer timer;
    timer.start();
    go.store(true);
    const size_t mask = jobs.size() - 1;
    int rounds = 0;
    for (quint64 i = 0; i < count; ++i) {
        const JobPtr &job = jobs[i & mask];
        for (auto &queue : queues) {
            for (;;) {
                QMutexLocker locker(&queue->mutex);
                if (queue->jobs.size() < qsizetype(JobResultRing::SlotCount / 2)) {
                    queue->jobs.append(job);
                    queue->statuses.append(0);
                    break;
                }
                locker.unlock();
                idle(rounds);
            }
        }
    }
    done.store(true, std::memory_order_release);
    for (std::thread &t : threads)
        t.join();
    Outcome out;
    out.seconds = timer.nsecsElapsed() / 1e9;
    out.minDelivered = count;
    for (int r = 0; r < readers; ++r)
        out.minDelivered = qMin(out.minDelivered, delivered[r]);
    return out;
}

void print(const char *kind, int readers, quint64 count, const Outcome &o)
{
    std::printf("%-12s 1 publisher, %d reader%s: %7.2f M publications/s, %7.2f M/s delivered to "
                "the slowest "
                "reader, %llu skipped\n",
        kind, readers, readers == 1 ? " " : "s", count / o.seconds / 1e6,
        o.minDelivered / o.seconds / 1e6, static_cast<unsigned long long>(o.maxSkipped));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    const quint64 count = argc > 1 ? QByteArray(argv[1]).toULongLong() : 4000000;
    const std::vector<JobPtr> jobs = makeJobs();

    std::vector<int> readerCounts;
    for (int a = 2; a < argc; ++a)
        readerCounts.push_back(qMax(1, QByteArray(argv[a]).toInt()));
    if (readerCounts.empty())
        readerCounts = {1, 4, 8};

    double ring4 = 0, mutex4 = 0, idle4 = 0, retired4 = 0, bare4 = 0, heldBack4 = 0;
    for (int readers : readerCounts) {
        const Outcome ring = runRing(jobs, count, readers);
        print("ring", readers, count, ring);
        const Outcome mutex = runMutex(jobs, count, readers);
        print("mutex", readers, count, mutex);
        if (readers == 4) {
            ring4 = ring.minDelivered / ring.seconds;
            heldBack4 = ring.heldBackSeconds / ring.seconds;
            const Outcome bare = runBare(jobs, count, readers);
            print("bare", readers, count, bare);
            bare4 = bare.minDelivered / bare.seconds;
            mutex4 = mutex.minDelivered / mutex.seconds;
            const Outcome idle = runRing(jobs, count, readers, Extra::IdleReader);
            print("ring+idle", readers, count, idle);
            const Outcome retired = runRing(jobs, count, readers, Extra::RetiredReader);
            print("ring+retired", readers, count, retired);
            idle4 = idle.minDelivered / idle.seconds;
            retired4 = retired.minDelivered / retired.seconds;
        }
    }
    if (mutex4 > 0) {
        std::printf("ring delivered to each of 4 readers: %.2f M/s (target >= 2)\n", ring4 / 1e6);
        std::printf("ring/mutex ratio (4 readers): %.2f (target >= 3)\n", ring4 / mutex4);
        std::printf("ring/mutex ratio (4 readers + 1 idle reader): %.2f, (4 readers + 1 retired "
                    "reader): %.2f\n",
            idle4 / mutex4, retired4 / mutex4);
        std::printf(
            "bare slots with the same JobPtr traffic, 4 readers: %.2f M/s (ring/bare %.2f); "
            "ring publisher held back by the slowest reader %.0f%% of the time\n",
            bare4 / 1e6, ring4 / bare4, heldBack4 * 100);
        return 0;
    }
    std::fprintf(stderr, "ring_bench: no ratio: it is taken with 4 readers, %s\n",
        std::find(readerCounts.begin(), readerCounts.end(), 4) == readerCounts.end()
            ? "not among the reader counts given"
            : "and the mutex run of 4 delivered nothing");
    return 1;
}
