/*
 * Runs the job named by the ecu, jobName and params members and keeps its sets in m_results.
 * apiJobFinished hands out a pointer to that same member, on refusal too, so receivers find it
 * empty unless the state was APIREADY.
 */
#include "execution/ediabasutils2.h"

#include "core/morvalog.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"

#include <QThread>

namespace {
const char *const EdiabasUtils2Log = "ediabasutils";
// The library needs a moment before the first state read is meaningful.
constexpr int StartDelayMs = 100;
} // namespace

EdiabasUtils2::EdiabasUtils2(QObject *parent)
    : EdiabasUtils2(EdiabasApi::library(), parent)
{
}

EdiabasUtils2::EdiabasUtils2(EdiabasApi &api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{
}

EdiabasUtils2::~EdiabasUtils2() = default;

void EdiabasUtils2::longRunningFunc()
{
    emit started();
    QThread::msleep(2000);
    emit ready();
}

int EdiabasUtils2::execApiJob()
{
    m_lastErrorText.clear();
    // Emptied before the guard is asked: even a refused call drops the previous job's results.
    m_results.clear();
    int state = APIERROR;
    {
        EdiabasCallGuard guard(m_api);
        if (guard.isRefused()) {
            m_lastErrorText = EdiabasCallGuard::refusalText(
                QStringLiteral("EDIABAS job %1 %2").arg(ecu, jobName));
            MLOG_ERROR(EdiabasUtils2Log, m_lastErrorText);
            emit apiJobFinished(&m_results);
            return APIERROR;
        }
        // With false, this thread's events stay unhandled during the wait, so no queued slot runs
        // in between.
        const EdiabasJobCall::Outcome outcome
            = EdiabasJobCall::run(m_api, ecu.toUtf8(), jobName.toUtf8(), params.toUtf8(),
                EdiabasJobCall::BusyPolicy::synchronous(false, StartDelayMs));
        state = outcome.state;
        m_lastErrorText = outcome.giveUpText;
        if (state == APIREADY)
            EdiabasJobCall::readSetsAsText(m_api, m_results);
    }
    // The guard has ended here, so a direct receiver can start another job, but that call clears
    // what its lst points to.
    emit apiJobFinished(&m_results);
    return state;
}

void EdiabasUtils2::fillResults(QList<CJobResult> &reslist, int set)
{
    EdiabasJobCall::readSetAsText(m_api, set, reslist);
}

int EdiabasUtils2::execApiState()
{
    return m_api.state();
}
