#pragma once
// The per-day SQLite session database: where the day's file lives, its schema and PRAGMAs, and the
// JSON text in which one execution's result values are stored. Stateless apart from the folder
// override; every function may be called from any thread.

#include "core/cjob.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

class QSqlDatabase;
class QSqlQuery;

class SessionDatabase
{
public:
    // The folder of the day files: the program's data folder (ProgramDataFolder::Kind::Data)
    // unless redirected with setFolder.
    static QString folder();
    // Redirects the day files to another folder (tests, tools); an empty text restores the
    // program data folder. Connections opened earlier keep their file.
    static void setFolder(const QString &folder);

    // "yyyy_MM_dd.db" for the given local date.
    static QString fileName(const QDate &date);
    // The absolute path of today's file in folder().
    static QString dayFilePath();

    // Run in this order on a fresh connection; each one keeps the rows of an existing file. A new
    // file keeps each run's executions together (ExecutionsLayout::ByRun); a file of an earlier
    // version keeps its own table.
    static const QStringList &schemaStatements();
    // The statements of earlier versions, whose executions lie in the order they were written:
    // for tools and tests that make such a file.
    static const QStringList &interleavedSchemaStatements();
    // How a file keeps its executions: in the order written, the runs of a day interleaved
    // (files of earlier versions), or each run's together, ordered by (jobId, jobNum). Every
    // reader's statement serves both; only their cost differs. None: no executions table.
    enum class ExecutionsLayout { None, Interleaved, ByRun };
    static ExecutionsLayout executionsLayout(QSqlDatabase &db);
    // After the schema: gives a file of an earlier version the columns it lacks (the `caller` of
    // `jobs`; its rows keep their values and say ''). False, with SQLite's words in error, when a
    // column could not be added.
    static bool addMissingColumns(QSqlDatabase &db, QString *error = nullptr);
    // Whether the file's `jobs` rows say who asked (files of earlier versions do not).
    static bool hasCallerColumn(QSqlDatabase &db);
    // Run once by the writer on its first open of the day's file, before the schema.
    static const QStringList &schemaPragmas();
    // Run by each writer loop on its own connection.
    static const QStringList &writerPragmas();

    // Appends the job's result values as a JSON array ("[1234,13.5,\"OK\"]") to out. Texts are
    // UTF-8 with every control character escaped; a real that is not finite is written as null.
    static void appendVals(QByteArray &out, const CJob &job);
    static QByteArray valsText(const CJob &job);
    // Appends text as a JSON string (quotes included).
    static void appendJsonString(QByteArray &out, const QByteArray &utf8);

    // The writer's statements; values are always bound, never written into the text.
    static const char *const InsertJob;
    static const char *const SelectOpenJobId;
    static const char *const CloseJob;
    // The time of a row's execution before the given number (a device's last reading before its
    // outage).
    static const char *const SelectReadingBefore;
    static const char *const CountJob;
    static const char *const InsertDefinition;
    static const char *const InsertExecution;
    static const char *const SelectOpenJobs;
    static const char *const CountExecutions;
    static const char *const CloseJobAtStop;
    static const char *const DeleteJob;
    static const char *const DeleteDefinitions;
    // A run of executions the file does not hold (`lost_executions`): the row when they all
    // belong to one (or null), the first and last time the run spans, how many, and the cause,
    // one of the Lost* texts below.
    static const char *const InsertLostExecutions;
    // The causes a `lost_executions` row names: the result ring lapped the writer's drain, the
    // writer's queue was full, the job had no open row, or the write failed.
    static const char *const LostToRing;
    static const char *const LostToFullQueue;
    static const char *const LostWithoutRow;
    static const char *const LostToFailedWrite;

    // The readers' statements: the job history and the scripting door's session queries (the job
    // history's pages are JobListLoader::pageQuery, planned in its own test).
    static const char *const CountJobs;
    static const char *const SelectJob;
    static const char *const SelectDefinitions;
    static const char *const SelectExecutions;
    // A run's executions from a number on, in order: read again for a stretch of the run.
    static const char *const SelectExecutionsFrom;
    // Runs SelectExecutionsFrom on query (made on the day file's connection): the run's
    // executions from fromJobNum on, in order, read forward only. False with the database's
    // words in error.
    static bool selectExecutionsFrom(
        QSqlQuery &query, qint64 jobId, qint64 fromJobNum, QString *error);
    // A run's first and last execution's times, one row of two: from either end of the run
    // through the executions' index (the writer numbers them in time order), whatever its length.
    static const char *const SelectExecutionSpan;
    static const char *const SelectNewestSession;
    static const char *const SelectSessionOwner;
    static const char *const SelectResultNames;
    // A session's newest executions first, at most as many as the bound limit. The writer numbers
    // executions in the order it stores them, so the number orders them as their time does, and
    // the key (jobId, jobNum) walks a session from its end without reading the rest. The
    // execution's number (never used twice in a session) comes first, then its time and values.
    static const char *const SelectNewestExecutions;
    // The highest number of a row's executions (null when it has none): the writer numbers a row
    // that an earlier run of the program left open past it.
    static const char *const SelectLastNumber;
    // The sessions of every day file, newest first, optionally of one ECU and/or one job name;
    // the ECU, the job name (each when asked for) and the limit are bound in that order. With
    // withCaller (a file with the column, hasCallerColumn) each row ends with who asked.
    static QString listSessions(bool byEcu, bool byJob, bool withCaller);

    // Every statement the program runs on a day file, each filter of listSessions included.
    static QStringList statements();
};
