#pragma once
// A day file of the session writer's own schema for the benches that read sessions: jobs of one
// ECU, each with result columns "STAT_0", "STAT_1" and "STAT_2", and executions of three values
// ("[i,13.5,\"OKAY\"]", 10 ms apart) handed out to the jobs by a rule of the bench. Header only.

#include "logging/sessiondatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <functional>

namespace benchdayfile {

// Writes the file at path: jobs "STATUS_1" ... "STATUS_<jobs>" of ecu (the last one still open,
// the others ended), then executions rows, row i to job jobOf(i) (1-based). Says why on stderr
// when it cannot.
inline bool write(const QString &path, const QString &ecu, int jobs, int executions,
    const std::function<int(int)> &jobOf)
{
    bool ok = false;
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-writer"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QStringList *statements :
            {&SessionDatabase::schemaPragmas(), &SessionDatabase::schemaStatements()}) {
            for (const QString &sql : *statements)
                ok = ok && query.exec(sql);
        }
        ok = ok && db.transaction();
        const qint64 start = 1700000000000;
        for (int job = 1; ok && job <= jobs; ++job) {
            query.prepare(QLatin1String(SessionDatabase::InsertJob));
            for (const QVariant &value : QVariantList{ecu, QStringLiteral("STATUS_%1").arg(job),
                     QString(), start + job, job == jobs ? 0 : start + job + 1, 0, QString(),
                     QStringLiteral("queue")})
                query.addBindValue(value);
            ok = query.exec();
            query.prepare(QLatin1String(SessionDatabase::InsertDefinition));
            for (int idx = 0; ok && idx < 3; ++idx) {
                query.bindValue(0, job);
                query.bindValue(1, idx);
                query.bindValue(2, QStringLiteral("STAT_%1").arg(idx));
                query.bindValue(3, QString());
                ok = query.exec();
            }
        }
        query.prepare(QLatin1String(SessionDatabase::InsertExecution));
        for (int i = 0; ok && i < executions; ++i) {
            query.bindValue(0, jobOf(i));
            query.bindValue(1, i);
            query.bindValue(2, start + 10 * qint64(i));
            query.bindValue(3, QStringLiteral("[%1,13.5,\"OKAY\"]").arg(i));
            ok = query.exec();
        }
        if (!ok)
            std::fprintf(stderr, "cannot write the day file: %s\n",
                qPrintable(query.lastError().text()));
        ok = ok && db.commit();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-writer"));
    return ok;
}

} // namespace benchdayfile
