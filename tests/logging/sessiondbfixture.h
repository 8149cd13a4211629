#pragma once
// Helpers shared by the session-database tests: building finished jobs, a reader connection of
// the test's own on the day's file, and a capture of the writer's log lines.

#include "core/cjob.h"
#include "logcapture.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace dbtest {

inline CJobResult longResult(const char *name, qint32 value, const char *unit = "")
{
    CJobResult r;
    r.name = name;
    r.unit = unit;
    r.format = CJobResult::FormatLong;
    r.longValue = value;
    return r;
}

inline CJobResult textResult(const char *name, const QString &text)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatText;
    r.text = text;
    return r;
}

// A finished execution of DME/jobName: a counter, a real and a text result, stamped with ts.
inline JobPtr execution(
    const char *jobName, qint32 counter, qint64 ts, const char *virtualName = "")
{
    JobPtr job(new CJob("DME", jobName));
    job->virtualName = virtualName;
    job->lastExecTime = ts;
    job->addResult(longResult("STAT_COUNTER", counter, "1"));
    CJobResult real;
    real.name = "STAT_VOLTAGE";
    real.unit = "V";
    real.format = CJobResult::FormatReal;
    real.realValue = 13.5;
    job->addResult(real);
    job->addResult(textResult("JOB_STATUS", QStringLiteral("OKAY")));
    return job;
}

// A read-only look at a day file on the test thread, under a connection name of its own.
class Reader
{
public:
    explicit Reader(const QString &path, const QString &name = QStringLiteral("test-reader"))
        : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Reader() { QSqlDatabase::removeDatabase(m_name); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // The first column of every row of a statement with optional bound values.
    QVariantList column(const QString &sql, const QVariantList &binds = {}) const
    {
        QSqlQuery query(db());
        query.prepare(sql);
        for (const QVariant &value : binds)
            query.addBindValue(value);
        QVariantList values;
        if (!query.exec()) {
            qWarning() << "query failed:" << sql << query.lastError().text();
            return values;
        }
        while (query.next())
            values.append(query.value(0));
        return values;
    }

    qint64 scalar(const QString &sql, const QVariantList &binds = {}) const
    {
        const QVariantList values = column(sql, binds);
        return values.isEmpty() ? -1 : values.first().toLongLong();
    }

    bool exec(const QString &sql) const
    {
        QSqlQuery query(db());
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning() << "exec failed:" << sql << query.lastError().text();
        return ok;
    }

private:
    QString m_name;
};

// Attaches a capture to the writer's logger "DB" at DEBUG; the logger keeps it for the process.
inline LogCapture *captureWriterLog()
{
    LogCapture::Options options;
    options.level = log4cplus::DEBUG_LOG_LEVEL;
    options.stopAdditivity = true;
    return new LogCapture(QStringLiteral("DB"), options);
}

} // namespace dbtest
