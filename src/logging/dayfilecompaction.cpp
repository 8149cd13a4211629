#include "logging/dayfilecompaction.h"

#include "core/morvalog.h"
#include "logging/readonlydayfile.h"
#include "logging/sessiondatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <filesystem>

namespace {

const char *const CompactionLog = "dayfilecompaction";

// A connection of this call's own, removed when the object goes.
class Connection
{
public:
    Connection(const QString &purpose, const QString &path)
    {
        static std::atomic<quint64> calls{0};
        m_name = QStringLiteral("dayfilecompaction_%1_%2_%3")
                     .arg(purpose)
                     .arg(quintptr(QThread::currentThreadId()))
                     .arg(++calls);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // A reader about to close its connection is waited for a moment; a file that stays in
        // use is left alone.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
        m_open = db.open();
        if (!m_open)
            m_error = db.lastError().text();
    }
    ~Connection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return m_open; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    // The statement's first value, or an invalid value (with error set) when it failed.
    QVariant value(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery query(db());
        if (!run(query, sql, binds))
            return {};
        return query.next() ? query.value(0) : QVariant(QString());
    }
    bool exec(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery query(db());
        return run(query, sql, binds);
    }
    const QString &error() const { return m_error; }

private:
    bool run(QSqlQuery &query, const QString &sql, const QVariantList &binds)
    {
        bool ok = query.prepare(sql);
        for (const QVariant &value : binds)
            query.addBindValue(value);
        ok = ok && query.exec();
        if (!ok)
            m_error = query.lastError().text();
        return ok;
    }

    QString m_name;
    bool m_open = false;
    QString m_error;
};

qint64 sizeOnDisk(const QString &path)
{
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

// The columns of table in schema, by name.
QStringList columns(Connection &connection, const QString &schema, const QString &table)
{
    QStringList names;
    QSqlQuery query(connection.db());
    if (query.exec(QStringLiteral("PRAGMA %1.table_info(%2)").arg(schema, table))) {
        while (query.next())
            names.append(query.value(1).toString());
    }
    return names;
}

// Copies the rows of table from old into main by the columns both have; false when a count
// differs afterwards.
bool copyTable(Connection &connection, const QString &table, QString *error)
{
    const QStringList wanted = columns(connection, QStringLiteral("main"), table);
    QStringList common;
    for (const QString &column : columns(connection, QStringLiteral("old"), table)) {
        if (wanted.contains(column, Qt::CaseInsensitive))
            common.append(column);
    }
    if (common.isEmpty())
        return true; // a file of a version without the table
    const QString list = common.join(QLatin1Char(','));
    if (!connection.exec(
            QStringLiteral("INSERT INTO main.%1 (%2) SELECT %2 FROM old.%1").arg(table, list))) {
        *error = connection.error();
        return false;
    }
    return true;
}

bool sameCount(Connection &connection, const QString &table, qint64 *rows)
{
    const QVariant before
        = connection.value(QStringLiteral("SELECT COUNT(*) FROM old.%1").arg(table));
    const QVariant after
        = connection.value(QStringLiteral("SELECT COUNT(*) FROM main.%1").arg(table));
    if (rows)
        *rows = after.toLongLong();
    return before.isValid() && after.isValid() && before.toLongLong() == after.toLongLong();
}

DayFileCompaction::Result failed(const QString &name, const QString &why)
{
    DayFileCompaction::Result result;
    result.outcome = DayFileCompaction::Result::Outcome::Failed;
    result.message = QStringLiteral("%1 was not compacted: %2").arg(name, why);
    MLOG_WARN(CompactionLog, result.message);
    return result;
}

// How the file keeps its executions; false, with error set, when it cannot be read.
bool readLayout(const QString &path, SessionDatabase::ExecutionsLayout *layout, QString *error)
{
    return ReadOnlyDayFile::use(
        path, QStringLiteral("compactcheck"), error, [layout](QSqlDatabase &db) {
            *layout = SessionDatabase::executionsLayout(db);
            return true;
        });
}

// The copy's name, beside the file, so that the rename that replaces it stays on one file
// system. A copy left by an earlier attempt that did not end is only ever a copy, and goes.
QString freshCopyPath(const QFileInfo &info)
{
    const QString copy = info.dir().filePath(QStringLiteral(".%1.compacting").arg(info.fileName()));
    for (const QString &leftover : {copy, copy + QStringLiteral("-journal"),
             copy + QStringLiteral("-wal"), copy + QStringLiteral("-shm")})
        QFile::remove(leftover);
    return copy;
}

QString createSchema(Connection &target)
{
    QString why;
    for (const QString &statement : SessionDatabase::schemaStatements()) {
        if (why.isEmpty() && !target.exec(statement))
            why = target.error();
    }
    return why;
}

// A row an earlier version kept open across a start of the program holds numbers that begin at 0
// again: below the earlier ones, or the same. The key holds each number once and reads in their
// order, so the numbers are then given anew in the order the rows were written. Found along the
// old index alone.
QString copyExecutions(Connection &target)
{
    const bool renumber
        = !target
               .value(QStringLiteral(
                   "SELECT 1 FROM (SELECT id, jobNum, LAG(id) OVER w AS previousId, "
                   "LAG(jobNum) OVER w AS previousNum FROM old.job_executions WINDOW w "
                   "AS (PARTITION BY jobId ORDER BY jobNum, id)) WHERE id < previousId "
                   "OR jobNum = previousNum LIMIT 1"))
               .toString()
               .isEmpty();
    const QString copyExecutions = renumber
        ? QStringLiteral("INSERT INTO main.job_executions (jobId, jobNum, ts, vals) SELECT "
                         "jobId, ROW_NUMBER() OVER (PARTITION BY jobId ORDER BY id), ts, "
                         "vals FROM old.job_executions ORDER BY jobId, id")
        // In the order the rows lie: the file is read once from end to end, where the order of
        // the key would read every page once for each run.
        : QStringLiteral("INSERT INTO main.job_executions (jobId, jobNum, ts, vals) SELECT "
                         "jobId, jobNum, ts, vals FROM old.job_executions");
    return target.exec(copyExecutions) ? QString() : target.error();
}

// Ids of jobs rows never come again in a file, also after the copy.
QString carrySequence(Connection &target)
{
    if (!target.exec(QStringLiteral("DELETE FROM main.sqlite_sequence"))
        || !target.exec(
            QStringLiteral("INSERT INTO main.sqlite_sequence (name, seq) SELECT name, seq FROM "
                           "old.sqlite_sequence WHERE name IN ('jobs', 'result_definitions', "
                           "'lost_executions')")))
        return target.error();
    return {};
}

QString verifyCopy(Connection &target, qint64 *executions)
{
    QString why;
    for (const QString &table : {QStringLiteral("jobs"), QStringLiteral("result_definitions"),
             QStringLiteral("job_executions")}) {
        if (why.isEmpty()
            && !sameCount(
                target, table, table == QLatin1String("job_executions") ? executions : nullptr))
            why = QStringLiteral("the copy of %1 does not hold every row").arg(table);
    }
    return why;
}

// Fills the copy from old inside the open transaction; empty when every row arrived.
QString copyRows(Connection &target, qint64 *executions)
{
    QString why = createSchema(target);
    for (const QString &table : {QStringLiteral("jobs"), QStringLiteral("result_definitions"),
             QStringLiteral("lost_executions")}) {
        if (why.isEmpty())
            copyTable(target, table, &why);
    }
    if (why.isEmpty())
        why = copyExecutions(target);
    if (why.isEmpty())
        why = carrySequence(target);
    if (why.isEmpty())
        why = verifyCopy(target, executions);
    return why;
}

// Takes the file out of its write-ahead log, fills the copy in one transaction and puts the copy
// into that log. originalMode gets the file's mode, which is given back on any failure after the
// switch. Empty when the copy is whole.
QString fillCopy(Connection &target, QString *originalMode, qint64 *executions)
{
    *originalMode = target.value(QStringLiteral("PRAGMA old.journal_mode")).toString();
    // Leaving the write-ahead log needs the file to itself: it fails while the writer or any
    // reader has it open, and afterwards nothing of the file lies in a log beside it.
    const QString mode
        = target.value(QStringLiteral("PRAGMA old.journal_mode = DELETE")).toString();
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0) {
        return QStringLiteral("it is in use (the session writer or another window has it "
                              "open); try again once it is closed");
    }
    const auto restoreMode = [&target, originalMode] {
        if (originalMode->compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
            target.exec(QStringLiteral("PRAGMA old.journal_mode = %1").arg(*originalMode));
    };
    const auto giveUp = [&](const QString &why) {
        target.exec(QStringLiteral("ROLLBACK"));
        restoreMode();
        return why;
    };
    if (!target.exec(QStringLiteral("PRAGMA main.page_size = 4096"))
        || !target.exec(QStringLiteral("BEGIN")))
        return giveUp(target.error());
    QString why = copyRows(target, executions);
    if (why.isEmpty() && !target.exec(QStringLiteral("COMMIT")))
        why = target.error();
    if (!why.isEmpty()) {
        giveUp(why);
    } else if (target.value(QStringLiteral("PRAGMA main.journal_mode = WAL"))
                   .toString()
                   .compare(QLatin1String("wal"), Qt::CaseInsensitive)
        != 0) {
        why = target.error();
        restoreMode();
    }
    return why;
}

// Builds the copy of the file at path in the new layout; false, with why set and the copy
// removed, when it is not whole. The copy's connection is closed on return, so its log is
// folded in.
bool buildCopy(const QString &path, const QString &copy, QString *originalMode, qint64 *executions,
    QString *why)
{
    Connection target(QStringLiteral("copy"), copy);
    if (!target.isOpen()) {
        *why = target.error();
        return false;
    }
    if (!target.exec(QStringLiteral("ATTACH DATABASE ? AS old"), {path})) {
        *why = target.error();
        QFile::remove(copy);
        return false;
    }
    *why = fillCopy(target, originalMode, executions);
    target.exec(QStringLiteral("DETACH DATABASE old"));
    if (!why->isEmpty()) {
        QFile::remove(copy);
        return false;
    }
    return true;
}

// One rename puts the whole copy in the file's place. The file is in rollback mode now, so no
// log of it is left beside it to be read into the copy. When the rename fails, the copy goes and
// the file gets its journal mode back.
bool replaceWithCopy(
    const QString &copy, const QString &path, const QString &originalMode, QString *why)
{
    QFile::remove(path + QStringLiteral("-shm"));
    std::error_code renameError;
    std::filesystem::rename(
        QFile::encodeName(copy).toStdString(), QFile::encodeName(path).toStdString(), renameError);
    if (!renameError)
        return true;
    QFile::remove(copy);
    Connection source(QStringLiteral("restore"), path);
    if (source.isOpen() && !originalMode.isEmpty())
        source.exec(QStringLiteral("PRAGMA journal_mode = %1").arg(originalMode));
    *why = QString::fromStdString(renameError.message());
    return false;
}

} // namespace

namespace DayFileCompaction {

Result compact(const QString &dbFile)
{
    const QFileInfo info(dbFile);
    const QString name = info.fileName();
    if (!info.isFile())
        return failed(name, QStringLiteral("no such file"));
    const QString path = info.absoluteFilePath();

    SessionDatabase::ExecutionsLayout layout = SessionDatabase::ExecutionsLayout::None;
    QString why;
    if (!readLayout(path, &layout, &why))
        return failed(name, why);
    if (layout == SessionDatabase::ExecutionsLayout::None)
        return failed(name, QStringLiteral("it holds no recorded executions"));

    Result result;
    result.bytesBefore = result.bytesAfter = sizeOnDisk(path);
    if (layout == SessionDatabase::ExecutionsLayout::ByRun) {
        result.outcome = Result::Outcome::AlreadyCompact;
        result.message
            = QStringLiteral("%1 already keeps each run's executions together").arg(name);
        return result;
    }

    const QString copy = freshCopyPath(info);
    QString originalMode;
    if (!buildCopy(path, copy, &originalMode, &result.executions, &why)
        || !replaceWithCopy(copy, path, originalMode, &why))
        return failed(name, why);

    result.outcome = Result::Outcome::Compacted;
    result.bytesAfter = sizeOnDisk(path);
    result.message = QStringLiteral("%1 compacted: %2 executions, each run's now together (%3 MB, "
                                    "was %4 MB)")
                         .arg(name)
                         .arg(result.executions)
                         .arg(double(result.bytesAfter) / 1e6, 0, 'f', 1)
                         .arg(double(result.bytesBefore) / 1e6, 0, 'f', 1);
    MLOG_INFO(CompactionLog, result.message);
    return result;
}

} // namespace DayFileCompaction
