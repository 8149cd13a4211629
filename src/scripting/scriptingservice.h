#pragma once
// The one structured entry for automation: scripts (as the global `scripting`), the MCP tools and
// the AI chat call these operations and get one JSON envelope back,
//   {"ok": true, "result": {...}}  or  {"ok": false, "error": {"code": "...", "message": "..."}}.
// Two EDIABAS forms also carry "result": a failed execJob ("EDIABAS_ERROR" with "apiErrorCode"
// and "state" in the error), and getApiState, setConfig, apiInit and apiEnd leaving the API in
// state APIERROR (the numeric EDIABAS error code as "code", "state": "APIERROR").
// One process-wide instance that no script engine owns. It keeps no state of its own: every call
// reads the EDIABAS API (or the runner's snapshot of it), the day files, the custom-job file or the
// settings anew, and the description files from the process's cache of parsed files (read again
// once a file changed on disk), on the caller's thread, so several threads may call it at once.
//
// An ECU argument names its description file: ".prg" is appended unless the name already ends
// with it in any letter case, and the file is found in the ECU directory in any letter case. A
// name that would leave that directory (a path separator, "..", NUL) is refused with INVALID_ARGS.
// Answers repeat the ECU argument exactly as given.
//
// This class is the face: each subject is done by a part of its own, to which the face hands the
// call on — the description files and their tables (ScriptingDescriptions), EDIABAS and the fault
// memory (ScriptingEdiabas, given the runner each job takes), the session databases
// (ScriptingSessions) and the custom jobs and settings (ScriptingConfiguration). Running scripts
// and watching live values are the face's own.

#include "catalog/prgtable.h"
#include "core/commandcancellation.h"
#include "scripting/commandprogress.h"

#include <QVariantMap>

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class EdiabasApi;
class QRunnerThread;
class ScriptingEdiabas;

class ScriptingService : public QObject
{
    Q_OBJECT

public:
    // Made on the first call (thread-safe) and kept until the process ends; its EDIABAS
    // operations go to the EDIABAS library.
    static ScriptingService *instance();
    // A service of its own whose EDIABAS operations go to api, which outlives it (tests and
    // benchmarks); everything else it shares with the process-wide one.
    explicit ScriptingService(EdiabasApi &api, QObject *parent = nullptr);
    ~ScriptingService() override;

    // Whether execJob (and the fault-memory operations) handle the calling thread's events while
    // their job is busy: on by default; off for a caller whose thread runs nothing in between.
    void setHandlesEventsWhileWaiting(bool handles);

    // The envelope as it is written out: compact, the keys of every object in sorted order.
    static QByteArray toJson(const QJsonObject &envelope);

    // Description files: jobs, tables, descriptions -----------------------------------------------
    // {"ecu", "jobs": [{"name", "index"}], "count"} in job-directory order.
    QJsonObject listJobs(const QString &ecu);
    // The job's own results as {"name", "type", "unit", "description"} ("unit" where the job's
    // description or the ECU's MESSWERTETAB names one), with its "args" and "comments".
    // JOB_NOT_FOUND for a job the file does not describe (in any letter case).
    QJsonObject getJobDef(const QString &ecu, const QString &jobName);
    // {"ecu", "tables", "count"} in table-directory order.
    QJsonObject listTables(const QString &ecu);
    // {"ecu", "tableName", "headers", "rows", "rowCount"}; the name must match with its case.
    QJsonObject readTable(const QString &ecu, const QString &tableName);
    // The first maxRows data lines that hold the keyword in any letter case.
    QJsonObject searchTable(
        const QString &ecu, const QString &tableName, const QString &keyword, int maxRows = 50);
    // The bare job-description object; JOB_NOT_FOUND unless the name matches with its case.
    QJsonObject getJobDescription(const QString &ecu, const QString &jobName);
    QJsonObject getAllJobDescriptions(const QString &ecu);
    // At most maxResults descriptions that mention the keyword in any letter case, by job name.
    QJsonObject searchJobDescriptions(
        const QString &ecu, const QString &keyword, int maxResults = 30);
    // {"ecu", "ecuDescription": first info line with its line end, "prgDescription": whole info}.
    QJsonObject readEcuDescription(const QString &ecu);

    // EDIABAS -------------------------------------------------------------------------------------
    // Each holds the EDIABAS lock for its whole call sequence. An operation started from an event
    // handler while another sequence of this thread waits (execJob keeps its thread's events
    // flowing) is refused without an API call: EDIABAS_BUSY, and for execJob EDIABAS_ERROR.
    //
    // Runs one job to its end: {"ecu", "jobName", "params": the argument string, "apiState",
    // "apiStateName", "sets": [{"setNumber", "results": [{"name", "value", "unit", "type"}]}],
    // "setCount"}; set 0 holds the system results. EDIABAS_ERROR when the job does not end ready.
    QJsonObject execJob(
        const QString &ecu, const QString &jobName, const QVariantMap &params = QVariantMap());
    // The faults of FS_LESEN_DETAIL (FS_LESEN when that fails, or when not detailed), one per
    // result set other than 0: {"ecu", "jobUsed", "faultCount", "faults"}.
    QJsonObject readFaultCodes(const QString &ecu, bool detailed = true);
    // FS_LOESCHEN: {"ecu", "cleared": true}.
    QJsonObject clearFaultCodes(const QString &ecu);
    // {"state", "stateName", "errorCode", "errorText", "isReady"}. With a runner (setRunner) it
    // never waits for the lock: read at once when it is free, else the state the runner published
    // (APIBUSY while its job runs).
    QJsonObject getApiState();
    // {"key", "value", "success"}; INVALID_ARGS for an empty key. With a runner the change is made
    // on the runner's thread between two jobs, and the caller waits for that, not for the lock:
    // EDIABAS_BUSY when the runner has stopped.
    QJsonObject setConfig(const QString &key, const QString &value);
    // Opens the API session for every user of it: {"success", "apiState"}.
    QJsonObject apiInit();
    // Ends the API session for every user of it; the runner opens it again for its next job.
    QJsonObject apiEnd();
    // Opens the API session, as the runner does before its first job (apiInit with the traces
    // off), when the API reports it is not open (error 126 or 133 in state APIERROR); the outside
    // callers' job tools call it first, since they cannot press "Start EDIABAS". True when it
    // opened it now. Not a script operation: scripts open the session themselves.
    bool openApiIfClosed();
    // execJob, readFaultCodes and clearFaultCodes for the command table's callers: each job runs
    // with caller (CommandSafety::callerName) kept on it; the plain forms are a script's.
    // Cancelled before the runner ran it, a job is not run.
    QJsonObject execJobFor(const QString &caller, const QString &ecu, const QString &jobName,
        const QVariantMap &params, const CommandCancellationPtr &cancellation = nullptr);
    QJsonObject readFaultCodesFor(const QString &caller, const QString &ecu, bool detailed,
        const CommandCancellationPtr &cancellation = nullptr);
    QJsonObject clearFaultCodesFor(const QString &caller, const QString &ecu,
        const CommandCancellationPtr &cancellation = nullptr);
    // From now on every job of the EDIABAS operations runs once on runner's one-shot lane and is
    // published from there; the caller waits for its answer (never on the runner's own thread).
    // Null: they run on the caller's thread (a service without a runner: tools and tests), unless
    // this service drives the EDIABAS library and the process-wide service has a runner (the
    // services of the script threads, `scripting` and `jobRunner`): then they take that one. The
    // runner must outlive the service's use of it: set null before it goes.
    void setRunner(QRunnerThread *runner);

    // Scripts -------------------------------------------------------------------------------------
    // Runs the code on a script runner of its own (its EDIABAS calls going to this service's API),
    // waits for its end (at most scripting/runScriptTimeoutMs, then stops it) and answers
    // {"returnValue", "consoleOutput", "errors", "executionTimeMs": the whole wait of the caller};
    // ok also when the script failed. Refused with WRONG_THREAD on the window's thread, which
    // waits for no script (the command table's script row runs it on a worker thread), with
    // SCRIPT_BUSY while another runScript waits on this thread, and with EDIABAS_BUSY inside an
    // EDIABAS call sequence of this thread: the script's own EDIABAS calls would wait for it.
    QJsonObject runScript(const QString &code);
    // runScript for an outside caller (the command table): every call the script makes on its
    // `scripting` and `jobRunner` objects is also recorded in the record of outside actions.
    // progress hears of its start and end; a cancel of cancellation (or a stop of the calling
    // thread) stops the script as Stop does.
    QJsonObject runScriptForOutside(const QString &code,
        const CommandCancellationPtr &cancellation = nullptr,
        const CommandProgress &progress = CommandProgress());
    // The same with a file of the scripts folder (ScriptFolder); FILE_NOT_FOUND when it cannot be
    // read, INVALID_ARGS for a name that leads outside the folder.
    QJsonObject runScriptFile(const QString &filePath);

    // Session databases (the per-day files of the session writer, read only) -------------------
    // The newest executions of the newest session of ECU and job in today's file.
    QJsonObject getSession(const QString &ecu, const QString &jobName,
        const QString &fieldName = QString(), int limit = 100);
    // The sessions of every day file, newest file first, up to limit from each file until limit
    // are collected; an empty ECU or job name matches any. Each session says who asked for its
    // job ("caller": "queue", "mcp", "ai", "websocket", "script", "console"; "" in a file of an
    // earlier version, which has no such column).
    QJsonObject listSessions(const QString &ecu, const QString &jobName, int limit = 20);
    // The newest executions of one session, in the file of date ("yyyy-MM-dd") or else in any.
    QJsonObject getSessionById(int sessionId, const QString &date = QString(),
        const QString &fieldName = QString(), int limit = 100);

    // Live values (the result ring, read only) ---------------------------------------------------
    // The longest watch one call takes, in seconds.
    static constexpr int MaxWatchSeconds = 60;
    // Between two looks at the ring, through the program's pause clock.
    static constexpr int WatchPauseMs = 50;
    // Watches the published results of the jobs the queue runs for seconds (kept within
    // 1..MaxWatchSeconds) and answers the latest of each: {"seconds", "rowCount", "rows": [{"ecu",
    // "job", "result", "value", "unit", "type", "time", "status"}]}, one row per ECU, job and
    // result by name, and "jobsMissed" when the watch fell a lap behind the finished jobs and
    // some went by unseen. An empty ECU or job matches any (else it is matched in any letter case,
    // a job by its name or its virtual name); results, result names separated by commas, keeps
    // only those. A stopped script ends its watch early. Holds the calling thread for the whole watch:
    // outside callers reach it through the command bus, which runs it on a thread of its own.
    QJsonObject watchLiveValues(const QString &ecu, const QString &jobName,
        const QString &results = QString(), int seconds = 5);
    // The same for a call of an outside caller: it tells its seconds watched to progress and
    // ends early when cancellation is cancelled (either may be null).
    QJsonObject watchLiveValuesFor(const QString &ecu, const QString &jobName,
        const QString &results, int seconds, const CommandCancellationPtr &cancellation,
        const CommandProgress &progress);

    // Custom jobs of "config/customjobs.xml" ------------------------------------------------------
    // Every custom job, or those stored under exactly this ECU name (no ".prg" added).
    QJsonObject getCustomJobs(const QString &ecu = QString());
    // ECU, job and virtual name are required. An error when the file cannot be changed.
    QJsonObject addCustomJob(const QString &ecu, const QString &jobname, const QString &virtualname,
        const QString &comment, const QString &argument);
    // Removes every stored job of that ECU, job and virtual name; ok also when none matched.
    QJsonObject deleteCustomJob(
        const QString &ecu, const QString &jobname, const QString &virtualname);

    // Configuration -------------------------------------------------------------------------------
    // Stores logging.enabled, logging.format, logging.fields and samplingRateMs of config in the
    // settings group "services"; {"applied": [...], "errors": [...]}, a setting that could not be
    // written listed under "errors".
    QJsonObject applyConfig(const QJsonObject &config);

    // The table of exactly that name in the ECU's description file; without one, *failure is the
    // answer to give instead (INVALID_ARGS, ECU_NOT_FOUND or TABLE_NOT_FOUND).
    static std::optional<PRGTable> findTable(
        const char *operation, const QString &ecu, const QString &tableName, QJsonObject *failure);

private:
    // The runner this service's jobs take (setRunner), or null for none.
    QRunnerThread *runnerForJobs() const;
    QJsonObject runScriptAs(const QString &code, bool outside,
        const CommandCancellationPtr &cancellation = nullptr,
        const CommandProgress &progress = CommandProgress());

    EdiabasApi &m_api;
    std::unique_ptr<ScriptingEdiabas> m_ediabas;
    std::atomic<QRunnerThread *> m_runner{nullptr};
};
