#pragma once
// The `jobs` rows of the per-day session database as the writer loop keeps them: a job's open row,
// looked up once and cached by ECU and job name; its opening and closing as the queue's row
// entries ask; the row a device's outage ends at its last reading and the new one its next reading
// opens; the row of a queued job whose runs came before the queue announced it; and at a stop,
// every open row closed, or deleted when it holds no executions. DayFileBatchWriter writes the
// executions into these rows.
//
// Used by the one running writer loop (a thread of the pool), under the write lock the batch
// writer holds while it writes; openRow, closeRow and closeOpenRows take that lock themselves.
// closeOpenRows and forgetRows run on the stopping thread once the loop has ended.

#include "core/cjob.h"
#include "logging/writefailurereport.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include <vector>

class QSqlError;

class DayFileRows
{
public:
    // writeLock guards the file's writes; failures are the day file's, said once per cause.
    DayFileRows(QMutex &writeLock, WriteFailureReport &failures);

    // A job's row in the cache: its ECU and job name (the virtual name when it has one).
    static QString keyOf(const CJob &job);
    // A job as the log names it: "ECU:job".
    static QString nameOf(const CJob &job);
    // What a failed statement says about its cause ("database or disk is full"): SQLite's own
    // text, the same whichever statement met it, so that one cause is reported once.
    static QString causeOf(const QSqlError &error);
    // Why a statement on db failed. A statement on a database that never opened carries no error
    // of its own: the cause is the open's, and a missing folder is said as such.
    static QString causeOf(const QSqlError &error, const QSqlDatabase &db);

    // The job's open row, or -1; failed (when given) tells a failed look-up from a missing row.
    qint64 getJobId(QSqlDatabase &db, const CJob &job, bool *failed = nullptr);
    // The job's row could not be written: its executions cannot be stored.
    bool unstored(const CJob &job);
    // True the first time a failure of this cause is seen: an error that repeats is logged once.
    bool firstReport(const QString &cause);

    // A row entry of the queue: the job's row opens at startMs or closes at endMs.
    void openRow(QSqlDatabase &db, const CJob &job, qint64 startMs);
    void closeRow(QSqlDatabase &db, const CJob &job, qint64 endMs);
    // Under the write lock, before a batch's transaction. Rows ended by an outage whose device
    // reads again in the first count jobs of batch get a new row, starting at that reading.
    void reopenReturnedDevices(QSqlDatabase &db, const std::vector<JobPtr> &batch, size_t count);
    // Under the write lock, before a batch's transaction. A queued job whose runs come before the
    // queue's event that announces it (added on another thread, the event still on its way) gets
    // its row here, from its first run; the row opening that follows finds it open.
    void openRowsAhead(QSqlDatabase &db, const std::vector<JobPtr> &batch, size_t count);
    // Under the write lock, after the batch's commit: the row of the outage job ends at the row's
    // reading before the outage's execution outageNumber (the outage's own time when there is
    // none).
    void endRowAtOutage(QSqlDatabase &db, const CJob &outage, qint64 rowId, quint32 outageNumber);

    // At a stop: closes the open rows that have executions and deletes those that have none.
    void closeOpenRows(QSqlDatabase &db);
    // Every row is closed: none is found in the cache, opened again by a device's reading, or
    // taken as opened ahead of its announcement.
    void forgetRows();

private:
    QMutex &m_writeLock;
    WriteFailureReport &m_writeFailures;

    QHash<QString, qint64> m_idCache;
    QSet<QString> m_reportedCauses; // under m_cacheMutex
    QSet<QString> m_unstoredRows; // cache keys whose row insert failed; under m_cacheMutex
    // Rows ended by their device's outage, by cache key: the names a new row takes; under
    // m_cacheMutex.
    QHash<QString, CJob> m_endedByOutage;
    // Rows opened ahead of their job's announcement, by cache key: that announcement opens no
    // second row. Under m_cacheMutex.
    QSet<QString> m_openedAhead;
    QMutex m_cacheMutex;
};
