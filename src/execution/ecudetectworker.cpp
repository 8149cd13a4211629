/*
 * Runs the detection of the connected ECU variant as a series of guarded EDIABAS call sequences.
 * detect() first closes the API and, for certain error codes, initialises it again, then sends the
 * detection job to one ECU name after another until a variant turns up or a stop is requested.
 * Each query has a guard of its own, so other threads can use the API between two names. query()
 * does the job and the reading for both detect() and execApiJob(), and relies on its caller to
 * hold the guard. Whatever the outcome, finished is the last signal.
 */
#include "execution/ecudetectworker.h"

#include "core/morvalog.h"
#include "core/pauseclock.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"

#include <QThread>

namespace {

const char *const EcuDetectWorkerLog = "ecudetectworker";
const QString DetectJob = QStringLiteral("INITIALISIERUNG");
const QString VariantResult = QStringLiteral("VARIANTE");
constexpr int InitAfterErrorDelayMs = 500;
constexpr int ResetPauseBeforeInitMs = 100;
constexpr int ResetPauseAfterInitMs = 500;
// How often a query waiting for the API lock looks for an interruption request.
constexpr int LockRetryMs = 10;

// Reads the flag of the thread that makes the call, so a stop request reaches detect() only when
// it is set on the thread detect() runs on.
bool interruptionRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

QString errorTextOrNull(const char *text)
{
    return text ? QString::fromUtf8(text) : QStringLiteral("(null)");
}

} // namespace

EcuDetectWorker::EcuDetectWorker(QObject *parent)
    : EcuDetectWorker(EdiabasApi::library(), parent)
{
}

EcuDetectWorker::EcuDetectWorker(EdiabasApi &api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{
}

EcuDetectWorker::~EcuDetectWorker() = default;

QStringList EcuDetectWorker::ecuNames()
{
    return {QStringLiteral("D_0012"), QStringLiteral("D_MOTOR"), QStringLiteral("D_MOTOR2"),
        QStringLiteral("G_MOTOR"), QStringLiteral("G_MOTOR2")};
}

void EcuDetectWorker::detect()
{
    emit started();

    {
        // The inner block limits the guard to the preparation; it is released before the query
        // loop takes a guard per ECU.
        EdiabasCallGuard guard(m_api);
        if (guard.isRefused()) {
            // Started from an event handler inside another sequence of this thread.
            emit progress(EdiabasCallGuard::refusalText(QStringLiteral("ECU detection")));
            emit detectionFailed();
            emit finished();
            return;
        }
        m_api.end();
        const int state = m_api.state();
        const int code = m_api.errorCode();
        // Copied into a QString at once, because the pointer refers to a buffer that a later error
        // query overwrites.
        const QString text = errorTextOrNull(m_api.errorText());
        MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("apistate: %1, before apiInit").arg(state));
        MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("code: %1").arg(code));
        MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("error: ") + text);
        // With any other code the loop starts directly, without an init here.
        if (code == 126 || code == 133) {
            MLOG_DEBUG(EcuDetectWorkerLog, "doing apiInit");
            const int ok = m_api.init();
            MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("apiInit==%1").arg(ok));
            morva::PauseClock::instance().pause(InitAfterErrorDelayMs);
            MLOG_DEBUG(EcuDetectWorkerLog, "post-apiInit delay done");
        }
    }

    ResultList results;
    QString variant;
    bool found = false;
    for (const QString &ecu : ecuNames()) {
        if (interruptionRequested()) {
            MLOG_DEBUG(EcuDetectWorkerLog, "detect: interruption requested, aborting loop");
            break;
        }
        emit progress(QStringLiteral("Querying: ") + ecu);

        // Another thread's sequence may hold the lock for long; keep an eye on a stop request
        // while waiting for it.
        EdiabasCallGuard guard(m_api, EdiabasCallGuard::Locking::Defer);
        // Polling with tryLock instead of blocking keeps a stop request effective within about 10
        // ms, even while another thread holds the lock. A refused guard leaves the loop at once,
        // since waiting would not help it.
        while (!guard.isRefused() && !guard.tryLock()) {
            if (interruptionRequested())
                break;
            QThread::msleep(LockRetryMs);
        }
        // No query may run without the lock. Leaving the loop here still passes through the
        // closing end() and the final signals.
        if (!guard.ownsLock()) {
            MLOG_DEBUG(EcuDetectWorkerLog, "detect: interruption requested, aborting loop");
            break;
        }

        const int state = query(ecu, DetectJob, QString(), results);
        // A failed ECU does not end the detection: its error text goes to the user and the next
        // name is tried. The lock is released before the signal, so directly connected slots do
        // not run while it is held.
        if (state != APIREADY) {
            // The text lives in the API's buffer, which the next sequence of any thread rewrites.
            const char *text = m_api.errorText();
            const QString message = text ? QString::fromUtf8(text) : QString();
            const QString logged = errorTextOrNull(text);
            guard.unlock();
            MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("error: ") + logged);
            emit progress(message);
            continue;
        }
        // query() has already copied the results into the list, so they can be examined without
        // the lock.
        guard.unlock();

        const int sets = results.size();
        // The first non-empty variant in set order wins. An empty one does not stop the search: if
        // set 0 holds an empty value and set 1 a filled one, the value from set 1 is taken.
        for (int set = 0; set < sets && !found; ++set) {
            const QList<CJobResult> list = results.value(set);
            for (const CJobResult &result : list) {
                const QString name = QString::fromStdString(result.name);
                MLOG_DEBUG(EcuDetectWorkerLog,
                    QStringLiteral("set: %1, name: %2, res: %3").arg(set).arg(name, result.text));
                if (name != VariantResult)
                    continue;
                MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("variante: ") + result.text);
                if (!result.text.isEmpty()) {
                    MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("ecu found: ") + result.text);
                    variant = result.text;
                    found = true;
                    break;
                }
            }
        }
        if (found)
            break;
    }

    {
        // The session is closed after success, failure and interruption alike, as a sequence of
        // its own.
        EdiabasCallGuard guard(m_api);
        if (!guard.isRefused())
            m_api.end();
    }

    if (found)
        emit ecuDetected(variant);
    else
        emit detectionFailed();
    emit finished();
}

// The guard spans both the job and the reading of its sets, so no other guarded sequence can
// replace the results in between. On refusal lst is left as it was.
int EcuDetectWorker::execApiJob(QString ecu, const QString &job, QString argument, ResultList &lst)
{
    EdiabasCallGuard guard(m_api);
    if (guard.isRefused())
        return APIERROR;
    return query(ecu, job, argument, lst);
}

// The caller must hold the guard. lst is written only when the state is APIREADY, so after a
// failure it still has its earlier content. The returned state is the one that ended the wait,
// even if the session was reset afterwards.
int EcuDetectWorker::query(
    const QString &ecu, const QString &job, const QString &argument, ResultList &lst)
{
    MLOG_DEBUG(
        EcuDetectWorkerLog, QStringLiteral(">execApiJob: %1, %2, %3").arg(ecu, job, argument));
    const EdiabasJobCall::Outcome outcome = EdiabasJobCall::run(m_api, ecu.toUtf8(), job.toUtf8(),
        argument.toUtf8(), EdiabasJobCall::BusyPolicy::detection(interruptionRequested));
    const int state = outcome.state;
    if (state == APIREADY) {
        EdiabasJobCall::readSetsAsText(m_api, lst);
        MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("result sets count: %1").arg(lst.size()));
    } else {
        if (MLOG_ENABLED(EcuDetectWorkerLog, log4cplus::DEBUG_LOG_LEVEL))
            MLOG_DEBUG(EcuDetectWorkerLog,
                QStringLiteral("state=%1, err=%2")
                    .arg(state)
                    .arg(errorTextOrNull(m_api.errorText())));
        if (state == APIBUSY) {
            MLOG_WARN(
                EcuDetectWorkerLog, "EDIABAS stuck in APIBUSY after apiBreak(), resetting session");
            // A job that stays busy would block the next query, so the session is closed and
            // opened again, with a pause of 100 ms before the init and 500 ms after it.
            m_api.end();
            morva::PauseClock::instance().pause(ResetPauseBeforeInitMs);
            const int ok = m_api.init();
            MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("apiInit after reset==%1").arg(ok));
            morva::PauseClock::instance().pause(ResetPauseAfterInitMs);
        }
    }
    MLOG_DEBUG(EcuDetectWorkerLog, "<execApiJob");
    return state;
}

// Takes no guard and reads the results of whichever job ran last, so a caller sharing the API with
// other threads must hold one sequence across the job and this read.
void EcuDetectWorker::fillResults(QList<CJobResult> &reslist, int set)
{
    MLOG_DEBUG(EcuDetectWorkerLog, QStringLiteral("fillResults: set=%1").arg(set));
    EdiabasJobCall::readSetAsText(m_api, set, reslist);
}
