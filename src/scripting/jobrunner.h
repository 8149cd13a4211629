#pragma once
// JobRunner is the object a script reaches as `jobRunner` and `ecu`: EDIABAS calls and job runs,
// the ECU description files, headless queue jobs and the latest registered results. It answers
// with plain values (texts, numbers, booleans, JSON objects), never the scripting envelope. What
// it shares with the scripting service (job runs, the description files, the EDIABAS
// configuration, session and state) the service does, and this object gives the answer its plain
// form. It lives on the script thread (ScriptThread) and serves the host's calls there. ECU and
// job names are checked as every outside caller's are before anything reaches EDIABAS or the ECU
// folder.

#include "scripting/commandsafety.h"

#include "core/commandcancellation.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class EdiabasApi;
class PRGTable;
class ScriptingService;

class JobRunner : public QObject
{
    Q_OBJECT

public:
    // Jobs go to the EDIABAS library, or to api (which outlives this object).
    explicit JobRunner(QObject *parent = nullptr);
    explicit JobRunner(EdiabasApi &api, QObject *parent = nullptr);
    // Drops the asynchronous runs that have not started, breaks off the job of the one that runs
    // (apiBreak) and waits for it to end; no callback is called any more.
    ~JobRunner() override;

    // The parameter text of a job, as the scripting service forms it: the text of a "_raw" entry
    // when there is one, else "key=value" items in key order joined by ",".
    static QString paramString(const QVariantMap &params);
    // The table JSON text of readTable ({"data", "dataKeyed", "meta"}), or "[]" for an empty text.
    static QString tableToJson(const PRGTable &table);

    // Asynchronous runs go one after another on one task of the global thread pool (EDIABAS runs
    // one job at a time anyway, and the pool is not filled with threads waiting for it), in the
    // order they were asked for. notifier is called on that pool thread whenever a run has
    // finished and its callback waits for deliverFinishedRuns; without one, the delivery is queued
    // to this object's thread.
    void setFinishedRunNotifier(std::function<void()> notifier);
    // Calls the callbacks of the asynchronous runs that have finished, in the order they ran.
    // On this object's thread, never from inside a running script.
    void deliverFinishedRuns();
    // An asynchronous run whose callback lives in a script host: when it has finished,
    // deliverFinishedRuns hands its text to forward with hostCallback.
    void runJobAsyncForHost(const QString &ecu, const QString &jobName, int priority,
        const QVariantMap &params, quint64 hostCallback);
    void setHostCallbackForwarder(std::function<void(quint64, const QString &)> forward);
    // Whom the job runs are for, kept on each job (the day database's caller): a script an
    // outside caller had run (RemoteScript) unless set; the script thread gives its scripts'
    // caller, as its `scripting` calls have it. Before the first run.
    void setCaller(CommandCaller caller) { m_caller = caller; }
    // From any thread: while set, job runs that have not started yet are refused (their script is
    // being stopped, and must not wait for EDIABAS first).
    void setRefusingRuns(bool refusing);
    // From any thread: drops the asynchronous runs that have not started and the callbacks not
    // yet called, and breaks off the job of the one that runs (apiBreak). Runs asked for later
    // go as usual.
    void breakAsyncRuns();
    // Stops the queue jobs startHeadlessJob started and not kept, which are still queued: the
    // script that started them has ended. This object's thread.
    void endHeadlessJobs();

signals:
    void jobCompleted(QString jobName, QString result);

public:
    // The operations scripts call ---------------------------------------------------------------
    // Scripts pass a priority, which EDIABAS has no use for: it only shows in the log and in the
    // returned text ("Priority: N"), and a run with any priority is the same run.
    QString runJob(QString ecu, QString jobName, int priority, QVariantMap params);
    void simpleJob(QString message);
    int calculate(int a, int b);
    bool setConfig(QString key, QString value);
    int apiState();
    QString apiErrorText();
    void apiEnd();
    bool apiInit();
    QStringList listTables(QString ecu);
    QString readTable(QString ecu, QString tableName);
    QStringList listJobs(QString ecu);
    QString readDescription(QString ecu);
    QString readEcuDescription(QString ecu);
    QJsonArray getJobInfos(QString ecu);
    QJsonObject getJobDescription(QString ecu, QString jobName);
    QJsonObject getAllJobDescriptions(QString ecu);
    // Writes content (UTF-8) to a file below the scripts folder (ScriptFolder); false with an
    // ERROR log line and the reason in *refusal when the name leads outside it or the file cannot
    // be written.
    bool writeFile(QString path, QString content, QString *refusal = nullptr);
    // Queues the job for the script: it runs round robin with every queued job until stopped, and
    // ends with the script (endHeadlessJobs) unless keep is given. Only the user's own scripts may
    // keep a job (caller Console): a script an outside caller ran asking to keep one starts none.
    bool startHeadlessJob(QString ecu, QString jobName, QString jobArgument = QString(),
        QString virtualName = QString(), bool keep = false);
    bool stopHeadlessJob(QString ecu, QString jobName);
    QJsonObject getJobResults(QString ecu, QString jobName);
    QJsonObject execJob(QString ecu, QString jobName, QVariantMap params = QVariantMap());

private:
    struct JobRun;
    // An asynchronous run: asked for on this thread, its texts copies of its own (nothing of them
    // is shared with the script engine), run on the pool, its text handed back.
    struct AsyncRun
    {
        quint64 id = 0;
        QString ecu;
        QString jobName;
        int priority = 0;
        QVariantMap params;
        QString text;
        quint64 hostCallback = 0; // the host's callback
    };

    // One job as one call sequence; the state, the result sets and, on failure, the error text.
    JobRun run(const QString &ecu, const QString &jobName, const QVariantMap &params);
    QString runJobText(
        const QString &ecu, const QString &jobName, int priority, const QVariantMap &params);
    // Queues run and starts the pool task unless it runs.
    void enqueue(AsyncRun run);
    // The drain thread's task: runs the waiting asynchronous runs until there are none.
    void drainAsyncRuns();

    // Serves the operations this object shares with the scripting service; its EDIABAS calls go
    // to this object's API.
    std::unique_ptr<ScriptingService> m_service;
    CommandCaller m_caller = CommandCaller::RemoteScript;
    // The queue jobs started and not kept, each as its ECU and the name it is listed under (this
    // thread only).
    QList<std::pair<QString, QString>> m_headlessJobs;
    // Asynchronous runs: under m_asyncMutex the runs waiting, whether the pool task runs, the
    // finished runs waiting for delivery and the notifier.
    std::mutex m_asyncMutex;
    std::condition_variable m_asyncDone;
    QList<AsyncRun> m_waitingRuns;
    bool m_draining = false;
    // The thread draining the runs: one of our own, joined before the next starts and when this
    // object goes, so that its end is seen by whoever frees what it made (a pool thread of Qt's
    // is reaped by Qt alone, at a time of Qt's choosing).
    std::thread m_drainThread;
    bool m_closing = false;
    QList<AsyncRun> m_finished;
    std::function<void()> m_notifier;
    std::function<void(quint64, const QString &)> m_forward;
    std::atomic<bool> m_refusing{false};
    // Set when this object goes or its runs are broken off (under m_asyncMutex; read without it
    // by the pool thread): the pool task's EDIABAS waits give up (apiBreak on a busy job).
    std::atomic<bool> m_breakingRuns{false};
    // The cancellation of the run the pool task runs (under m_asyncMutex): cancelled with
    // m_breakingRuns, it breaks that run's job on the runner's thread too.
    CommandCancellationPtr m_runCancellation;
};
