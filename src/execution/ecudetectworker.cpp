#include "execution/ecudetectworker.h"

#include "execution/ediabasapi.h"
#include "core/morvalog.h"

#include <QThread>
#include <mutex>

namespace {

const char *const Log = "ecudetectworker";
const QString DetectJob = QStringLiteral("INITIALISIERUNG");
const QString VariantResult = QStringLiteral("VARIANTE");
constexpr int InitAfterErrorDelayMs = 500;
constexpr int PollIntervalMs = 50;
constexpr int PollsBeforeBreak = 200;
constexpr int MaxPollsAfterBreak = 20;
constexpr int ResetPauseBeforeInitMs = 100;
constexpr int ResetPauseAfterInitMs = 500;
// How often a query waiting for the API lock looks for an interruption request.
constexpr int LockRetryMs = 10;

bool interruptionRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

QString errorTextOrNull(const char *text)
{
    return text ? QString::fromUtf8(text) : QStringLiteral("(null)");
}

// Polls after an apiBreak while the job is still busy, at most MaxPollsAfterBreak times.
int pollAfterBreak(int state, int *polls)
{
    *polls = 0;
    while (state == APIBUSY && *polls < MaxPollsAfterBreak) {
        QThread::msleep(PollIntervalMs);
        state = apiState();
        ++*polls;
    }
    return state;
}

} // namespace

EcuDetectWorker::EcuDetectWorker(QObject *parent)
    : QObject(parent)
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
        QMutexLocker lock(&apiCallLock());
        apiEnd();
        const int state = apiState();
        const int code = apiErrorCode();
        const QString text = errorTextOrNull(apiErrorText());
        MLOG_DEBUG(Log, QStringLiteral("apistate: %1, before apiInit").arg(state));
        MLOG_DEBUG(Log, QStringLiteral("code: %1").arg(code));
        MLOG_DEBUG(Log, QStringLiteral("error: ") + text);
        if (code == 126 || code == 133) {
            MLOG_DEBUG(Log, "doing apiInit");
            const int ok = apiInit();
            MLOG_DEBUG(Log, QStringLiteral("apiInit==%1").arg(ok));
            QThread::msleep(InitAfterErrorDelayMs);
            MLOG_DEBUG(Log, "post-apiInit delay done");
        }
    }

    ResultList results;
    QString variant;
    bool found = false;
    for (const QString &ecu : ecuNames()) {
        if (interruptionRequested()) {
            MLOG_DEBUG(Log, "detect: interruption requested, aborting loop");
            break;
        }
        emit progress(QStringLiteral("Querying: ") + ecu);

        // Another thread's sequence may hold the lock for long; keep an eye on a stop request
        // while waiting for it.
        std::unique_lock<std::recursive_mutex> lock(apiCallLock(), std::defer_lock);
        while (!lock.try_lock()) {
            if (interruptionRequested())
                break;
            QThread::msleep(LockRetryMs);
        }
        if (!lock.owns_lock()) {
            MLOG_DEBUG(Log, "detect: interruption requested, aborting loop");
            break;
        }

        const int state = execApiJob(ecu, DetectJob, QString(), results);
        if (state != APIREADY) {
            const char *text = apiErrorText();
            const QString message = text ? QString::fromUtf8(text) : QString();
            lock.unlock();
            MLOG_DEBUG(Log, QStringLiteral("error: ") + errorTextOrNull(text));
            emit progress(message);
            continue;
        }
        lock.unlock();

        const int sets = results.size();
        for (int set = 0; set < sets && !found; ++set) {
            const QList<CJobResult> list = results.value(set);
            for (const CJobResult &result : list) {
                const QString name = QString::fromStdString(result.name);
                MLOG_DEBUG(Log, QStringLiteral("set: %1, name: %2, res: %3").arg(set).arg(name, result.text));
                if (name != VariantResult)
                    continue;
                MLOG_DEBUG(Log, QStringLiteral("variante: ") + result.text);
                if (!result.text.isEmpty()) {
                    MLOG_DEBUG(Log, QStringLiteral("ecu found: ") + result.text);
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
        QMutexLocker lock(&apiCallLock());
        apiEnd();
    }

    if (found)
        emit ecuDetected(variant);
    else
        emit detectionFailed();
    emit finished();
}

int EcuDetectWorker::execApiJob(QString ecu, const QString &job, QString argument, ResultList &lst)
{
    QMutexLocker lock(&apiCallLock());
    MLOG_DEBUG(Log, QStringLiteral(">execApiJob: %1, %2, %3").arg(ecu, job, argument));
    apiJob(ecu.toUtf8().constData(), job.toUtf8().constData(), argument.toUtf8().constData(), "");
    int state = apiState();
    MLOG_DEBUG(Log, QStringLiteral("state=%1").arg(state));

    int count = 0;
    while (state == APIBUSY) {
        MLOG_DEBUG(Log, QStringLiteral("in while: state=%1").arg(state));
        QThread::msleep(PollIntervalMs);
        state = apiState();
        ++count;
        MLOG_DEBUG(Log, QStringLiteral("counter: %1").arg(count));
        // Interruption is looked at before the poll limit, so a job that turns ready exactly at
        // the limit still gets its one apiBreak and then has its results read.
        if (interruptionRequested()) {
            MLOG_DEBUG(Log, "execApiJob: interruption requested, calling apiBreak()");
            apiBreak();
            int polls = 0;
            state = pollAfterBreak(state, &polls);
            break;
        }
        if (count > PollsBeforeBreak) {
            MLOG_DEBUG(Log, QStringLiteral("timeout after %1 polls, calling apiBreak()").arg(count));
            apiBreak();
            int polls = 0;
            state = pollAfterBreak(state, &polls);
            MLOG_DEBUG(Log, QStringLiteral("apiBreak settled after %1 polls, state=%2").arg(polls).arg(state));
            break;
        }
    }

    if (state == APIREADY) {
        uint16_t sets = 0;
        if (!apiResultSets(&sets))
            sets = 0;
        MLOG_DEBUG(Log, QStringLiteral("sets: %1").arg(sets));
        for (int s = 0; s <= int(sets); ++s) {
            QList<CJobResult> list;
            fillResults(list, s);
            lst.insert(s, list);
        }
        MLOG_DEBUG(Log, QStringLiteral("result sets count: %1").arg(lst.size()));
    } else {
        MLOG_DEBUG(Log, QStringLiteral("state=%1, err=%2").arg(state).arg(errorTextOrNull(apiErrorText())));
        if (state == APIBUSY) {
            MLOG_WARN(Log, "EDIABAS stuck in APIBUSY after apiBreak(), resetting session");
            apiEnd();
            QThread::msleep(ResetPauseBeforeInitMs);
            const int ok = apiInit();
            MLOG_DEBUG(Log, QStringLiteral("apiInit after reset==%1").arg(ok));
            QThread::msleep(ResetPauseAfterInitMs);
        }
    }
    MLOG_DEBUG(Log, "<execApiJob");
    return state;
}

void EcuDetectWorker::fillResults(QList<CJobResult> &reslist, int set)
{
    MLOG_DEBUG(Log, QStringLiteral("fillResults: set=%1").arg(set));
    uint16_t count = 0;
    if (!apiResultNumber(&count, static_cast<uint16_t>(set)))
        count = 0;
    MLOG_DEBUG(Log, QStringLiteral("%1 results in set %2").arg(count).arg(set));
    for (uint16_t i = 1; i <= count && i != 0; ++i) {
        const CJobResult result = EdiabasUtils::readResult(i, static_cast<uint16_t>(set));
        MLOG_DEBUG(Log, QStringLiteral("name: %1, val: %2").arg(QString::fromStdString(result.name), result.text));
        reslist.append(result);
    }
}
