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

} // namespace

QString DayFileUpload::sessionId(
    const QString &laptop, const QString &fileName, qint64 rowId, qint64 startTime)
{
    const QString name = QStringLiteral("%1\n%2\n%3\n%4").arg(laptop, fileName).arg(rowId).arg(
        startTime);
    return QUuid::createUuidV5(kSessionNamespace, name).toString(QUuid::WithoutBraces);
}

DayFileUpload::Result DayFileUpload::send(const QString &dayFile, QSqlDatabase &server,
    const QString &vehicle, const QString &laptop, Memo *memo, std::atomic<quint64> *answers)
{
    Result result;
    const auto answered = [answers] {
        if (answers)
            answers->fetch_add(1, std::memory_order_relaxed);
    };
    const QString fileName = QFileInfo(dayFile).fileName();
    const QString vehicleName = vehicle.isEmpty() ? QStringLiteral("unnamed") : vehicle;
    QString openError;
    const auto fail = [&result, &server](const QString &text) {
        if (server.isOpen())
            server.rollback();
        result.error = text;
        return false;
    };
    const bool read = ReadOnlyDayFile::use(dayFile, QStringLiteral("dayfileupload"), &openError,
        [&](QSqlDatabase &local) {
            const bool withCaller = SessionDatabase::hasCallerColumn(local);
            QSqlQuery jobs(local);
            jobs.setForwardOnly(true);
            if (!jobs.exec(QStringLiteral("SELECT id, prgName, name, displayname, startTime, "
                                          "endTime, runningTime, virtualName")
                    + (withCaller ? QStringLiteral(", caller") : QString())
                    + QStringLiteral(" FROM jobs ORDER BY id")))
                return fail(fileName + QStringLiteral(": ") + words(jobs.lastError()));
            QHash<qint64, qint64> numberOfRow; // the file's row → the server's session number
            QSqlQuery upsert(server);
            QSqlQuery definitions(server);
            QSqlQuery lastNumber(server);
            QSqlQuery insert(server);
            QSqlQuery insertAgain(server);
            // A statement the server cannot prepare (it went away, a schema not ours) says why on
            // its own error, not the connection's.
            const std::pair<QSqlQuery *, QString> statements[]
                = {{&upsert, QLatin1String(kUpsertSession)},
                    {&definitions, QLatin1String(kInsertDefinitions)},
                    {&lastNumber, QLatin1String(kLastNumber)},
                    {&insert, QLatin1String(kInsertExecutions)},
                    {&insertAgain, QLatin1String(kInsertExecutions) + QLatin1String(kSkipStored)}};
            for (const auto &[statement, sql] : statements) {
                if (!statement->prepare(sql))
                    return fail(words(statement->lastError()));
            }
            answered();
            QSqlQuery localLast(local);
            localLast.prepare(QLatin1String(SessionDatabase::SelectLastNumber));
            while (jobs.next()) {
                const qint64 rowId = jobs.value(0).toLongLong();
                const qint64 start = jobs.value(4).toLongLong();
                const qint64 end = jobs.value(5).toLongLong();
                if (memo && memo->sessions.contains(rowId)) {
                    const Memo::Session known = memo->sessions.value(rowId);
                    localLast.addBindValue(rowId);
                    if (!localLast.exec() || !localLast.next())
                        return fail(fileName + QStringLiteral(": ")
                            + words(localLast.lastError()));
                    const qint64 last
                        = localLast.value(0).isNull() ? -1 : localLast.value(0).toLongLong();
                    localLast.finish();
                    if (known.endTime == end && known.lastNumber == last) {
                        numberOfRow.insert(rowId, known.number);
                        ++result.sessions;
                        continue;
                    }
                }
                if (!server.transaction())
                    return fail(words(server.lastError()));
                upsert.addBindValue(sessionId(laptop, fileName, rowId, start));
                upsert.addBindValue(
                    QDateTime::fromMSecsSinceEpoch(start, QTimeZone::utc()).date().toString(
                        Qt::ISODate));
                upsert.addBindValue(vehicleName);
                upsert.addBindValue(laptop);
                for (int column = 1; column <= 3; ++column)
                    upsert.addBindValue(jobs.value(column).toString());
                for (int column = 4; column <= 6; ++column)
                    upsert.addBindValue(jobs.value(column).toLongLong());
                upsert.addBindValue(jobs.value(7).toString());
                upsert.addBindValue(withCaller ? jobs.value(8).toString() : QStringLiteral(""));
                upsert.addBindValue(fileName);
                upsert.addBindValue(rowId);
                if (!upsert.exec() || !upsert.next())
                    return fail(words(upsert.lastError()));
                const qint64 number = upsert.value(0).toLongLong();
                numberOfRow.insert(rowId, number);

                QSqlQuery localDefinitions(local);
                localDefinitions.setForwardOnly(true);
                localDefinitions.prepare(QLatin1String(SessionDatabase::SelectDefinitions));
                localDefinitions.addBindValue(rowId);
                if (!localDefinitions.exec())
                    return fail(fileName + QStringLiteral(": ")
                        + words(localDefinitions.lastError()));
                QJsonArray defined;
                while (localDefinitions.next())
                    defined.append(QJsonObject{{QStringLiteral("i"), localDefinitions.value(0).toInt()},
                        {QStringLiteral("n"), localDefinitions.value(1).toString()},
                        {QStringLiteral("u"), localDefinitions.value(2).toString()}});
                if (!defined.isEmpty()) {
                    definitions.addBindValue(number);
                    definitions.addBindValue(QString::fromUtf8(compact(defined)));
                    if (!definitions.exec())
                        return fail(words(definitions.lastError()));
                }
                lastNumber.addBindValue(number);
                if (!lastNumber.exec() || !lastNumber.next())
                    return fail(words(lastNumber.lastError()));
                qint64 from = lastNumber.value(0).toLongLong() + 1;
                if (!server.commit())
                    return fail(words(server.lastError()));
                answered();
                ++result.sessions;

                // The executions the server lacks, a batch a transaction.
                for (;;) {
                    QSqlQuery executions(local);
                    executions.setForwardOnly(true);
                    executions.prepare(QLatin1String(SessionDatabase::SelectExecutionsFrom)
                        + QStringLiteral(" LIMIT ?"));
                    executions.addBindValue(rowId);
                    executions.addBindValue(from);
                    executions.addBindValue(BatchRows);
                    if (!executions.exec())
                        return fail(
                            fileName + QStringLiteral(": ") + words(executions.lastError()));
                    QString numbers;
                    QString times;
                    QString values;
                    int rows = 0;
                    while (executions.next()) {
                        const qint64 jobNum = executions.value(0).toLongLong();
                        from = jobNum + 1;
                        if (rows++ > 0) {
                            numbers.append(QLatin1Char(','));
                            times.append(QLatin1Char(','));
                            values.append(QChar(kValueSeparator));
                        }
                        numbers.append(QString::number(jobNum));
                        times.append(QString::number(executions.value(1).toLongLong()));
                        const QString vals = executions.value(2).toString();
                        // A file written by other means than our writer may hold one.
                        if (vals.contains(QChar(kValueSeparator)))
                            return fail(fileName
                                + QStringLiteral(": a value holds a raw control character "
                                                 "(row %1, number %2)")
                                      .arg(rowId)
                                      .arg(jobNum));
                        values.append(vals);
                    }
                    if (rows == 0)
                        break;
                    const auto sendBatch = [&](QSqlQuery &statement) {
                        statement.addBindValue(number);
                        statement.addBindValue(numbers);
                        statement.addBindValue(times);
                        statement.addBindValue(values);
                        return statement.exec();
                    };
                    QSqlQuery *sent = &insert;
                    if (!sendBatch(insert)) {
                        if (insert.lastError().nativeErrorCode() != kUniqueViolation)
                            return fail(words(insert.lastError()));
                        sent = &insertAgain;
                        if (!sendBatch(insertAgain))
                            return fail(words(insertAgain.lastError()));
                    }
                    result.executionsSent += sent->numRowsAffected();
                    answered();
                    if (rows < BatchRows)
                        break;
                }
                if (memo)
                    memo->sessions.insert(rowId, Memo::Session{end, from - 1, number});
            }

            QSqlQuery marks(local);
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
                if (!marks.value(1).isNull() && numberOfRow.contains(marks.value(1).toLongLong()))
                    mark.insert(QStringLiteral("s"), numberOfRow.value(marks.value(1).toLongLong()));
                lost.append(mark);
            }
            if (lost.isEmpty())
                return true;
            QSqlQuery losses(server);
            if (!losses.prepare(QLatin1String(kInsertLosses)))
                return fail(words(losses.lastError()));
            losses.addBindValue(laptop);
            losses.addBindValue(fileName);
            losses.addBindValue(QString::fromUtf8(compact(lost)));
            if (!losses.exec())
                return fail(words(losses.lastError()));
            answered();
            result.lossMarksSent += losses.numRowsAffected();
            return true;
        });
    if (!read && result.error.isEmpty())
        result.error = fileName + QStringLiteral(": ") + openError;
    return result;
}
