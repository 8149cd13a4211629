#pragma once
// The scripting service's EDIABAS operations: job runs, the fault memory and the API's session,
// state and configuration (ScriptingService says what each answers). A job runs once on the
// runner given with it, published from there, and the caller waits for its answer; without a
// runner it runs here, on the caller's thread, under the API's lock. With a runner, the API's state
// is read from the runner's snapshot whenever another sequence holds the lock (never waited for),
// and a configuration change runs on the runner between two jobs. The other operations call the API
// directly under an EdiabasCallGuard. Holds only its API and one setting; any thread, several at
// once.

#include "core/cjob.h"
#include "core/commandcancellation.h"
#include "execution/ediabasjobcall.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class EdiabasApi;
class QRunnerThread;

class ScriptingEdiabas
{
public:
    // Its calls go to api, which outlives it.
    explicit ScriptingEdiabas(EdiabasApi &api);

    EdiabasApi &api() const { return m_api; }
    // Whether a job run here handles the calling thread's events while it is busy.
    void setHandlesEventsWhileWaiting(bool handles) { m_handlesEvents = handles; }

    // Each job runs with caller (CommandSafety::callerName) kept on it, on runner unless null;
    // cancelled before the runner ran it, the job is not run (see QRunnerThread::runOnce).
    QJsonObject execJob(const QString &ecu, const QString &jobName, const QVariantMap &params,
        const QString &caller, QRunnerThread *runner,
        const CommandCancellationPtr &cancellation = nullptr);
    QJsonObject readFaultCodes(const QString &ecu, bool detailed, const QString &caller,
        QRunnerThread *runner, const CommandCancellationPtr &cancellation = nullptr);
    QJsonObject clearFaultCodes(const QString &ecu, const QString &caller, QRunnerThread *runner,
        const CommandCancellationPtr &cancellation = nullptr);

    // With runner (not null), answers without waiting for the API's lock: read at once when the
    // lock is free, else from the runner's snapshot (APIBUSY while the runner's job runs).
    QJsonObject getApiState(QRunnerThread *runner);
    // With runner (not null), the change runs on the runner thread between two jobs and the
    // caller waits for it there, never for the API's lock; EDIABAS_BUSY when the runner has
    // stopped or stops first, or the wait is given up.
    QJsonObject setConfig(const QString &key, const QString &value, QRunnerThread *runner);
    QJsonObject apiInit();
    QJsonObject apiEnd();
    bool openApiIfClosed();

private:
    // What the runner answered for a job run once: the published job (null when the runner did
    // not answer), its result code and every result set as text.
    struct RunnerAnswer
    {
        JobPtr job;
        int result = 0;
        ResultList sets;
    };
    // Runs job on runner's one-shot lane and waits for its answer; nothing without a runner or on
    // the runner's own thread.
    static std::optional<RunnerAnswer> runOnRunner(
        CJob job, QRunnerThread *runner, const CommandCancellationPtr &cancellation);
    // setConfig on runner's thread; runner is not this thread's.
    static QJsonObject setConfigOnRunner(
        const QString &key, const QString &value, QRunnerThread *runner);
    // The answer of setConfig, apiInit and apiEnd: ok, or the APIERROR form when the API is in
    // that state now. The caller holds the EDIABAS lock.
    QJsonObject makeApiResult(const QJsonObject &result);
    // The same with the state read already (code and text count only in state APIERROR).
    static QJsonObject apiResult(
        const QJsonObject &result, int state, int code, const QString &text);
    // {"ok": false, "error": {"code": the EDIABAS error number, "message", "state": "APIERROR"},
    //  "result": result}.
    static QJsonObject makeApiError(int code, const QString &message, const QJsonObject &result);

    EdiabasApi &m_api;
    bool m_handlesEvents = true;
};
