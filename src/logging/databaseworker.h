#pragma once
// Feeds the per-day session database: opens and closes a `jobs` row as jobs enter and leave the
// job queue (a job run once for a caller brings its own row, opened and closed with its one
// execution), and drains every live run from the result stream into a queue that a writer loop,
// run as a task on Qt's global thread pool, hands in batches to its DayFileBatchWriter, which
// commits each in one transaction. The day file records live runs: its RingReader leaves played
// rows out (it never reads their lane), so a replay is neither written nor counted as lost.
//
// The object lives on the GUI thread; the drain runs on a thread of its own ("DB drain") and
// process() on the pool, so the GUI thread never drains. A row's opening and closing are entries
// of the same queue, in order with the executions: each carries the live lane's head at the
// moment it was asked for, the drain puts the runs published before that ahead of it, and the
// writer applies it only once the drain has passed that point. So the GUI thread never touches
// the file for them, never waits for the drain, and a job's executions land in the row of its
// stay in the queue.
//
// A device that cannot be reached (an external source's outage job) ends its row where its last
// reading was, while its window may stay open for hours; its next reading opens a new row. The
// writer loop does both, in the order of the jobs.

#include "core/cjob.h"
#include "core/jobqueue.h"
#include "core/perftimer.h"
#include "core/ringdrainclock.h"
#include "core/ringreader.h"
#include "core/threadendmark.h"
#include "logging/writefailurereport.h"
#include "logging/dayfilebatchwriter.h"
#include "logging/lostrun.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSqlDatabase>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

class DatabaseWorker : public QObject
{
    Q_OBJECT

public:
    // Up to this many jobs go into one transaction.
    static constexpr int MaxBatch = 1000;
    // A batch this large is written at once; a smaller one waits for more, but never longer than
    // GatherMs after its oldest job was queued.
    static constexpr int WakeThreshold = 50;
    static constexpr int GatherMs = 250;
    // While the ring gives jobs the drain runs this often; once it found none it sleeps until the
    // next publication wakes it (RingDrainClock), so an idle program never wakes the GUI thread
    // for it and a job is not held back after a quiet spell.
    static constexpr int DrainIntervalMs = 5;
    static constexpr size_t DrainBunch = 256;
    // Jobs the queue holds at most while the writer falls behind (each is a finished job with all
    // its results, a kilobyte or two: a burst of 16 sources at 1,000 jobs/s that stalls the writer
    // for seconds would otherwise hold a hundred megabytes and more). When it is full the oldest
    // queued job is dropped and counted as lost, said once a minute with the count. A row's
    // opening or closing is never dropped and does not count here: it comes from the user adding
    // or removing a job, a few a second at most.
    static constexpr int DefaultMaxQueuedJobs = 65536;

    explicit DatabaseWorker(QObject *parent = nullptr);
    // Over lanes of a test's or a benchmark's own.
    explicit DatabaseWorker(ResultLanes lanes, QObject *parent = nullptr);
    ~DatabaseWorker() override;

    bool isStopped() const;
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    // At shutdown: true lets the running loop write what is queued and end; no rows are closed.
    void setStopped(bool stopped);

    // Figures for the statistics, the window and the benchmark: the largest queue seen, the
    // longest drain tick on the GUI thread, the executions committed to the file and those it
    // does not hold: skipped by the drain when the ring lapped it, dropped by the full queue, given
    // up after a write's retry, or of a job whose row could not be written or was never opened.
    // While enabled, stored + lost = the jobs published since construction (once the queue is
    // written); each loss is said in the log, naming the day database, and marked in the file's
    // `lost_executions` with its span and cause (a mark the file cannot take is still counted).
    int longestQueue() const;
    // The queue's bound; tests make it small. Any thread.
    void setMaxQueuedJobs(int jobs) { m_maxQueuedJobs.store(std::max(1, jobs)); }
    qint64 longestDrainNs() const { return m_longestDrainNs.load(std::memory_order_relaxed); }
    // The longest drain that ran on the application's main (GUI) thread; 0 while none did.
    qint64 longestGuiDrainNs() const { return m_longestGuiDrainNs.load(std::memory_order_relaxed); }
    // The thread the drain runs on.
    QThread *drainThread() const { return m_drainThread; }
    quint64 lostExecutions() const
    {
        return m_lostExecutions.load(std::memory_order_relaxed) + m_writer.lostExecutions();
    }
    quint64 storedExecutions() const { return m_writer.storedExecutions(); }
    // The part of the lost that the ring skipped.
    quint64 skippedByRing() const { return m_reader.lost(); }
    // Jobs taken from the ring since construction, written or (while disabled) dropped.
    quint64 drainedCount() const { return m_drainedCount.load(std::memory_order_relaxed); }

public slots:
    void onJobFinished(JobPtr job);
    // The writer loop; run it as a task on the global thread pool. Returns once it has ended.
    // A call made while an earlier loop still runs takes over from it: the earlier one leaves at
    // its next batch boundary and the new one starts only after it has gone.
    void process();
    // Lets the loop write what is queued, waits for it (up to about 10 s), then closes the open
    // rows that have executions and deletes those that have none. The drain keeps pace with the
    // ring while stopped and drops what it reads, so a start begins with the jobs after it.
    void stop();
    // Makes a stopped writer ready for a new loop, with new rows for the jobs still in the queue;
    // the caller starts that loop.
    void start();
    // A job entered or left the job queue: its row opens or closes, started or ended now, once
    // the writer has written what was finished before. Neither touches the file nor waits.
    void jobStarted(const CJob &job);
    void jobStopped(const CJob &job);
    // Finished jobs waiting for the writer.
    int queueCount();
    void onJobQueueEvent(JobQueue::Event event, CJob job);
    // Reads what the stream holds into the queue. Its own thread calls it; another caller (a test)
    // takes turns with it.
    void drainRingBuffer();
    // At shutdown: stops the drain's timer and drains once more, on the drain's thread; returns
    // when that drain is done (a bounded wait).
    void flushRingBuffer();

private:
    struct QueuedJob
    {
        enum class Kind { Execution, OpenRow, CloseRow };
        JobPtr job; // the finished job, or the job whose row opens or closes
        qint64 queuedAtMs = 0;
        bool outage = false; // an external source's device cannot be reached
        Kind kind = Kind::Execution;
        qint64 rowTimeMs = 0; // a row entry: when the job entered or left the queue
        // An execution: its index in the live lane (the largest for one handed in directly). A
        // row entry: the lane's head when it was asked for; the runs published before it go first.
        quint64 index = ~quint64(0);
    };

    // A loss found by the drain or the queue (any thread but the writer's): marked by the writer.
    void noteLostRun(LostRun run);

    void startDrain();
    void connectSources();
    void disconnectSources();
    // Under m_queueMutex: where an execution of job at the lane's index goes among the row
    // entries asked for after it was published.
    std::deque<QueuedJob>::iterator placeOf(quint64 index, const CJob &job);
    // Under m_queueMutex: a row entry the drain has passed (or the loop ends).
    bool rowChangeReady(const QueuedJob &entry) const;
    // Appends finished jobs to the queue under one lock and empties the list.
    void enqueue(std::vector<QueuedJob> &jobs);
    // Appends a row's opening or closing, after what the stream held until now (afterDrained;
    // else at once, before anything the drain reads later).
    void enqueueRowChange(QueuedJob::Kind kind, const CJob &job, bool afterDrained = true);
    // Writer loop: waits until there is work, or a small batch has gathered long enough; false
    // when this loop gives way to a later one. lock holds m_queueMutex.
    bool waitForWork(std::unique_lock<std::mutex> &lock, quint64 generation);
    // Writer loop, under m_queueMutex: takes the next batch into batch and the row entry that
    // follows it (if any) into rowChange; returns the batch's size.
    int takeBatch(std::vector<JobPtr> &batch, QueuedJob &rowChange, bool &endsWithOutage);

    QSqlDatabase m_db;
    QString m_connectionName;

    // Standard mutex and conditions: ThreadSanitizer follows their waits, which it cannot do for
    // QWaitCondition.
    mutable std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::condition_variable m_loopEnded;
    std::deque<QueuedJob> m_queue;
    bool m_stop = false;
    bool m_loopFinished = false;
    bool m_loopRunning = false; // a loop owns the writer's loop state
    int m_queuedExecutions = 0; // the queue's entries that are finished jobs
    quint64 m_loopGeneration = 0; // the newest process() call; older loops give way to it
    int m_longestQueue = 0;
    // The live lane's index below which the drain has queued (or dropped) every run; a row entry
    // waits for it to pass the entry's index. Under m_queueMutex.
    quint64 m_drainedTo = 0;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_halted{false}; // between stop() and start(): the drain drops what it reads

    std::atomic<int> m_batchSize{0};
    std::atomic<int> m_queueLength{0};
    DayFileBatchWriter m_writer{m_queueLength};

    // The day file keeps live runs: played rows are not read.
    RingReader m_reader;
    std::mutex m_drainMutex; // one drain at a time
    QThread *m_drainThread = nullptr;
    std::optional<morva::ThreadEndMark> m_drainEnd;
    QObject *m_drainHome = nullptr; // on the drain's thread
    RingDrainClock *m_drainClock = nullptr; // child of m_drainHome
    QMetaObject::Connection m_queueConnection;

    PerfTimer m_enqueueStats;
    PerfTimer m_drainStats;

    QElapsedTimer m_clock;
    std::atomic<qint64> m_longestDrainNs{0};
    std::atomic<qint64> m_longestGuiDrainNs{0};
    // The drain's and the queue's losses; the writer counts its own.
    std::atomic<quint64> m_lostExecutions{0};
    WriteFailureReport m_queueOverflow{"DB", "executions"};
    std::atomic<int> m_maxQueuedJobs{DefaultMaxQueuedJobs};
    std::atomic<quint64> m_drainedCount{0};

    // Losses the writer has not taken yet; under m_queueMutex.
    std::vector<LostRun> m_lostRuns;
    // The drain's: the time of the last job it read, where a gap after it starts.
    qint64 m_lastDrainedTs = 0;
};
