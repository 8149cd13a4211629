#pragma once
// Writes the executions DatabaseWorker's writer loop takes from its queue into the per-day session
// database: batches of finished jobs in one transaction each (retried once), with the definitions
// of a row's results, a job run once for a caller with a row of its own, and the marks of
// executions the file does not hold. It finds each execution's row through its DayFileRows,
// numbers the executions, and counts what it stored and lost.
//
// Its writing runs on the one running writer loop (a thread of the pool), under its write lock.
// The counters and failures() are read from any thread.

#include "core/cjob.h"
#include "core/timingmetric.h"
#include "logging/dayfilerows.h"
#include "logging/lostrun.h"
#include "logging/writefailurereport.h"

#include <QMutex>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <utility>
#include <vector>

class DayFileBatchWriter
{
public:
    // queueLength is the writer queue's length, which the writer's log lines name.
    explicit DayFileBatchWriter(const std::atomic<int> &queueLength);

    // Writes one batch in one transaction, retried once on failure.
    // endsWithOutage: the batch's last job is a device's outage, and no other outage is in it.
    void writeBatch(QSqlDatabase &db, const std::vector<JobPtr> &batch, bool endsWithOutage);
    // Losses found by the drain or the queue join the marks that the next transaction writes;
    // runs is emptied. Under the queue's lock, by the loop.
    void takeLostRuns(std::vector<LostRun> &runs);
    bool hasUnmarkedRuns() const { return !m_unmarkedRuns.empty(); }
    // The waiting marks in a transaction of their own, when no batch carries them.
    void writeLostRuns(QSqlDatabase &db);

    // The rows the executions go to; the writer loop opens and closes them through here, and a stop
    // closes them all.
    DayFileRows &rows() { return m_rows; }

    // The day file's write failures, said once per cause; the schema's and the open's go here
    // too.
    WriteFailureReport &failures() { return m_writeFailures; }
    quint64 storedExecutions() const { return m_storedExecutions.load(std::memory_order_relaxed); }
    // Executions the writer could not store (the drain's and the queue's losses are not here).
    quint64 lostExecutions() const { return m_lostExecutions.load(std::memory_order_relaxed); }
    // The position in the batch being written, for the log.
    int currentJobInBatch() const { return m_currentJobInBatch.load(); }

private:
    // What a batch writes, gathered before its transaction commits.
    struct Gathered
    {
        QVariantList ids;
        QVariantList numbers;
        QVariantList stamps;
        QVariantList vals;
        // Rows whose definitions this batch writes: the job that brought each one.
        std::vector<std::pair<qint64, const CJob *>> newRows;
        // Their units by index once the batch commits (the committed ones and the new ones).
        QHash<qint64, std::vector<std::string>> newUnits;
        // Executions that cannot be stored because their row could not be written or found.
        quint64 lostWithoutRow = 0;
        // Executions of a job that has no open row (it never entered the queue).
        quint64 withoutOpenRow = 0;
        // The marks of both: where they were in time.
        LostRun noRow;
        LostRun unstoredRow;
        // The batch's time span and its one row, or -1: the mark of a write that fails.
        LostRun failedWrite;
        // Jobs run once for a caller: each opens and closes a row of its own, written after the
        // batch.
        std::vector<std::pair<const CJob *, quint32>> oneShots;
        qint64 outageRow = -1; // the row the batch's closing outage was written to
        quint32 outageNumber = 0;
    };

    void lockWrite();
    void unlockWrite();

    // Inside its transaction: writes the marks waiting in m_unmarkedRuns; returns how many of them
    // (from the first) went in. A mark that cannot be written waits for the next transaction.
    size_t insertLostRuns(QSqlDatabase &db);
    // Inside the batch's transaction: each job's row, definitions and number into gathered.
    void gatherRows(QSqlDatabase &db, const std::vector<JobPtr> &batch, bool endsWithOutage,
        Gathered &gathered);
    // Inserts the gathered executions and the waiting marks and commits, once more in a fresh
    // transaction on failure. marked: the marks that went in; error: the last failure's cause.
    bool commitRows(QSqlDatabase &db, const Gathered &gathered, size_t &marked, QString &error);
    // The definitions of the job's results that the row does not have committed yet (all of them
    // at first, the new ones when a job's results grow), each with the unit its values are stored
    // in.
    bool writeDefinitions(QSqlDatabase &db, qint64 id, const CJob &job);
    // The job's values as the row stores them: each in the unit its definition names (units, by
    // index; null: none known). A value that came in another unit is restated in that one, or
    // stored empty where the unit system cannot restate it (said once per row, result and unit).
    void appendDefinedVals(
        QByteArray &out, const CJob &job, qint64 id, const std::vector<std::string> *units);
    // Before the first execution this program writes to a row: a row that an earlier run of the
    // program left open holds numbers from that run, and the counter starts at 0 in each; it goes
    // on past the row's highest, so that the row's numbers keep rising (the executions' key, and
    // their order).
    void numberPast(QSqlDatabase &db, qint64 rowId);
    // A job run once for a caller (CJob::caller): its row, opened and closed, with its one
    // execution numbered number, in one transaction of its own, retried once.
    void writeOneShot(QSqlDatabase &db, const CJob &job, quint32 number);
    bool insertOneShot(QSqlDatabase &db, const CJob &job, quint32 number);

    const std::atomic<int> &m_queueLength;
    QMutex m_writeLock;
    std::atomic<int> m_currentJobInBatch{0};

    morva::TimingMetric m_batchMetric;
    std::atomic<quint64> m_lostExecutions{0};
    std::atomic<quint64> m_storedExecutions{0};
    WriteFailureReport m_writeFailures{"DB", "executions"};
    DayFileRows m_rows{m_writeLock, m_writeFailures};

    // Owned by the one running writer loop (handed over under the worker's queue lock).
    // Losses taken but not yet in the file: a failed transaction leaves them for the next.
    std::vector<LostRun> m_unmarkedRuns;
    QSet<qint64> m_definedRows;
    // The unit of each result a row defines, by index, as committed.
    QHash<qint64, std::vector<std::string>> m_definedUnits;
    QSet<QString> m_unitChangesSaid; // "<row>|<index>|<unit>"; bounded
    quint32 m_executionCounter = 0;
};
