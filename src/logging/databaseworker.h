#pragma once
// Feeds the per-day session database: opens and closes a `jobs` row as jobs enter and leave the
// job queue (a job run once for a caller brings its own row, opened and closed with its one
// execution), and drains every finished job from the result ring into a queue that a writer loop,
// run as a task on Qt's global thread pool, hands in batches to its DayFileBatchWriter, which
// commits each in one transaction. The object lives on
// the GUI thread; only process() runs elsewhere. A row's opening and closing are entries of the
// same queue, in order with the executions, so the GUI thread never touches the file for them and
// a job's executions land in the row of its stay in the queue.
//
// A device that cannot be reached (an external source's outage job) ends its row where its last
// reading was, while its window may stay open for hours; its next reading opens a new row. The
// writer loop does both, in the order of the jobs.

#include "core/cjob.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "core/perftimer.h"
#include "core/ringdrainclock.h"
#include "core/ringlossreport.h"
#include "logging/dayfilebatchwriter.h"
#include "logging/lostrun.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSqlDatabase>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <algorithm>
#include <mutex>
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
    quint64 lostExecutions() const
    {
        return m_lostExecutions.load(std::memory_order_relaxed) + m_writer.lostExecutions();
    }
    quint64 storedExecutions() const { return m_writer.storedExecutions(); }
    // The part of the lost that the ring skipped.
    quint64 skippedByRing() const { return m_ringLoss.lost(); }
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
    void drainRingBuffer();
    // At shutdown: stops the drain timer and drains once more.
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
    };

    // A loss found by the drain or the queue (any thread but the writer's): marked by the writer.
    void noteLostRun(LostRun run);

    void connectSources();
    void disconnectSources();
    // Appends finished jobs to the queue under one lock and empties the list.
    void enqueue(std::vector<QueuedJob> &jobs);
    // Appends a row's opening or closing, after what the ring held until now.
    void enqueueRowChange(QueuedJob::Kind kind, const CJob &job);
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
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_halted{false}; // between stop() and start(): the drain drops what it reads

    std::atomic<int> m_batchSize{0};
    std::atomic<int> m_queueLength{0};
    DayFileBatchWriter m_writer{m_queueLength};

    JobResultRing::Cursor *m_ringCursor = nullptr;
    RingDrainClock m_drainClock;
    QMetaObject::Connection m_queueConnection;

    PerfTimer m_enqueueStats;
    PerfTimer m_drainStats;

    QElapsedTimer m_clock;
    std::atomic<qint64> m_longestDrainNs{0};
    // The drain's and the queue's losses; the writer counts its own.
    std::atomic<quint64> m_lostExecutions{0};
    RingLossReport m_ringLoss;
    WriteFailureReport m_queueOverflow{"DB", "executions"};
    std::atomic<int> m_maxQueuedJobs{DefaultMaxQueuedJobs};
    std::atomic<quint64> m_drainedCount{0};

    // Losses the writer has not taken yet; under m_queueMutex.
    std::vector<LostRun> m_lostRuns;
    // GUI thread: the time of the last job the drain read, where a gap after it starts.
    qint64 m_lastDrainedTs = 0;
};
