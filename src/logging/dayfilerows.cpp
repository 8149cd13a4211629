#include "logging/dayfilerows.h"

#include "core/jobqueue.h"
#include "core/morvalog.h"
#include "core/utf8.h"
#include "logging/sessiondatabase.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

const char *const DayFileRowsLog = "DB";
// The caller a row of a queued job is stored with.
const QString QueueCaller = QStringLiteral("queue");

using morva::fromUtf8;

// Opens a row for job (its ECU, job, display and virtual names), started at startMs.
bool insertJobRow(QSqlQuery &query, const CJob &job, qint64 startMs, quint64 runningMs)
{
    if (!query.prepare(QLatin1String(SessionDatabase::InsertJob)))
        return false;
    query.addBindValue(fromUtf8(job.ecuName));
    query.addBindValue(fromUtf8(job.jobName));
    query.addBindValue(fromUtf8(job.displayName));
    query.addBindValue(startMs);
    query.addBindValue(qint64(0)); // no end yet
    query.addBindValue(runningMs);
    query.addBindValue(fromUtf8(job.virtualName));
    query.addBindValue(QueueCaller); // the queue's rows and a device's; a one-shot binds its own
    return query.exec();
}

} // namespace

DayFileRows::DayFileRows(QMutex &writeLock, WriteFailureReport &failures)
    : m_writeLock(writeLock)
    , m_writeFailures(failures)
{
}

QString DayFileRows::keyOf(const CJob &job)
{
    return fromUtf8(job.ecuName) + QLatin1Char('|') + job.getName();
}

QString DayFileRows::nameOf(const CJob &job)
{
    return fromUtf8(job.ecuName) + QLatin1Char(':') + job.getName();
}

// What a failed statement says about its cause ("database or disk is full"): SQLite's own text,
// the same whichever statement met it, so that one cause is reported once.
QString DayFileRows::causeOf(const QSqlError &error)
{
    const QString text = error.databaseText();
    return text.isEmpty() ? error.text() : text;
}

QString DayFileRows::causeOf(const QSqlError &error, const QSqlDatabase &db)
{
    const QString cause = causeOf(error);
    if (!cause.isEmpty() || db.isOpen())
        return cause.isEmpty() ? QStringLiteral("no cause given by the database") : cause;
    const QString folder = QFileInfo(db.databaseName()).absolutePath();
    const QString openCause = causeOf(db.lastError());
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("the folder %1 does not exist").arg(folder)
            + (openCause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(openCause));
    return openCause.isEmpty() ? QStringLiteral("the session database is not open") : openCause;
}

bool DayFileRows::unstored(const CJob &job)
{
    QMutexLocker cacheLock(&m_cacheMutex);
    return m_unstoredRows.contains(keyOf(job));
}

void DayFileRows::openRow(QSqlDatabase &db, const CJob &job, qint64 startMs)
{
    {
        // Its runs came first and opened the row of this stay already.
        QMutexLocker cacheLock(&m_cacheMutex);
        if (m_openedAhead.remove(keyOf(job)))
            return;
    }
    m_writeLock.lock();
    QSqlQuery query(db);
    // A statement that cannot be prepared (a full disk, a file that did not open) carries its
    // cause from here; the execution would only add "Parameter count mismatch".
    const bool ok = insertJobRow(query, job, startMs, job.runningTime);
    const QVariant insertId = ok ? query.lastInsertId() : QVariant();
    m_writeLock.unlock();

    if (!ok) {
        // Its executions cannot be stored: the loop counts them as lost.
        {
            QMutexLocker cacheLock(&m_cacheMutex);
            m_unstoredRows.insert(keyOf(job));
        }
        m_writeFailures.note(QStringLiteral("Error inserting job ") + nameOf(job),
            causeOf(query.lastError(), db), 0);
        return;
    }
    if (insertId.isValid()) {
        QMutexLocker cacheLock(&m_cacheMutex);
        m_idCache.insert(keyOf(job), insertId.toLongLong());
        m_unstoredRows.remove(keyOf(job));
        m_endedByOutage.remove(keyOf(job));
    }
}

void DayFileRows::closeRow(QSqlDatabase &db, const CJob &job, qint64 endMs)
{
    {
        // Gone from the queue: a later reading of its device opens no row of its own.
        QMutexLocker cacheLock(&m_cacheMutex);
        m_endedByOutage.remove(keyOf(job));
        // A stay that ends before its announcement came: none comes for it any more.
        m_openedAhead.remove(keyOf(job));
    }
    bool idFailed = false;
    const qint64 id = getJobId(db, job, &idFailed);
    if (id < 0) {
        // The job has no row to close: its start could not be stored (said then, with its cause),
        // or the look-up failed (said by getJobId).
        MLOG_INFO(DayFileRowsLog,
            QStringLiteral("jobStopped: no stored row of ") + nameOf(job)
                + (idFailed ? QStringLiteral(" could be looked up") : QStringLiteral(" to close")));
        MLOG_INFO(DayFileRowsLog, QStringLiteral(" << jobStopped: ") + nameOf(job));
        return;
    }
    MLOG_INFO(DayFileRowsLog,
        QStringLiteral("jobStopped, query: UPDATE jobs SET endTime=%1 WHERE id=%2")
            .arg(endMs)
            .arg(id));

    m_writeLock.lock();
    QSqlQuery update(db);
    // A statement that cannot be prepared says why; executing it would only add "Parameter count
    // mismatch".
    bool closed = update.prepare(QLatin1String(SessionDatabase::CloseJob));
    if (closed) {
        update.addBindValue(endMs); // the end time
        update.addBindValue(endMs); // and from it the running time
        update.addBindValue(id);
        closed = update.exec();
    }
    const int affected = closed ? update.numRowsAffected() : 0;
    m_writeLock.unlock();

    if (!closed) {
        MLOG_ERROR(DayFileRowsLog,
            QStringLiteral("jobStopped: cannot close the row of ") + nameOf(job)
                + QStringLiteral(": ") + causeOf(update.lastError(), db));
    } else if (affected == 0) {
        MLOG_INFO(DayFileRowsLog,
            QStringLiteral("jobStopped: the row %1 of %2 had ended already, at its device's outage")
                .arg(id)
                .arg(nameOf(job)));
    } else if (affected != 1) {
        MLOG_ERROR(DayFileRowsLog,
            QStringLiteral("jobStopped: closing the row %1 of %2 changed %3 rows")
                .arg(id)
                .arg(nameOf(job))
                .arg(affected));
    } else {
        MLOG_INFO(DayFileRowsLog, QStringLiteral("Rows affected by update: %1").arg(affected));
    }

    MLOG_INFO(DayFileRowsLog, QStringLiteral(" << jobStopped: ") + nameOf(job));
}

qint64 DayFileRows::getJobId(QSqlDatabase &db, const CJob &job, bool *failed)
{
    if (failed)
        *failed = false;
    MLOG_TRACE(DayFileRowsLog, " >getJobId:");
    {
        QMutexLocker lock(&m_cacheMutex);
        const auto it = m_idCache.constFind(keyOf(job));
        if (it != m_idCache.constEnd()) {
            MLOG_TRACE(DayFileRowsLog, QStringLiteral(" <getJobId (cache):%1").arg(it.value()));
            return it.value();
        }
    }
    qint64 id = -1;
    QSqlQuery query(db);
    bool ok = query.prepare(QLatin1String(SessionDatabase::SelectOpenJobId));
    if (ok) {
        query.addBindValue(fromUtf8(job.ecuName));
        query.addBindValue(fromUtf8(job.jobName));
        ok = query.exec();
    }
    if (!ok) {
        if (failed)
            *failed = true;
        const QString error = causeOf(query.lastError(), db);
        if (firstReport(QStringLiteral("query|") + error))
            MLOG_ERROR(DayFileRowsLog,
                QStringLiteral("Can't get jobid : -1, ") + nameOf(job) + QStringLiteral(": ")
                    + error + QStringLiteral(" (said once)"));
    } else if (query.next()) {
        id = query.value(0).toLongLong();
    }
    MLOG_TRACE(DayFileRowsLog, QStringLiteral(" <getJobId:%1").arg(id));
    return id;
}

bool DayFileRows::firstReport(const QString &cause)
{
    QMutexLocker lock(&m_cacheMutex);
    if (m_reportedCauses.contains(cause))
        return false;
    m_reportedCauses.insert(cause);
    return true;
}

void DayFileRows::reopenReturnedDevices(
    QSqlDatabase &db, const std::vector<JobPtr> &batch, size_t count)
{
    QMutexLocker cacheLock(&m_cacheMutex);
    if (m_endedByOutage.isEmpty())
        return;
    for (size_t i = 0; i < count && !m_endedByOutage.isEmpty(); ++i) {
        const CJob &reading = *batch[i];
        const QString key = keyOf(reading);
        const auto ended = m_endedByOutage.constFind(key);
        if (ended == m_endedByOutage.constEnd())
            continue;
        const CJob &names = ended.value();
        QSqlQuery insert(db);
        // Back from its first reading.
        const bool ok = insertJobRow(insert, names, reading.lastExecTime, reading.runningTime);
        const QVariant id = ok ? insert.lastInsertId() : QVariant();
        if (!id.isValid()) {
            // Its readings stay in the ended row, as before the outage; said once per cause.
            m_writeFailures.note(QStringLiteral("Error inserting job ") + nameOf(names),
                causeOf(insert.lastError(), db), 0);
            m_endedByOutage.erase(ended);
            continue;
        }
        MLOG_INFO(DayFileRowsLog,
            QStringLiteral("%1 reads again: row %2").arg(nameOf(names)).arg(id.toLongLong()));
        m_idCache.insert(key, id.toLongLong());
        m_endedByOutage.erase(ended);
    }
}

void DayFileRows::openRowsAhead(QSqlDatabase &db, const std::vector<JobPtr> &batch, size_t count)
{
    const CJob *previous = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const CJob &run = *batch[i];
        if (!run.caller.empty())
            continue;
        if (previous && previous->ecuName == run.ecuName && previous->jobName == run.jobName
            && previous->virtualName == run.virtualName)
            continue;
        previous = &run;
        // Only a job the queue holds: a source that never queued its job gets no row.
        CJob queued;
        if (!JobQueue::instance()->contains(run, &queued))
            continue;
        const QString key = keyOf(run);
        {
            QMutexLocker cacheLock(&m_cacheMutex);
            if (m_idCache.contains(key) || m_unstoredRows.contains(key)
                || m_endedByOutage.contains(key))
                continue;
        }
        bool lookupFailed = false;
        if (getJobId(db, run, &lookupFailed) != -1 || lookupFailed)
            continue;
        QSqlQuery insert(db);
        const bool ok = insertJobRow(insert, queued, run.lastExecTime, queued.runningTime);
        const QVariant id = ok ? insert.lastInsertId() : QVariant();
        if (!id.isValid())
            continue; // the batch counts its runs as lost, as for any row it cannot find
        MLOG_INFO(DayFileRowsLog,
            QStringLiteral("%1 ran before its queue event came: row %2 from its first run")
                .arg(nameOf(queued))
                .arg(id.toLongLong()));
        QMutexLocker cacheLock(&m_cacheMutex);
        m_idCache.insert(key, id.toLongLong());
        m_openedAhead.insert(key);
    }
}

void DayFileRows::endRowAtOutage(
    QSqlDatabase &db, const CJob &outage, qint64 rowId, quint32 outageNumber)
{
    qint64 end = outage.lastExecTime;
    QSqlQuery before(db);
    if (before.prepare(QLatin1String(SessionDatabase::SelectReadingBefore))) {
        before.addBindValue(rowId);
        before.addBindValue(outageNumber);
        if (before.exec() && before.next())
            end = before.value(0).toLongLong();
    }
    before.finish();
    QSqlQuery row(db);
    row.prepare(QLatin1String(SessionDatabase::SelectJob));
    row.addBindValue(rowId);
    CJob names;
    if (row.exec() && row.next()) {
        names.ecuName = row.value(QStringLiteral("prgName")).toString().toStdString();
        names.jobName = row.value(QStringLiteral("name")).toString().toStdString();
        names.displayName = row.value(QStringLiteral("displayName")).toString().toStdString();
        names.virtualName = row.value(QStringLiteral("virtualName")).toString().toStdString();
        end = std::max(end, row.value(QStringLiteral("startTime")).toLongLong());
    }
    row.finish();
    QSqlQuery close(db);
    bool closed = close.prepare(QLatin1String(SessionDatabase::CloseJob));
    if (closed) {
        close.addBindValue(end);
        close.addBindValue(end);
        close.addBindValue(rowId);
        closed = close.exec();
    }
    if (!closed) {
        m_writeFailures.note(QStringLiteral("Error ending the row of ") + nameOf(outage),
            causeOf(close.lastError(), db), 0);
        return;
    }
    if (close.numRowsAffected() != 1)
        return; // ended already: a second outage before the device read again
    MLOG_INFO(DayFileRowsLog,
        QStringLiteral("%1 cannot be reached (%2): row %3 ended at its last reading")
            .arg(nameOf(outage), fromUtf8(outage.errorText))
            .arg(rowId));
    QMutexLocker cacheLock(&m_cacheMutex);
    m_endedByOutage.insert(keyOf(outage), names);
}

void DayFileRows::closeOpenRows(QSqlDatabase &db)
{
    m_writeLock.lock();
    QSqlQuery open(db);
    QList<qint64> openIds;
    if (!open.exec(QLatin1String(SessionDatabase::SelectOpenJobs))) {
        MLOG_ERROR(DayFileRowsLog,
            QStringLiteral("stop(): failed to query open jobs: ") + open.lastError().text());
    } else {
        while (open.next())
            openIds.append(open.value(0).toLongLong());
        open.finish();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const qint64 id : openIds) {
            QSqlQuery count(db);
            count.prepare(QLatin1String(SessionDatabase::CountExecutions));
            count.addBindValue(id);
            if (!count.exec() || !count.next())
                continue;
            const qint64 executions = count.value(0).toLongLong();
            count.finish();
            if (executions > 0) {
                QSqlQuery close(db);
                close.prepare(QLatin1String(SessionDatabase::CloseJobAtStop));
                close.addBindValue(now); // the end time
                close.addBindValue(now); // and from it the running time
                close.addBindValue(id);
                if (!close.exec())
                    MLOG_ERROR(DayFileRowsLog,
                        QStringLiteral("stop(): failed to close job row: ")
                            + close.lastError().text());
            } else {
                QSqlQuery drop(db);
                drop.prepare(QLatin1String(SessionDatabase::DeleteJob));
                drop.addBindValue(id);
                if (!drop.exec())
                    MLOG_ERROR(DayFileRowsLog,
                        QStringLiteral("stop(): failed to delete empty job row: ")
                            + drop.lastError().text());
                QSqlQuery dropDefinitions(db);
                dropDefinitions.prepare(QLatin1String(SessionDatabase::DeleteDefinitions));
                dropDefinitions.addBindValue(id);
                dropDefinitions.exec();
            }
        }
    }
    m_writeLock.unlock();
}

void DayFileRows::forgetRows()
{
    QMutexLocker lock(&m_cacheMutex);
    m_idCache.clear();
    m_endedByOutage.clear(); // every row is closed: none is opened again by a reading
    m_openedAhead.clear(); // a start opens a row for every queued job anew
}
