#include "logging/dayfileupload.h"

#include "logging/readonlydayfile.h"
#include "logging/sessiondatabase.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUuid>
#include <QVariant>

#include <utility>

namespace {

// The namespace of the sessions' name-based ids.
const QUuid kSessionNamespace(QStringLiteral("{6f6d2a1e-8c3b-4f5e-9a41-2d7c0b5e9f13}"));

const char *const kUpsertSession
    = "INSERT INTO sessions (id, day, vehicle, laptop, prgname, name, displayname, starttime, "
      "endtime, runningtime, virtualname, caller, source_file, source_row) VALUES "
      "(CAST(? AS uuid), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
      "endtime = EXCLUDED.endtime, runningtime = EXCLUDED.runningtime RETURNING number";
const char *const kInsertDefinitions
    = "INSERT INTO session_definitions (session, idx, name, unit) SELECT ?, r.i, r.n, r.u FROM "
      "json_to_recordset(CAST(? AS json)) AS r(i integer, n text, u text) ON CONFLICT DO NOTHING";
const char *const kLastNumber
    = "SELECT COALESCE(MAX(jobnum), -1) FROM session_executions WHERE session = ?";
// The batch's columns as three texts that the server splits: numbers by commas, values by the
// unit separator (31), which a value never holds (SessionDatabase::appendJsonString escapes every
// control character). Parsed much faster than a JSON text or an array value of the same rows.
// The batch goes on from the session's highest number on the server, so it finds none of its
// rows there; when another sender of the same file was quicker, the batch is sent again with
// kSkipStored, which skips what that one stored.
const char *const kInsertExecutions
    = "INSERT INTO session_executions (session, jobnum, ts, vals) SELECT ?, r.n, r.t, r.v FROM "
      "unnest(CAST(string_to_array(?, ',') AS bigint[]), CAST(string_to_array(?, ',') AS "
      "bigint[]), string_to_array(?, chr(31))) AS r(n, t, v)";
const char *const kSkipStored = " ON CONFLICT DO NOTHING";
// The unit separator between values.
constexpr char16_t kValueSeparator = 31;
// SQLSTATE unique_violation.
const QString kUniqueViolation = QStringLiteral("23505");
const char *const kInsertLosses
    = "INSERT INTO session_losses (laptop, source_file, source_row, session, fromts, tots, "
      "count, cause) SELECT ?, ?, r.id, r.s, r.f, r.t, r.c, r.cause FROM json_to_recordset(CAST(? "
      "AS json)) AS r(id bigint, s bigint, f bigint, t bigint, c bigint, cause text) ON CONFLICT "
      "DO NOTHING";

QString words(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    if (!text.isEmpty())
        return text;
    const QString driver = error.text().trimmed();
    return driver.isEmpty() ? QStringLiteral("no reason given by the server or its driver")
                            : driver;
}

QByteArray compact(const QJsonArray &rows)
{
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

// One send of one day file: its sessions read through local, the server's statements prepared
// once, and what reached the server counted in result. Lives inside one send, on its thread.
class FileSender
{
public:
    FileSender(QSqlDatabase &local, QSqlDatabase &server, const QString &fileName,
        const QString &vehicleName, const QString &laptop, DayFileUpload::Memo *memo,
        std::atomic<quint64> *answers, DayFileUpload::Result *result)
        : m_local(local)
        , m_server(server)
        , m_fileName(fileName)
        , m_vehicleName(vehicleName)
        , m_laptop(laptop)
        , m_memo(memo)
        , m_answers(answers)
        , m_result(result)
        , m_upsert(server)
        , m_definitions(server)
        , m_lastNumber(server)
        , m_insert(server)
        , m_insertAgain(server)
        , m_localLast(local)
    {
    }

    // Every session of the file, then its loss marks; false, with the result's error said, at
    // the first failure.
    bool run()
    {
        const bool withCaller = SessionDatabase::hasCallerColumn(m_local);
        QSqlQuery jobs(m_local);
        jobs.setForwardOnly(true);
        if (!jobs.exec(QStringLiteral("SELECT id, prgName, name, displayname, startTime, endTime, "
                                      "runningTime, virtualName")
                + (withCaller ? QStringLiteral(", caller") : QString())
                + QStringLiteral(" FROM jobs ORDER BY id")))
            return failInFile(jobs.lastError());
        if (!prepareStatements())
            return false;
        while (jobs.next()) {
            if (!sendSession(jobs, withCaller))
                return false;
        }
        return sendLossMarks();
    }

private:
    // The executions of one batch as the server splits them (see kInsertExecutions).
    struct Batch
    {
        QString numbers;
        QString times;
        QString values;
        int rows = 0;
    };

    bool fail(const QString &text)
    {
        if (m_server.isOpen())
            m_server.rollback();
        m_result->error = text;
        return false;
    }
    bool failInFile(const QSqlError &error)
    {
        return fail(m_fileName + QStringLiteral(": ") + words(error));
    }
    void answered()
    {
        if (m_answers)
            m_answers->fetch_add(1, std::memory_order_relaxed);
    }

    bool prepareStatements()
    {
        // A statement the server cannot prepare (it went away, a schema not ours) says why on its
        // own error, not the connection's.
        const std::pair<QSqlQuery *, QString> statements[]
            = {{&m_upsert, QLatin1String(kUpsertSession)},
                {&m_definitions, QLatin1String(kInsertDefinitions)},
                {&m_lastNumber, QLatin1String(kLastNumber)},
                {&m_insert, QLatin1String(kInsertExecutions)},
                {&m_insertAgain, QLatin1String(kInsertExecutions) + QLatin1String(kSkipStored)}};
        for (const auto &[statement, sql] : statements) {
            if (!statement->prepare(sql))
                return fail(words(statement->lastError()));
        }
        answered();
        m_localLast.prepare(QLatin1String(SessionDatabase::SelectLastNumber));
        return true;
    }

    // The session of the jobs row jobs stands on: its row, definitions and the executions the
    // server lacks, unless the memo says none of them changed since the last send.
    bool sendSession(const QSqlQuery &jobs, bool withCaller)
    {
        const qint64 rowId = jobs.value(0).toLongLong();
        const qint64 end = jobs.value(5).toLongLong();
        bool unchanged = false;
        if (!knownUnchanged(rowId, end, &unchanged))
            return false;
        if (unchanged)
            return true;
        qint64 number = 0;
        qint64 from = 0;
        if (!storeSession(jobs, withCaller, &number, &from)
            || !sendExecutions(rowId, number, &from))
            return false;
        if (m_memo)
            m_memo->sessions.insert(rowId, DayFileUpload::Memo::Session{end, from - 1, number});
        return true;
    }

    // Whether the memo knows the session of rowId with the same end and last number as the file
    // has now: then it is counted as sent and its number kept for the loss marks.
    bool knownUnchanged(qint64 rowId, qint64 end, bool *unchanged)
    {
        if (!m_memo || !m_memo->sessions.contains(rowId))
            return true;
        const DayFileUpload::Memo::Session known = m_memo->sessions.value(rowId);
        m_localLast.addBindValue(rowId);
        if (!m_localLast.exec() || !m_localLast.next())
            return failInFile(m_localLast.lastError());
        const qint64 last = m_localLast.value(0).isNull() ? -1 : m_localLast.value(0).toLongLong();
        m_localLast.finish();
        if (known.endTime == end && known.lastNumber == last) {
            m_numberOfRow.insert(rowId, known.number);
            ++m_result->sessions;
            *unchanged = true;
        }
        return true;
    }

    // The session's row and definitions in one transaction; number gets the server's number of
    // the session, from the first execution number the server does not hold.
    bool storeSession(const QSqlQuery &jobs, bool withCaller, qint64 *number, qint64 *from)
    {
        const qint64 rowId = jobs.value(0).toLongLong();
        const qint64 start = jobs.value(4).toLongLong();
        if (!m_server.transaction())
            return fail(words(m_server.lastError()));
        m_upsert.addBindValue(DayFileUpload::sessionId(m_laptop, m_fileName, rowId, start));
        m_upsert.addBindValue(
            QDateTime::fromMSecsSinceEpoch(start, QTimeZone::utc()).date().toString(Qt::ISODate));
        m_upsert.addBindValue(m_vehicleName);
        m_upsert.addBindValue(m_laptop);
        for (int column = 1; column <= 3; ++column)
            m_upsert.addBindValue(jobs.value(column).toString());
        for (int column = 4; column <= 6; ++column)
            m_upsert.addBindValue(jobs.value(column).toLongLong());
        m_upsert.addBindValue(jobs.value(7).toString());
        m_upsert.addBindValue(withCaller ? jobs.value(8).toString() : QStringLiteral(""));
        m_upsert.addBindValue(m_fileName);
        m_upsert.addBindValue(rowId);
        if (!m_upsert.exec() || !m_upsert.next())
            return fail(words(m_upsert.lastError()));
        *number = m_upsert.value(0).toLongLong();
        m_numberOfRow.insert(rowId, *number);
        if (!storeDefinitions(rowId, *number))
            return false;
        m_lastNumber.addBindValue(*number);
        if (!m_lastNumber.exec() || !m_lastNumber.next())
            return fail(words(m_lastNumber.lastError()));
        *from = m_lastNumber.value(0).toLongLong() + 1;
        if (!m_server.commit())
            return fail(words(m_server.lastError()));
        answered();
        ++m_result->sessions;
        return true;
    }

    bool storeDefinitions(qint64 rowId, qint64 number)
    {
        QSqlQuery localDefinitions(m_local);
        localDefinitions.setForwardOnly(true);
        localDefinitions.prepare(QLatin1String(SessionDatabase::SelectDefinitions));
        localDefinitions.addBindValue(rowId);
        if (!localDefinitions.exec())
            return failInFile(localDefinitions.lastError());
        QJsonArray defined;
        while (localDefinitions.next())
            defined.append(QJsonObject{{QStringLiteral("i"), localDefinitions.value(0).toInt()},
                {QStringLiteral("n"), localDefinitions.value(1).toString()},
                {QStringLiteral("u"), localDefinitions.value(2).toString()}});
        if (defined.isEmpty())
            return true;
        m_definitions.addBindValue(number);
        m_definitions.addBindValue(QString::fromUtf8(compact(defined)));
        if (!m_definitions.exec())
            return fail(words(m_definitions.lastError()));
        return true;
    }

    // The executions the server lacks, from the number from on, a batch a transaction; from ends
    // past the last one sent.
    bool sendExecutions(qint64 rowId, qint64 number, qint64 *from)
    {
        for (;;) {
            Batch batch;
            if (!readBatch(rowId, from, &batch))
                return false;
            if (batch.rows == 0)
                return true;
            if (!sendBatch(number, batch))
                return false;
            if (batch.rows < DayFileUpload::BatchRows)
                return true;
        }
    }

    bool readBatch(qint64 rowId, qint64 *from, Batch *batch)
    {
        QSqlQuery executions(m_local);
        executions.setForwardOnly(true);
        executions.prepare(
            QLatin1String(SessionDatabase::SelectExecutionsFrom) + QStringLiteral(" LIMIT ?"));
        executions.addBindValue(rowId);
        executions.addBindValue(*from);
        executions.addBindValue(DayFileUpload::BatchRows);
        if (!executions.exec())
            return failInFile(executions.lastError());
        while (executions.next()) {
            const qint64 jobNum = executions.value(0).toLongLong();
            *from = jobNum + 1;
            if (batch->rows++ > 0) {
                batch->numbers.append(QLatin1Char(','));
                batch->times.append(QLatin1Char(','));
                batch->values.append(QChar(kValueSeparator));
            }
            batch->numbers.append(QString::number(jobNum));
            batch->times.append(QString::number(executions.value(1).toLongLong()));
            const QString vals = executions.value(2).toString();
            // A file written by other means than our writer may hold one.
            if (vals.contains(QChar(kValueSeparator)))
                return fail(m_fileName
                    + QStringLiteral(": a value holds a raw control character (row %1, number %2)")
                          .arg(rowId)
                          .arg(jobNum));
            batch->values.append(vals);
        }
        return true;
    }

    bool sendBatch(qint64 number, const Batch &batch)
    {
        const auto sendWith = [&](QSqlQuery &statement) {
            statement.addBindValue(number);
            statement.addBindValue(batch.numbers);
            statement.addBindValue(batch.times);
            statement.addBindValue(batch.values);
            return statement.exec();
        };
        QSqlQuery *sent = &m_insert;
        if (!sendWith(m_insert)) {
            if (m_insert.lastError().nativeErrorCode() != kUniqueViolation)
                return fail(words(m_insert.lastError()));
            sent = &m_insertAgain;
            if (!sendWith(m_insertAgain))
                return fail(words(m_insertAgain.lastError()));
        }
        m_result->executionsSent += sent->numRowsAffected();
        answered();
        return true;
    }

    // The file's loss marks, each with the server's number of its session where it has one.
    bool sendLossMarks()
    {
        QSqlQuery marks(m_local);
        marks.setForwardOnly(true);
        if (!marks.exec(QStringLiteral(
                "SELECT id, jobId, fromTs, toTs, count, cause FROM lost_executions")))
            return true; // a file of an earlier version marks no losses
        QJsonArray lost;
        while (marks.next()) {
            QJsonObject mark{{QStringLiteral("id"), marks.value(0).toLongLong()},
                {QStringLiteral("f"), marks.value(2).toLongLong()},
                {QStringLiteral("t"), marks.value(3).toLongLong()},
                {QStringLiteral("c"), marks.value(4).toLongLong()},
                {QStringLiteral("cause"), marks.value(5).toString()}};
            if (!marks.value(1).isNull() && m_numberOfRow.contains(marks.value(1).toLongLong()))
                mark.insert(QStringLiteral("s"), m_numberOfRow.value(marks.value(1).toLongLong()));
            lost.append(mark);
        }
        if (lost.isEmpty())
            return true;
        QSqlQuery losses(m_server);
        if (!losses.prepare(QLatin1String(kInsertLosses)))
            return fail(words(losses.lastError()));
        losses.addBindValue(m_laptop);
        losses.addBindValue(m_fileName);
        losses.addBindValue(QString::fromUtf8(compact(lost)));
        if (!losses.exec())
            return fail(words(losses.lastError()));
        answered();
        m_result->lossMarksSent += losses.numRowsAffected();
        return true;
    }

    QSqlDatabase &m_local;
    QSqlDatabase &m_server;
    const QString &m_fileName;
    const QString &m_vehicleName;
    const QString &m_laptop;
    DayFileUpload::Memo *m_memo;
    std::atomic<quint64> *m_answers;
    DayFileUpload::Result *m_result;
    QSqlQuery m_upsert;
    QSqlQuery m_definitions;
    QSqlQuery m_lastNumber;
    QSqlQuery m_insert;
    QSqlQuery m_insertAgain;
    QSqlQuery m_localLast;
    QHash<qint64, qint64> m_numberOfRow; // the file's row → the server's session number
};

} // namespace

QString DayFileUpload::sessionId(
    const QString &laptop, const QString &fileName, qint64 rowId, qint64 startTime)
{
    const QString name
        = QStringLiteral("%1\n%2\n%3\n%4").arg(laptop, fileName).arg(rowId).arg(startTime);
    return QUuid::createUuidV5(kSessionNamespace, name).toString(QUuid::WithoutBraces);
}

DayFileUpload::Result DayFileUpload::send(const QString &dayFile, QSqlDatabase &server,
    const QString &vehicle, const QString &laptop, Memo *memo, std::atomic<quint64> *answers)
{
    Result result;
    const QString fileName = QFileInfo(dayFile).fileName();
    const QString vehicleName = vehicle.isEmpty() ? QStringLiteral("unnamed") : vehicle;
    QString openError;
    const bool read = ReadOnlyDayFile::use(
        dayFile, QStringLiteral("dayfileupload"), &openError, [&](QSqlDatabase &local) {
            return FileSender(local, server, fileName, vehicleName, laptop, memo, answers, &result)
                .run();
        });
    if (!read && result.error.isEmpty())
        result.error = fileName + QStringLiteral(": ") + openError;
    return result;
}
