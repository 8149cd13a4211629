/*
 * Holds the SQL texts, schema and JSON encoding of the session day files, and works out where
 * those files lie. A path starts at folder(), where an override set by setFolder wins, and
 * dayFilePath adds the name for the current date. A run's values go from valsText through
 * appendVals to the number, real or string writer, each adding to the same byte array. Connections
 * come from the caller and none is opened here; the only state that changes is the folder
 * override, kept under its mutex.
 */
#include "logging/sessiondatabase.h"

#include "core/programdatafolder.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QMutex>
#include <QMutexLocker>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

QBasicMutex s_folderMutex;
QString s_folderOverride; // guarded by s_folderMutex

// std::to_chars knows no locale and writes no closing zero, so the length comes from the returned
// end pointer. The longest value passed here, -2147483648, takes 11 of the 32 characters.
template <typename T> void appendNumber(QByteArray &out, T value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, int(result.ptr - buffer));
}

// "%.15g" without the locale: the process may run with a decimal comma, the JSON may not.
void appendReal(QByteArray &out, double value)
{
    // JSON has no word for NaN or infinity, and one such token would make the whole array
    // unreadable. A null keeps the place, so the values after it stay at their index.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 comes out as 0.3, not
    // 0.30000000000000004. The longest text is about 22 characters, sign and exponent included.
    char buffer[64];
    const auto result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    out.append(buffer, int(result.ptr - buffer));
}

} // namespace

// Names the caller column, so a file whose jobs table lacks it refuses this until
// addMissingColumns has run.
const char *const SessionDatabase::InsertJob
    = "INSERT INTO jobs (prgName, name, displayName, startTime, endTime, runningTime, virtualName, "
      "caller) VALUES (?,?,?,?,?,?,?,?)";
// An endTime of 0 marks an open session. The condition repeats that of the partial index
// idx_jobs_active, which SQLite can use only when the query implies it.
const char *const SessionDatabase::SelectOpenJobId
    = "SELECT id FROM jobs WHERE prgName = ? AND name = ? AND endTime = 0";
// A closed row keeps how long it ran, so that the history need not work it out again. A row
// already closed keeps its end (a device's outage ended it before its window closed); a row that
// a device's own clock started a moment ahead of ours ends no earlier than it started.
const char *const SessionDatabase::CloseJob
    = "UPDATE jobs SET endTime=MAX(?, startTime), runningTime=MAX(0, ? - startTime) "
      "WHERE id=? AND endTime = 0";
const char *const SessionDatabase::SelectReadingBefore
    = "SELECT ts FROM job_executions WHERE jobId = ? AND jobNum < ? ORDER BY jobNum DESC LIMIT 1";
// The id is the primary key, so the answer is 1 when the row exists and 0 when it does not.
const char *const SessionDatabase::CountJob = "SELECT COUNT(*) FROM jobs WHERE id=?";
// The table is unique by (jobId, idx) and by (jobId, name), and a row that breaks either is
// skipped without an error. With idx 0 named "A", a later idx 1 also named "A" is not stored.
const char *const SessionDatabase::InsertDefinition
    = "INSERT OR IGNORE INTO result_definitions (jobId, idx, name, unit) VALUES (?, ?, ?, ?)";
// A second row with the same jobId and jobNum fails in the ByRun layout, where the pair is the
// primary key; the Interleaved layout accepts it.
const char *const SessionDatabase::InsertExecution
    = "INSERT INTO job_executions (jobId, jobNum, ts, vals) VALUES (?, ?, ?, ?)";
const char *const SessionDatabase::SelectOpenJobs = "SELECT id FROM jobs WHERE endTime = 0";
const char *const SessionDatabase::CountExecutions
    = "SELECT COUNT(*) FROM job_executions WHERE jobId = ?";
// The stop time is bound twice, then the id. Unlike CloseJob this has no endTime = 0 condition, so
// a row already closed gets its end replaced.
const char *const SessionDatabase::CloseJobAtStop
    = "UPDATE jobs SET endTime = ?, runningTime = MAX(0, ? - startTime) WHERE id = ?";
// Removes the jobs row alone. The schema declares no foreign keys, so nothing cascades, and the
// definitions need DeleteDefinitions.
const char *const SessionDatabase::DeleteJob = "DELETE FROM jobs WHERE id = ?";
const char *const SessionDatabase::DeleteDefinitions
    = "DELETE FROM result_definitions WHERE jobId = ?";

// Only jobId may be bound null; the other four columns are NOT NULL.
const char *const SessionDatabase::InsertLostExecutions
    = "INSERT INTO lost_executions (jobId, fromTs, toTs, count, cause) VALUES (?, ?, ?, ?, ?)";
const char *const SessionDatabase::LostToRing = "ring overran the writer";
const char *const SessionDatabase::LostToFullQueue = "writer queue full";
const char *const SessionDatabase::LostWithoutRow = "no open row";
const char *const SessionDatabase::LostToFailedWrite = "write failed";

const char *const SessionDatabase::CountJobs = "SELECT COUNT(*) FROM jobs";
// The column count depends on the file: caller comes last, and is absent until addMissingColumns
// has run.
const char *const SessionDatabase::SelectJob = "SELECT * FROM jobs WHERE id = ?";
const char *const SessionDatabase::SelectDefinitions
    = "SELECT idx, name, unit FROM result_definitions WHERE jobId = ? ORDER BY idx";
const char *const SessionDatabase::SelectExecutions
    = "SELECT jobNum, ts, vals FROM job_executions WHERE jobId = ? ORDER BY jobNum";
// The bound number is included: to go on after run 41, bind 42.
const char *const SessionDatabase::SelectExecutionsFrom = "SELECT jobNum, ts, vals FROM "
                                                          "job_executions WHERE jobId = ? AND "
                                                          "jobNum >= ? ORDER BY jobNum";
// The job id is bound twice. There is one row whatever the job holds, with both values null when
// it has no executions. First and last go by jobNum, not by the smallest and largest ts.
const char *const SessionDatabase::SelectExecutionSpan
    = "SELECT (SELECT ts FROM job_executions WHERE jobId = ? ORDER BY jobNum LIMIT 1), "
      "(SELECT ts FROM job_executions WHERE jobId = ? ORDER BY jobNum DESC LIMIT 1)";
const char *const SessionDatabase::SelectNewestSession
    = "SELECT id FROM jobs WHERE prgName = ? AND name = ? ORDER BY startTime DESC LIMIT 1";
const char *const SessionDatabase::SelectSessionOwner
    = "SELECT prgName, name FROM jobs WHERE id = ?";
// Without an ORDER BY the rows may come in any order, so place each name by its idx.
const char *const SessionDatabase::SelectResultNames
    = "SELECT idx, name FROM result_definitions WHERE jobId = ?";
// Newest first, because LIMIT has to cut off the oldest; a reader that wants running order must
// reverse the rows.
const char *const SessionDatabase::SelectNewestExecutions
    = "SELECT jobNum, ts, vals FROM job_executions WHERE jobId = ? ORDER BY jobNum DESC LIMIT ?";
// MAX over no rows still gives one row, holding null. Test for null, or an empty job looks like
// one whose last number is 0.
const char *const SessionDatabase::SelectLastNumber
    = "SELECT MAX(jobNum) FROM job_executions WHERE jobId = ?";

// Bind prgName, then name, each only when its flag is set, and the limit last. With byEcu alone
// the text ends in "WHERE prgName = ? ORDER BY startTime DESC LIMIT ?", which takes two values.
// Set withCaller only where hasCallerColumn is true, or the statement names a column the table
// does not have.
QString SessionDatabase::listSessions(bool byEcu, bool byJob, bool withCaller)
{
    QStringList conditions;
    if (byEcu)
        conditions.append(QStringLiteral("prgName = ?"));
    if (byJob)
        conditions.append(QStringLiteral("name = ?"));
    return QStringLiteral("SELECT id, prgName, name, displayname, startTime, endTime, virtualName")
        + (withCaller ? QStringLiteral(", caller") : QString()) + QStringLiteral(" FROM jobs")
        + (conditions.isEmpty()
                ? QString()
                : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")))
        + QStringLiteral(" ORDER BY startTime DESC LIMIT ?");
}

// The list is kept by hand: a new SQL constant is missing from it until it is added here too.
QStringList SessionDatabase::statements()
{
    QStringList all;
    for (const char *sql :
        {InsertJob, SelectOpenJobId, CloseJob, SelectReadingBefore, CountJob, InsertDefinition,
            InsertExecution, SelectOpenJobs, CountExecutions, CloseJobAtStop, DeleteJob,
            DeleteDefinitions, InsertLostExecutions, CountJobs, SelectJob, SelectDefinitions,
            SelectExecutions, SelectExecutionsFrom, SelectExecutionSpan, SelectNewestSession,
            SelectSessionOwner, SelectResultNames, SelectNewestExecutions, SelectLastNumber})
        all.append(QLatin1String(sql));
    // Three flags give eight texts, each with its own placeholders.
    for (const bool withCaller : {false, true}) {
        for (const bool byEcu : {false, true}) {
            for (const bool byJob : {false, true})
                all.append(listSessions(byEcu, byJob, withCaller));
        }
    }
    return all;
}

QString SessionDatabase::folder()
{
    {
        // The inner scope releases the mutex before ProgramDataFolder is asked, so the lock covers
        // only the copy of the override.
        QMutexLocker lock(&s_folderMutex);
        if (!s_folderOverride.isEmpty())
            return s_folderOverride;
    }
    return ProgramDataFolder::path(ProgramDataFolder::Kind::Data);
}

void SessionDatabase::setFolder(const QString &folder)
{
    QMutexLocker lock(&s_folderMutex);
    // An empty folder removes the override; QDir would take it for the current directory. The
    // absolute path keeps the files in place if the working directory changes later.
    s_folderOverride = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}

// Month and day are padded to two digits, so names sort by date: 7 March 2024 gives 2024_03_07.db.
QString SessionDatabase::fileName(const QDate &date)
{
    return QStringLiteral("%1_%2_%3.db")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// The local date is read at each call, so after midnight the answer is the next day's file, while
// a path taken earlier still names the old one.
QString SessionDatabase::dayFilePath()
{
    return QDir(folder()).filePath(fileName(QDate::currentDate()));
}

bool SessionDatabase::hasCallerColumn(QSqlDatabase &db)
{
    // A server's sessions always say who asked.
    if (db.driverName() != QLatin1String("QSQLITE"))
        return db.record(QStringLiteral("jobs")).contains(QStringLiteral("caller"));
    QSqlQuery columns(db);
    // A failed query and a missing jobs table both read as "no column". addMissingColumns then
    // tries its ALTER, and the error of that reaches the caller.
    if (!columns.exec(QStringLiteral("PRAGMA table_info(jobs)")))
        return false;
    while (columns.next()) {
        if (columns.value(1).toString() == QLatin1String("caller"))
            return true;
    }
    return false;
}

// Can be run again at no harm, as a table that has the column is left alone. The jobs table must
// exist first.
bool SessionDatabase::addMissingColumns(QSqlDatabase &db, QString *error)
{
    if (hasCallerColumn(db))
        return true;
    QSqlQuery add(db);
    // SQLite adds a NOT NULL column only with a default that is not null; rows already there read
    // as an empty caller.
    if (add.exec(QStringLiteral("ALTER TABLE jobs ADD COLUMN caller TEXT NOT NULL DEFAULT ''")))
        return true;
    if (error)
        *error = add.lastError().databaseText().isEmpty() ? add.lastError().text()
                                                          : add.lastError().databaseText();
    return false;
}

// The statements can run on a file that has its tables, but IF NOT EXISTS leaves an existing table
// as it is, which is why addMissingColumns exists. Their order matters to
// interleavedSchemaStatements, which changes the list by position.
const QStringList &SessionDatabase::schemaStatements()
{
    // Worded exactly as the history readers and earlier files know them.
    static const QStringList statements{
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS jobs (id INTEGER PRIMARY KEY "
            "AUTOINCREMENT,prgName TEXT,name TEXT,displayname TEXT,startTime "
            "INTEGER,endTime INTEGER,runningTime INTEGER,virtualName TEXT,caller TEXT NOT "
            "NULL DEFAULT '')"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS result_definitions (id INTEGER PRIMARY KEY "
                       "AUTOINCREMENT,jobId INTEGER NOT NULL,idx INTEGER NOT NULL,name TEXT NOT "
                       "NULL,unit TEXT,UNIQUE(jobId, idx),UNIQUE(jobId, name))"),
        // A run's executions lie together, in the order the plot reads them: the sessions of a day
        // are written interleaved, and a table in insertion order would spread each run over
        // nearly every page of the file. A file of an earlier version keeps its table
        // (ExecutionsLayout::Interleaved) until it is compacted.
        QStringLiteral("CREATE TABLE IF NOT EXISTS job_executions (jobId INTEGER NOT NULL,jobNum "
                       "INTEGER NOT NULL,ts INTEGER NOT NULL,vals TEXT NOT NULL,PRIMARY KEY "
                       "(jobId, jobNum)) WITHOUT ROWID"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_jobs_active ON jobs(prgName, name) WHERE endTime=0"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_definitions_jobid ON result_definitions(jobId)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_jobs_startTime ON jobs(startTime)"),
        // Where the file misses executions, and why: a reader of a run can tell a hole from a
        // pause. Times in the unit of job_executions.ts; jobId null when the runs were of several
        // jobs or of none with a row. Files of earlier versions gain it on open.
        QStringLiteral("CREATE TABLE IF NOT EXISTS lost_executions (id INTEGER PRIMARY KEY "
                       "AUTOINCREMENT,jobId INTEGER,fromTs INTEGER NOT NULL,toTs INTEGER NOT "
                       "NULL,count INTEGER NOT NULL,cause TEXT NOT NULL)"),
    };
    return statements;
}

const QStringList &SessionDatabase::interleavedSchemaStatements()
{
    static const QStringList statements = [] {
        QStringList earlier = schemaStatements();
        // Position 2 is the job_executions table in schemaStatements; a statement put in before it
        // there would shift this.
        earlier[2] = QStringLiteral(
            "CREATE TABLE IF NOT EXISTS job_executions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId "
            "INTEGER NOT NULL,jobNum INTEGER NOT NULL,ts INTEGER NOT NULL,vals TEXT NOT NULL)");
        // This layout has no (jobId, jobNum) key, so the index serves the lookups by run. It must
        // come after its table in the list.
        earlier.insert(4,
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_executions_jobid ON "
                           "job_executions(jobId, jobNum)"));
        return earlier;
    }();
    return statements;
}

// None means either that the table is missing or that the query failed.
SessionDatabase::ExecutionsLayout SessionDatabase::executionsLayout(QSqlDatabase &db)
{
    QSqlQuery table(db);
    if (!table.exec(QStringLiteral(
            "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'job_executions'"))
        || !table.next())
        return ExecutionsLayout::None;
    // SQLite keeps the CREATE text as it was given, so the layout can be read from its words.
    return table.value(0).toString().contains(QLatin1String("WITHOUT ROWID"), Qt::CaseInsensitive)
        ? ExecutionsLayout::ByRun
        : ExecutionsLayout::Interleaved;
}

// Apart from the journal mode, which WAL leaves in the file, these settings belong to the
// connection and are needed on each one. SQLite refuses to change synchronous or enter WAL inside
// a transaction, so run them before one begins. A negative cache_size counts KiB, so -16000 is
// about 16 MB; the busy timeout is 5 seconds and the memory map 64 MiB.
const QStringList &SessionDatabase::schemaPragmas()
{
    static const QStringList pragmas{
        QStringLiteral("PRAGMA synchronous = NORMAL"),
        QStringLiteral("PRAGMA journal_mode = WAL"),
        QStringLiteral("PRAGMA temp_store = MEMORY"),
        QStringLiteral("PRAGMA cache_size = -16000"),
        QStringLiteral("PRAGMA page_size = 4096"),
        QStringLiteral("PRAGMA foreign_keys = OFF"),
        QStringLiteral("PRAGMA automatic_index = ON"),
        QStringLiteral("PRAGMA busy_timeout = 5000"),
        QStringLiteral("PRAGMA wal_autocheckpoint = 1000"),
        QStringLiteral("PRAGMA mmap_size = 67108864"),
    };
    return pragmas;
}

// Maps 256 MiB instead of 64 and sets no busy_timeout, so the connection keeps the one it has.
const QStringList &SessionDatabase::writerPragmas()
{
    static const QStringList pragmas{
        QStringLiteral("PRAGMA synchronous = NORMAL"),
        QStringLiteral("PRAGMA journal_mode = WAL"),
        QStringLiteral("PRAGMA temp_store = MEMORY"),
        QStringLiteral("PRAGMA cache_size = -16000"),
        QStringLiteral("PRAGMA wal_autocheckpoint = 1000"),
        QStringLiteral("PRAGMA mmap_size = 268435456"),
    };
    return pragmas;
}

// Working byte by byte is sound for UTF-8: every byte of a multi-byte character is 0x80 or more,
// so none can match a quote, a backslash or a control character.
void SessionDatabase::appendJsonString(QByteArray &out, const QByteArray &utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    out.append('"');
    for (const char c : utf8) {
        // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and
        // pass the test for control characters below.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (u) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case 8:
            out.append("\\b");
            break;
        case 9:
            out.append("\\t");
            break;
        case 10:
            out.append("\\n");
            break;
        case 12:
            out.append("\\f");
            break;
        case 13:
            out.append("\\r");
            break;
        default:
            if (u < 0x20) {
                // Any other raw control character would make the whole array unreadable.
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// A value's place in the array is its result index, so every result writes exactly one element. A
// word 12, a real 0.5 and a text ok give [12,0.5,"ok"]; a job without results gives [].
void SessionDatabase::appendVals(QByteArray &out, const CJob &job)
{
    out.append('[');
    const int count = job.getResultCount();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out.append(',');
        const CJobResult &result = job.resultAt(i);
        // The casts fix width and sign: 32 set bits come out as -1 for FormatLong and as
        // 4294967295 for FormatDword.
        switch (result.format) {
        case CJobResult::FormatChar:
            appendNumber(out, int(result.charValue));
            break;
        case CJobResult::FormatByte:
            appendNumber(out, unsigned(result.byteValue));
            break;
        case CJobResult::FormatInteger:
            appendNumber(out, int(result.intValue));
            break;
        case CJobResult::FormatWord:
            appendNumber(out, unsigned(result.wordValue));
            break;
        case CJobResult::FormatLong:
            appendNumber(out, std::int32_t(result.longValue));
            break;
        case CJobResult::FormatDword:
            appendNumber(out, std::uint32_t(result.dwordValue));
            break;
        case CJobResult::FormatReal:
            appendReal(out, result.realValue);
            break;
        // Any format not named above is written from its text as a JSON string.
        default:
            appendJsonString(out, result.text.toUtf8());
            break;
        }
    }
    out.append(']');
}

QByteArray SessionDatabase::valsText(const CJob &job)
{
    QByteArray text;
    // A starting capacity that saves regrowth, not a limit.
    text.reserve(512);
    appendVals(text, job);
    return text;
}

// Returns true also when no row matches. The query then stands before the first row, so the caller
// begins with next().
bool SessionDatabase::selectExecutionsFrom(
    QSqlQuery &query, qint64 jobId, qint64 fromJobNum, QString *error)
{
    // Has to be set before exec. The rows can then be read only forwards, which spares keeping a
    // long run in memory.
    query.setForwardOnly(true);
    if (query.prepare(QLatin1String(SelectExecutionsFrom))) {
        query.addBindValue(jobId);
        query.addBindValue(fromJobNum);
        if (query.exec())
            return true;
    }
    // Reached by a failed prepare and a failed exec alike; the query holds the error of whichever
    // it was.
    if (error)
        *error = query.lastError().text();
    return false;
}
