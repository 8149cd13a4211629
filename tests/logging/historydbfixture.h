/*
 * Creates an SQLite file with the writer's schema and fills it row by row for tests to read. One
 * object owns one named connection from construction to destruction, and its methods look that
 * connection up by name instead of holding a handle. Jobs go in first by convention, since
 * definitions and executions refer to them by job id. Failures are only logged as warnings, so a
 * broken fixture shows up as missing rows.
 */
#pragma once
// Builds day databases for the job history tests: the writer's own schema in a file of the test's
// folder, and jobs, result definitions and executions inserted with bound values.

#include "logging/sessiondatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtDebug>

namespace historytest {

class DayFile
{
public:
    // The path is part of the connection name, so files at different paths can be open side by
    // side. Two objects on one path would share a name, and the second would replace the first
    // one's connection.
    explicit DayFile(const QString &path)
        : m_name(QStringLiteral("history-fixture-") + path)
        , m_path(path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            qWarning() << "cannot create" << path << db.lastError().text();
        for (const QString &statement : SessionDatabase::schemaStatements())
            exec(statement);
    }
    ~DayFile()
    {
        // The handle used for closing is a temporary that is gone before the removal, because Qt
        // wants no handle left by then. A caller that keeps a copy from db() must let it go before
        // this object is destroyed.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // A copy would carry the same connection name, and whichever was destroyed first would remove
    // the connection under the other.
    DayFile(const DayFile &) = delete;
    DayFile &operator=(const DayFile &) = delete;

    QString path() const { return m_path; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // Values are bound by position, so their order must match the question marks in the statement.
    bool exec(const QString &sql, const QVariantList &binds = {}) const
    {
        QSqlQuery query(db());
        if (!query.prepare(sql)) {
            qWarning() << "prepare failed:" << sql << query.lastError().text();
            return false;
        }
        for (const QVariant &value : binds)
            query.addBindValue(value);
        if (!query.exec()) {
            qWarning() << "exec failed:" << sql << query.lastError().text();
            return false;
        }
        return true;
    }

    // A jobs row with an explicit id; returns the id.
    int addJob(int id, const QString &prgName, const QString &name, qint64 start, qint64 end,
        const QString &displayName = QString(), const QString &virtualName = QString()) const
    {
        exec(QStringLiteral("INSERT INTO jobs (id, prgName, name, displayname, startTime, endTime, "
                            "runningTime, virtualName) "
                            "VALUES (?,?,?,?,?,?,?,?)"),
            {id, prgName, name, displayName.isEmpty() ? name : displayName, start, end, 0,
                virtualName});
        return id;
    }

    void addDefinition(int jobId, int idx, const QString &name, const QString &unit) const
    {
        exec(QStringLiteral(
                 "INSERT INTO result_definitions (jobId, idx, name, unit) VALUES (?,?,?,?)"),
            {jobId, idx, name, unit});
    }

    void addExecution(int jobId, int jobNum, qint64 ts, const QByteArray &vals) const
    {
        exec(
            QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (?,?,?,?)"),
            {jobId, jobNum, ts, QString::fromUtf8(vals)});
    }

    // count executions numbered from 1 with ts = 1000 * n and vals "[n, n/2]", in one transaction.
    void addExecutions(int jobId, int count) const
    {
        // A single transaction spares a commit to disk for each row, and the statement is prepared
        // once and bound anew. Row 3, for example, gets ts 3000 and vals "[3,1.5]". A failed
        // insert is logged and the remaining rows are still committed.
        QSqlDatabase database = db();
        database.transaction();
        QSqlQuery query(database);
        query.prepare(QStringLiteral(
            "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (?,?,?,?)"));
        for (int n = 1; n <= count; ++n) {
            query.bindValue(0, jobId);
            query.bindValue(1, n);
            query.bindValue(2, qint64(n) * 1000);
            query.bindValue(3, QStringLiteral("[%1,%2]").arg(n).arg(n / 2.0));
            if (!query.exec())
                qWarning() << "insert failed" << query.lastError().text();
        }
        database.commit();
    }

private:
    QString m_name;
    QString m_path;
};

} // namespace historytest
