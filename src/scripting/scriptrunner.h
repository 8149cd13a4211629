#pragma once
// JavaScript scripts and the objects they see.
//
// JobRunner is the object a script reaches as `jobRunner` and `ecu`: EDIABAS calls and job runs,
// the ECU description files, headless queue jobs and the latest registered results. It answers
// with plain values (texts, numbers, booleans, JSON objects), never the scripting envelope. It
// lives on the thread that made it (a script thread); scripts call it there. Every EDIABAS call
// and job run holds the EDIABAS call sequence (EdiabasCallGuard) and waits for the library
// without handling the thread's events, so nothing else runs on the script thread meanwhile.

#include <QHash>
#include <QJSValue>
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
#include <mutex>

class EdiabasApi;
class PRGTable;

class JobRunner : public QObject
{
    Q_OBJECT

public:
    // Jobs go to the EDIABAS library, or to api (which outlives this object).
    explicit JobRunner(QObject *parent = nullptr);
    explicit JobRunner(EdiabasApi &api, QObject *parent = nullptr);
    // Drops the asynchronous runs that have not started and waits for the one that runs; no
    // callback is called any more.
    ~JobRunner() override;

    // The parameter text of a job: "key=value" items in key order joined by ",".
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
    // From any thread: while set, job runs that have not started yet are refused (their script is
    // being stopped, and must not wait for EDIABAS first).
    void setRefusingRuns(bool refusing);

signals:
    void jobCompleted(QString jobName, QString result);

public:
    // The operations scripts call ---------------------------------------------------------------
    Q_INVOKABLE QString runJob(QString ecu, QString jobName, int priority, QVariantMap params);
    Q_INVOKABLE void runJobAsync(QString ecu, QString jobName, int priority, QVariantMap params, QJSValue callback);
    Q_INVOKABLE void simpleJob(QString message);
    Q_INVOKABLE int calculate(int a, int b);
    Q_INVOKABLE bool setConfig(QString key, QString value);
    Q_INVOKABLE int apiState();
    Q_INVOKABLE QString apiErrorText();
    Q_INVOKABLE void apiEnd();
    Q_INVOKABLE bool apiInit();
    Q_INVOKABLE QStringList listTables(QString ecu);
    Q_INVOKABLE QString readTable(QString ecu, QString tableName);
    Q_INVOKABLE QStringList listJobs(QString ecu);
    Q_INVOKABLE QString readDescription(QString ecu);
    Q_INVOKABLE QString readEcuDescription(QString ecu);
    Q_INVOKABLE QJsonArray getJobInfos(QString ecu);
    Q_INVOKABLE QJsonObject getJobDescription(QString ecu, QString jobName);
    Q_INVOKABLE QJsonObject getAllJobDescriptions(QString ecu);
    // Writes content (UTF-8) to a file below the scripts folder (ScriptFolder); false with an
    // ERROR log line when the name leads outside it or the file cannot be written.
    Q_INVOKABLE bool writeFile(QString path, QString content);
    Q_INVOKABLE bool startHeadlessJob(QString ecu, QString jobName, QString jobArgument = QString(),
                                      QString virtualName = QString());
    Q_INVOKABLE bool stopHeadlessJob(QString ecu, QString jobName);
    Q_INVOKABLE QJsonObject getJobResults(QString ecu, QString jobName);
    Q_INVOKABLE QJsonObject execJob(QString ecu, QString jobName, QVariantMap params = QVariantMap());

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
        QString parameter;
        QString text;
    };

    // One job as one call sequence; the state, the result sets and, on failure, the error text.
    JobRun run(const QString &ecu, const QString &jobName, const QString &params);
    QString runJobText(const QString &ecu, const QString &jobName, int priority, const QString &parameter);
    // The pool task: runs the waiting asynchronous runs until there are none.
    void drainAsyncRuns();

    EdiabasApi &m_api;
    // Asynchronous runs: the callbacks by run (this thread only); under m_asyncMutex the runs
    // waiting, whether the pool task runs, the finished runs waiting for delivery and the notifier.
    QHash<quint64, QJSValue> m_callbacks;
    quint64 m_nextRun = 0;
    std::mutex m_asyncMutex;
    std::condition_variable m_asyncDone;
    QList<AsyncRun> m_waitingRuns;
    bool m_draining = false;
    bool m_closing = false;
    QList<AsyncRun> m_finished;
    std::function<void()> m_notifier;
    std::atomic<bool> m_refusing{false};
};
