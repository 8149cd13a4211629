#include "execution/ediabasutils2.h"

#include "execution/ediabasapi.h"
#include "execution/ediabasjobscope.h"
#include "core/morvalog.h"

#include <QMutexLocker>
#include <QThread>

namespace {
const char *const Log = "ediabasutils";
// The library needs a moment before the first state read is meaningful.
constexpr int StartDelayMs = 100;
}

EdiabasUtils2::EdiabasUtils2(QObject *parent)
    : QObject(parent)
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
    m_results.clear();
    if (EdiabasJobScope::isActive()) {
        m_lastErrorText = QStringLiteral("EDIABAS job %1 %2 refused: another EDIABAS job is still running "
                                         "on this thread")
                              .arg(ecu, jobName);
        MLOG_ERROR(Log, m_lastErrorText);
        emit apiJobFinished(&m_results);
        return APIERROR;
    }

    int state = APIERROR;
    {
        QMutexLocker lock(&apiCallLock());
        EdiabasJobScope scope;
        apiJob(ecu.toUtf8().constData(), jobName.toUtf8().constData(), params.toUtf8().constData(), "");
        QThread::msleep(StartDelayMs);
        state = EdiabasUtils::pollUntilDone(apiState(), false, &m_lastErrorText);
        if (state == APIREADY) {
            uint16_t sets = 0;
            if (!apiResultSets(&sets))
                sets = 0;
            for (int s = 0; s <= int(sets); ++s) {
                QList<CJobResult> results;
                fillResults(results, s);
                m_results.insert(s, results);
            }
        }
    }
    emit apiJobFinished(&m_results);
    return state;
}

void EdiabasUtils2::fillResults(QList<CJobResult> &reslist, int set)
{
    uint16_t count = 0;
    if (!apiResultNumber(&count, static_cast<uint16_t>(set)))
        count = 0;
    for (uint16_t i = 1; i <= count && i != 0; ++i)
        reslist.append(EdiabasUtils::readResult(i, static_cast<uint16_t>(set)));
}

int EdiabasUtils2::execApiState()
{
    return apiState();
}
