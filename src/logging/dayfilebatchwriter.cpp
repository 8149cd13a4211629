/*
 * Writes batches of job executions into a session database and counts those that could not be
 * stored. writeBatch drives it: gatherRows finds each job's row and fills parallel lists,
 * commitRows inserts them in one transaction with one retry, and jobs that name a caller follow,
 * each in a transaction of its own. Lost executions wait as runs in m_unmarkedRuns until
 * insertLostRuns has written them, with a batch or through writeLostRuns. What is remembered about
 * definitions changes only after a commit, so a rollback does not leave memory ahead of the file.
 */
#include "logging/dayfilebatchwriter.h"

#include "core/jobqueue.h"
#include "core/morvalog.h"
#include "core/unitsystem.h"
#include "core/utf8.h"
#include "logging/sessiondatabase.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char *const BatchWriterLog = "DB";

using morva::fromUtf8;

} // namespace

DayFileBatchWriter::DayFileBatchWriter(const std::atomic<int> &queueLength)
    : m_queueLength(queueLength)
    , m_batchMetric(QStringLiteral("DayFileBatchWriter::batchWrite"))
{
}

// Why a statement on db failed. A statement on a database that never opened carries no error of
// its own: the cause is the open's, and a missing folder is said as such.
size_t DayFileBatchWriter::insertLostRuns(QSqlDatabase &db)
{
    // Expects an open transaction and neither commits nor erases: the caller erases that many runs
    // from the front once its commit has succeeded. Stopping at the first failure keeps the
    // written runs a prefix of the list, which the count relies on.
    if (m_unmarkedRuns.empty())
        return 0;
    QSqlQuery insert(db);
    if (!insert.prepare(QLatin1String(SessionDatabase::InsertLostExecutions))) {
        m_writeFailures.note(QStringLiteral("_Error marking lost executions"),
            DayFileRows::causeOf(insert.lastError(), db), 0);
        return 0;
    }
    size_t written = 0;
    for (const LostRun &run : m_unmarkedRuns) {
        qint64 rowId = run.rowId;
        // A run that names no row but has its job is looked up again, since the row may exist by
        // now; if there is still none, null is bound.
        if (rowId < 0 && run.job)
            rowId = m_rows.getJobId(db, *run.job);
        insert.addBindValue(rowId < 0 ? QVariant(QMetaType::fromType<qint64>()) : QVariant(rowId));
        insert.addBindValue(run.fromTs);
        insert.addBindValue(run.toTs);
        insert.addBindValue(qint64(run.count));
        insert.addBindValue(QString::fromLatin1(run.cause));
        if (!insert.exec()) {
            m_writeFailures.note(QStringLiteral("_Error marking lost executions"),
                DayFileRows::causeOf(insert.lastError(), db), 0);
            break;
        }
        ++written;
    }
    return written;
}

void DayFileBatchWriter::writeLostRuns(QSqlDatabase &db)
{
    if (m_unmarkedRuns.empty())
        return;
    lockWrite();
    db.transaction();
    const size_t written = insertLostRuns(db);
    // With five runs and a failure on the fourth, three are committed and erased and two stay for
    // a later call. A failed commit keeps all five.
    if (written > 0 && db.commit())
        m_unmarkedRuns.erase(m_unmarkedRuns.begin(), m_unmarkedRuns.begin() + long(written));
    else
        db.rollback();
    unlockWrite();
}

void DayFileBatchWriter::lockWrite()
{
    MLOG_TRACE(BatchWriterLog, ">dbWrite lock");
    m_writeLock.lock();
}

void DayFileBatchWriter::unlockWrite()
{
    MLOG_TRACE(BatchWriterLog, "<dbWrite unlock");
    m_writeLock.unlock();
}

// Raises the execution counter so that numbers continue after the highest one the query gives for
// the row: with 41 there and the counter at 5 the next number is 42, while a counter at 50 stays.
// The upper bound keeps highest + 1 from wrapping to 0 in 32 bits. If the query fails or gives
// null, the counter is left alone.
void DayFileBatchWriter::numberPast(QSqlDatabase &db, qint64 rowId)
{
    QSqlQuery last(db);
    if (!last.prepare(QLatin1String(SessionDatabase::SelectLastNumber)))
        return;
    last.addBindValue(rowId);
    if (!last.exec() || !last.next() || last.value(0).isNull())
        return;
    const qint64 highest = last.value(0).toLongLong();
    if (highest >= qint64(m_executionCounter)
        && highest < qint64(std::numeric_limits<quint32>::max()))
        m_executionCounter = quint32(highest + 1);
}

// Starts at the first index not yet committed: with 3 units known and 5 results in the job,
// indexes 3 and 4 are written. m_definedUnits is not touched here, so a retry after a rollback
// starts from the same index again. A failed insert does not stop the loop; it shows in the return
// value, on which insertOneShot gives up.
bool DayFileBatchWriter::writeDefinitions(QSqlDatabase &db, qint64 id, const CJob &job)
{
    bool allOk = true;
    QSqlQuery query(db);
    query.prepare(QLatin1String(SessionDatabase::InsertDefinition));
    // A definition once written stays: its values keep the unit it names.
    const auto committed = m_definedUnits.constFind(id);
    const int defined = committed == m_definedUnits.constEnd() ? 0 : int(committed->size());
    for (int i = defined; i < job.getResultCount(); ++i) {
        const CJobResult &result = job.resultAt(i);
        MLOG_TRACE(BatchWriterLog,
            QStringLiteral("_DatabaseWorker() jobResult:%1").arg(fromUtf8(result.name)));
        query.addBindValue(id);
        query.addBindValue(i);
        query.addBindValue(fromUtf8(result.name));
        query.addBindValue(fromUtf8(result.unit));
        if (!query.exec()) {
            m_writeFailures.note(QStringLiteral("_Error inserting definition"),
                DayFileRows::causeOf(query.lastError()), 0);
            allOk = false;
        }
    }
    return allOk;
}

void DayFileBatchWriter::writeBatch(
    QSqlDatabase &db, const std::vector<JobPtr> &batch, bool endsWithOutage)
{
    QElapsedTimer batchClock;
    batchClock.start();
    const int n = int(batch.size());
    Gathered gathered;

    lockWrite();
    // Before the transaction, as a queued job's own row is: a retried batch finds it there.
    m_rows.reopenReturnedDevices(db, batch, endsWithOutage ? batch.size() - 1 : batch.size());
    // A batch that ends with an outage must not be empty, since its last job is held back from
    // both calls: of 5 jobs, 4 are passed. If that job turns out to have an open row,
    // endRowAtOutage ends it further down, after its execution has been through commitRows.
    m_rows.openRowsAhead(db, batch, endsWithOutage ? batch.size() - 1 : batch.size());
    MLOG_TRACE(BatchWriterLog, "_Transaction start");
    db.transaction();
    gatherRows(db, batch, endsWithOutage, gathered);

    // Marked in the transaction that writes the rows beside them.
    LostRun::addTo(m_unmarkedRuns, std::move(gathered.noRow));
    LostRun::addTo(m_unmarkedRuns, std::move(gathered.unstoredRow));
    QString error;
    size_t marked = 0;
    const bool committed = commitRows(db, gathered, marked, error);
    const QString what = QStringLiteral("_Error inserting execution batch");
    if (committed) {
        // Remembered only now: had these been noted while gathering, a rollback would leave rows
        // taken as defined whose definitions are not in the file, and no later batch would write
        // them.
        for (const auto &row : gathered.newRows)
            m_definedRows.insert(row.first);
        for (auto it = gathered.newUnits.cbegin(); it != gathered.newUnits.cend(); ++it)
            m_definedUnits.insert(it.key(), it.value());
        m_storedExecutions.fetch_add(quint64(gathered.ids.size()), std::memory_order_relaxed);
        m_unmarkedRuns.erase(m_unmarkedRuns.begin(), m_unmarkedRuns.begin() + long(marked));
        if (!gathered.ids.isEmpty())
            m_writeFailures.succeeded(QStringLiteral("session database"));
    } else {
        m_lostExecutions.fetch_add(quint64(gathered.ids.size()), std::memory_order_relaxed);
        m_writeFailures.note(what, error, quint64(gathered.ids.size()));
        LostRun::addTo(m_unmarkedRuns, std::move(gathered.failedWrite));
    }
    if (gathered.withoutOpenRow > 0)
        m_lostExecutions.fetch_add(gathered.withoutOpenRow, std::memory_order_relaxed);
    if (gathered.lostWithoutRow > 0) {
        m_lostExecutions.fetch_add(gathered.lostWithoutRow, std::memory_order_relaxed);
        m_writeFailures.note(
            QStringLiteral("_Can't store executions whose jobs row could not be written"),
            m_writeFailures.lastCause(), gathered.lostWithoutRow);
    }
    // Each one-shot begins its own transaction, so these wait until commitRows has committed or
    // rolled back the batch's. writeOneShot takes no lock itself and relies on the one still held
    // here.
    for (const auto &[job, number] : gathered.oneShots)
        writeOneShot(db, *job, number);
    if (gathered.outageRow >= 0)
        m_rows.endRowAtOutage(db, *batch.back(), gathered.outageRow, gathered.outageNumber);
    unlockWrite();
    MLOG_TRACE(BatchWriterLog, "_Transaction after commit");

    const qint64 ns = batchClock.nsecsElapsed();
    m_batchMetric.record(ns);
    MLOG_DEBUG(BatchWriterLog,
        QStringLiteral("_batch:%1, queue:%2, %3 ms")
            .arg(n)
            .arg(m_queueLength.load())
            .arg(double(ns) / 1e6, 0, 'f', 3));
}

// Fills ids, numbers, stamps and vals in step, so entry k of each list describes the same
// execution, as the batch insert needs. A job takes a number even when it has no row, which leaves
// gaps: from 7, a one-shot, a stored job, a job without a row and a stored job take 7, 8, 9 and
// 10, unless numberPast raises the counter in between. The raw job pointers kept in oneShots and
// newRows stay valid because batch holds the jobs.
void DayFileBatchWriter::gatherRows(
    QSqlDatabase &db, const std::vector<JobPtr> &batch, bool endsWithOutage, Gathered &gathered)
{
    const int n = int(batch.size());
    gathered.ids.reserve(n);
    gathered.numbers.reserve(n);
    gathered.stamps.reserve(n);
    gathered.vals.reserve(n);
    gathered.noRow.cause = SessionDatabase::LostWithoutRow;
    gathered.unstoredRow.cause = SessionDatabase::LostToFailedWrite;
    gathered.failedWrite.cause = SessionDatabase::LostToFailedWrite;
    QByteArray text;
    text.reserve(512);
    // Widens a run by one more stamp: 500, 300 and 900 give 300 to 900 with a count of 3. The
    // first stamp sets both ends, so no unset bound takes part in min and max.
    const auto span = [](LostRun &run, qint64 ts) {
        run.fromTs = run.count == 0 ? ts : std::min(run.fromTs, ts);
        run.toTs = run.count == 0 ? ts : std::max(run.toTs, ts);
        ++run.count;
    };

    m_currentJobInBatch.store(0);
    // Runs of the same job are the common case; their row cannot change within one transaction.
    const CJob *previous = nullptr;
    qint64 previousId = -1;
    bool previousLost = false;
    for (const JobPtr &job : batch) {
        if (!job->caller.empty()) {
            gathered.oneShots.emplace_back(job.data(), m_executionCounter++);
            m_currentJobInBatch.fetch_add(1);
            continue;
        }
        const bool sameJob = previous && previous->ecuName == job->ecuName
            && previous->jobName == job->jobName && previous->virtualName == job->virtualName;
        bool lookupFailed = false;
        const qint64 id = sameJob ? previousId : m_rows.getJobId(db, *job, &lookupFailed);
        if (!sameJob) {
            // Id -1 has two causes that are counted apart: a row that could not be looked up or
            // written, and a job without an open row. previousLost carries the answer along a run
            // of the same job, so only the first of the run asks m_rows.
            bool unstored = lookupFailed;
            if (id == -1 && !unstored)
                unstored = m_rows.unstored(*job);
            previousLost = id == -1 && unstored;
        }
        if (previousLost) {
            ++gathered.lostWithoutRow;
            span(gathered.unstoredRow, qint64(job->lastExecTime));
        }
        previous = job.data();
        previousId = id;
        MLOG_TRACE(BatchWriterLog,
            QString::asprintf("_DatabaseWorker() jobId:%lld, batch size:%d/%d,queue:%d",
                static_cast<long long>(id), m_currentJobInBatch.load(), n, m_queueLength.load()));
        if (id == -1) {
            // A job without an open row (a source that never registered it) repeats with every
            // reading: said once per job, and each of its executions counted among the lost.
            if (!previousLost) {
                ++gathered.withoutOpenRow;
                span(gathered.noRow, qint64(job->lastExecTime));
            }
            if (!previousLost
                && m_rows.firstReport(QStringLiteral("row|") + DayFileRows::keyOf(*job)))
                MLOG_ERROR(BatchWriterLog,
                    QStringLiteral("_Can't get jobid : -1, ") + DayFileRows::nameOf(*job)
                        + QStringLiteral(
                            ": no open jobs row, its executions are not stored (said once)"));
        } else {
            const bool defined = m_definedRows.contains(id)
                || std::any_of(gathered.newRows.begin(), gathered.newRows.end(),
                    [id](const auto &row) { return row.first == id; });
            // A source whose results grow (a channel first received) defines the new ones.
            const auto pending = gathered.newUnits.constFind(id);
            const auto committed = m_definedUnits.constFind(id);
            // Units pending from this batch win over committed ones, because they start as a copy
            // of those and may have grown since.
            const std::vector<std::string> *units = pending != gathered.newUnits.constEnd()
                ? &*pending
                : (committed != m_definedUnits.constEnd() ? &*committed : nullptr);
            const bool grown = units && size_t(job->getResultCount()) > units->size();
            if (!defined || grown) {
                writeDefinitions(db, id, *job);
                // A retry writes the definitions of the row's widest job of the batch.
                auto row = std::find_if(gathered.newRows.begin(), gathered.newRows.end(),
                    [id](const auto &entry) { return entry.first == id; });
                if (row == gathered.newRows.end())
                    gathered.newRows.emplace_back(id, job.data());
                else
                    row->second = job.data();
                // Known units keep their place and only new ones are added: "rpm", "V" and a job
                // with a third result in "bar" give "rpm", "V", "bar". The copy is taken before
                // the insert, which may replace the very vector that units points to.
                std::vector<std::string> now = units ? *units : std::vector<std::string>();
                for (size_t i = now.size(); i < job->results.size(); ++i)
                    now.push_back(job->results[i].unit);
                units = &*gathered.newUnits.insert(id, std::move(now));
                // Must come before the number is stored below, so the first execution gathered for
                // a row not yet defined already uses the raised counter.
                if (!defined)
                    numberPast(db, id);
            }
            text.clear();
            appendDefinedVals(text, *job, id, units);
            // The run of a failed write names a row only while all its executions share it: rows
            // 4, 4 give 4, while 4, 9 give -1, and a further 4 or 9 keeps it at -1.
            gathered.failedWrite.rowId
                = (gathered.ids.isEmpty() || gathered.failedWrite.rowId == id) ? id : -1;
            span(gathered.failedWrite, qint64(job->lastExecTime));
            gathered.ids.append(id);
            gathered.numbers.append(m_executionCounter);
            gathered.stamps.append(qint64(job->lastExecTime));
            gathered.vals.append(QString::fromUtf8(text));
            if (endsWithOutage && &job == &batch.back()) {
                gathered.outageRow = id;
                gathered.outageNumber = m_executionCounter;
            }
        }
        m_currentJobInBatch.fetch_add(1);
        ++m_executionCounter;
    }
}

// Keeps a row's values in the units of its definitions. The job is copied only when some result
// carries another unit. Text and binary results, and those where either unit is empty, are not
// restated, nor is anything when units is null.
void DayFileBatchWriter::appendDefinedVals(
    QByteArray &out, const CJob &job, qint64 id, const std::vector<std::string> *units)
{
    const auto otherUnit = [](const CJobResult &result, const std::string &defined) {
        return !result.unit.empty() && !defined.empty() && result.unit != defined
            && result.format != CJobResult::FormatText && result.format != CJobResult::FormatBinary;
    };
    bool other = false;
    if (units) {
        const size_t count = std::min(job.results.size(), units->size());
        for (size_t i = 0; i < count && !other; ++i)
            other = otherUnit(job.results[i], (*units)[i]);
    }
    if (!other) {
        SessionDatabase::appendVals(out, job);
        return;
    }
    // A device switched its unit while the row is open (rare): a copy restated.
    CJob restated(job);
    const double userRatio = UnitSystem::current().stoichRatio;
    const size_t count = std::min(restated.results.size(), units->size());
    for (size_t i = 0; i < count; ++i) {
        CJobResult &result = restated.results[i];
        const std::string &defined = (*units)[i];
        if (!otherUnit(result, defined))
            continue;
        const UnitSystem::Linear linear = UnitSystem::between(fromUtf8(result.unit),
            fromUtf8(defined), result.stoichRatio > 0.0 ? result.stoichRatio : userRatio);
        // Read before the format below is overwritten. Without a known conversion the value
        // becomes NaN, as the old number would pass for one in the defined unit.
        const double value = result.toDouble();
        result.format = CJobResult::FormatReal;
        result.realValue = linear.known ? linear.apply(value) : std::nan("");
        const QString said = QStringLiteral("%1|%2|%3").arg(id).arg(i).arg(fromUtf8(result.unit));
        // A change is told once per row, result index and unit, with a key such as "12|3|bar". At
        // 1000 entries no new one is told, which bounds the set; the value has been restated by
        // then either way.
        if (m_unitChangesSaid.contains(said) || m_unitChangesSaid.size() >= 1000)
            continue;
        m_unitChangesSaid.insert(said);
        if (linear.known)
            MLOG_INFO(BatchWriterLog,
                QStringLiteral("%1 %2 comes in %3; stored restated in %4")
                    .arg(DayFileRows::nameOf(job), fromUtf8(result.name), fromUtf8(result.unit),
                        fromUtf8(defined)));
        else
            MLOG_WARN(BatchWriterLog,
                QStringLiteral("%1 %2 comes in %3, which cannot be restated in %4: its values "
                               "are stored empty")
                    .arg(DayFileRows::nameOf(job), fromUtf8(result.name), fromUtf8(result.unit),
                        fromUtf8(defined)));
    }
    SessionDatabase::appendVals(out, restated);
}

// The first attempt ends the transaction that writeBatch opened and gatherRows wrote definitions
// into. Its rollback discards those, so the second attempt opens its own and writes them again.
// With no executions gathered it still writes the waiting lost runs. The value of marked counts
// only when true is returned.
bool DayFileBatchWriter::commitRows(
    QSqlDatabase &db, const Gathered &gathered, size_t &marked, QString &error)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            // The retry writes the same rows with the same numbers in a fresh transaction.
            MLOG_DEBUG(BatchWriterLog,
                QStringLiteral("_Retrying batch of %1 executions after: %2")
                    .arg(gathered.ids.size())
                    .arg(error));
            db.transaction();
            for (const auto &row : gathered.newRows)
                writeDefinitions(db, row.first, *row.second);
        }
        bool ok = true;
        if (!gathered.ids.isEmpty()) {
            QSqlQuery insert(db);
            ok = insert.prepare(QLatin1String(SessionDatabase::InsertExecution));
            if (ok) {
                insert.addBindValue(gathered.ids);
                insert.addBindValue(gathered.numbers);
                insert.addBindValue(gathered.stamps);
                insert.addBindValue(gathered.vals);
                ok = insert.execBatch();
            }
            if (!ok)
                error = DayFileRows::causeOf(insert.lastError());
        }
        // A lost run that can't be written does not fail the batch; it is left out of marked and
        // so stays in the list.
        marked = ok ? insertLostRuns(db) : 0;
        if (ok && db.commit())
            return true;
        if (ok)
            error = DayFileRows::causeOf(db.lastError());
        db.rollback();
    }
    return false;
}

// Needs an open transaction, and on false leaves whatever was already inserted to the caller's
// rollback.
bool DayFileBatchWriter::insertOneShot(QSqlDatabase &db, const CJob &job, quint32 number)
{
    const qint64 end = job.lastExecTime;
    QSqlQuery row(db);
    if (!row.prepare(QLatin1String(SessionDatabase::InsertJob)))
        return false;
    row.addBindValue(fromUtf8(job.ecuName));
    row.addBindValue(fromUtf8(job.jobName));
    row.addBindValue(fromUtf8(job.displayName));
    // The start is worked back from the end: an end of 10000 and a running time of 250 give 9750.
    row.addBindValue(end - qint64(job.runningTime));
    row.addBindValue(end);
    row.addBindValue(quint64(job.runningTime));
    row.addBindValue(fromUtf8(job.virtualName));
    row.addBindValue(fromUtf8(job.caller));
    if (!row.exec())
        return false;
    const qint64 id = row.lastInsertId().toLongLong();
    if (!writeDefinitions(db, id, job))
        return false;
    QSqlQuery execution(db);
    if (!execution.prepare(QLatin1String(SessionDatabase::InsertExecution)))
        return false;
    execution.addBindValue(id);
    execution.addBindValue(number);
    execution.addBindValue(end);
    execution.addBindValue(QString::fromUtf8(SessionDatabase::valsText(job)));
    return execution.exec();
}

void DayFileBatchWriter::writeOneShot(QSqlDatabase &db, const CJob &job, quint32 number)
{
    // The row, its definitions and the one execution go in together or not at all: a file never
    // holds an open row of a job that ran once.
    QString error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        db.transaction();
        if (insertOneShot(db, job, number) && db.commit()) {
            m_storedExecutions.fetch_add(1, std::memory_order_relaxed);
            m_writeFailures.succeeded(QStringLiteral("session database"));
            return;
        }
        error = DayFileRows::causeOf(db.lastError(), db);
        db.rollback();
    }
    m_lostExecutions.fetch_add(1, std::memory_order_relaxed);
    m_writeFailures.note(
        QStringLiteral("_Error storing the run of ") + DayFileRows::nameOf(job), error, 1);
    LostRun run;
    run.cause = SessionDatabase::LostToFailedWrite;
    run.count = 1;
    run.fromTs = run.toTs = qint64(job.lastExecTime);
    LostRun::addTo(m_unmarkedRuns, std::move(run));
}

// Takes over runs collected by the caller; they wait in the list until the next batch or
// writeLostRuns writes them. The elements are moved from, so the vector is cleared and can be
// filled again.
void DayFileBatchWriter::takeLostRuns(std::vector<LostRun> &runs)
{
    for (LostRun &run : runs)
        LostRun::addTo(m_unmarkedRuns, std::move(run));
    runs.clear();
}
