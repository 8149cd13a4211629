/*
 * Runs a job through EdiabasJobCall under an EdiabasCallGuard and reads its result sets only when
 * the wait ended in APIREADY. A refusal by the guard and a finished run both end in apiFinished.
 */
#include "execution/ediabasutils.h"

#include "core/morvalog.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"

namespace {
const char *const EdiabasUtilsLog = "ediabasutils";
}

EdiabasUtils::EdiabasUtils(QObject *parent)
    : EdiabasUtils(EdiabasApi::library(), parent)
{
}

EdiabasUtils::EdiabasUtils(EdiabasApi &api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{
}

EdiabasUtils::~EdiabasUtils() = default;

bool EdiabasUtils::isJobActiveOnCurrentThread()
{
    return EdiabasCallGuard::isActiveOnCurrentThread();
}

void EdiabasUtils::fillResults(QList<CJobResult> &reslist, int set)
{
    EdiabasJobCall::readSetAsText(m_api, set, reslist);
}

int EdiabasUtils::execApiJob(QString ecu, QString jobName, QString params, ResultList &lst)
{
    m_lastErrorText.clear();
    int state = APIERROR;
    {
        // The guard lives only in this block: it is gone before the final apiFinished, so a
        // directly connected slot can start its own job without meeting this guard.
        EdiabasCallGuard guard(m_api);
        if (guard.isRefused()) {
            // We are inside another sequence's wait on this thread (an event handler started us).
            m_lastErrorText = EdiabasCallGuard::refusalText(
                QStringLiteral("EDIABAS job %1 %2").arg(ecu, jobName));
            MLOG_ERROR(EdiabasUtilsLog, m_lastErrorText);
            emit apiFinished();
            return APIERROR;
        }
        const EdiabasJobCall::Outcome outcome
            = EdiabasJobCall::run(m_api, ecu.toUtf8(), jobName.toUtf8(), params.toUtf8(),
                EdiabasJobCall::BusyPolicy::synchronous(m_handlesEvents));
        state = outcome.state;
        m_lastErrorText = outcome.giveUpText;
        // On any other state lst is left untouched and may still hold sets of an earlier job, so
        // callers go by the returned state.
        if (state == APIREADY)
            EdiabasJobCall::readSetsAsText(m_api, lst);
    }
    emit apiFinished();
    return state;
}

int EdiabasUtils::execApiState()
{
    return m_api.state();
}
