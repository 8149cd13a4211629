#include "execution/ediabasutils.h"

#include "core/morvalog.h"
#include "execution/ediabasapi.h"
#include "execution/ediabasjobscope.h"

#include <mutex>

namespace {
const char *const Log = "ediabasutils";
}

EdiabasUtils::EdiabasUtils(QObject *parent)
    : EdiabasUtils(EdiabasApi::library(), parent)
{
}

EdiabasUtils::EdiabasUtils(EdiabasApi &api, QObject *parent)
    : QObject(parent),
      m_api(api)
{
}

EdiabasUtils::~EdiabasUtils() = default;

bool EdiabasUtils::isJobActiveOnCurrentThread()
{
    return EdiabasJobScope::isActive();
}

void EdiabasUtils::fillResults(QList<CJobResult> &reslist, int set)
{
    EdiabasJobCall::readSetAsText(m_api, set, reslist);
}

int EdiabasUtils::execApiJob(QString ecu, QString jobName, QString params, ResultList &lst)
{
    m_lastErrorText.clear();
    if (EdiabasJobScope::isActive()) {
        // We are inside another job's wait on this thread (an event handler started us): going
        // on would interleave two jobs within one API lock.
        m_lastErrorText = QStringLiteral("EDIABAS job %1 %2 refused: another EDIABAS job is still running "
                                         "on this thread")
                              .arg(ecu, jobName);
        MLOG_ERROR(Log, m_lastErrorText);
        emit apiFinished();
        return APIERROR;
    }

    int state = APIERROR;
    {
        std::lock_guard<std::recursive_mutex> lock(m_api.callLock());
        EdiabasJobScope scope;
        const EdiabasJobCall::Outcome outcome =
            EdiabasJobCall::run(m_api, ecu.toUtf8(), jobName.toUtf8(), params.toUtf8(),
                                EdiabasJobCall::BusyPolicy::synchronous(true));
        state = outcome.state;
        m_lastErrorText = outcome.giveUpText;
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
