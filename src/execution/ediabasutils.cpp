#include "execution/ediabasutils.h"

#include "execution/ediabasapi.h"
#include "execution/ediabasjobscope.h"
#include "core/morvalog.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

namespace {
const char *const Log = "ediabasutils";
}

EdiabasUtils::EdiabasUtils(QObject *parent)
    : QObject(parent)
{
}

EdiabasUtils::~EdiabasUtils() = default;

bool EdiabasUtils::isJobActiveOnCurrentThread()
{
    return EdiabasJobScope::isActive();
}

CJobResult EdiabasUtils::readResult(uint16_t index, uint16_t set)
{
    // Fresh, zeroed buffers per result: a failed call must not leave an earlier result's text.
    char name[ApiMaxResultText] = {};
    char text[ApiMaxResultText] = {};
    int32_t format = -1;

    if (!apiResultName(name, index, set))
        name[0] = '\0';
    name[ApiMaxResultText - 1] = '\0';
    if (name[0] != '\0') {
        if (!apiResultText(text, name, set, ""))
            text[0] = '\0';
        text[ApiMaxResultText - 1] = '\0';
        int32_t read = -1;
        if (apiResultFormat(&read, name, set))
            format = read;
    }

    CJobResult result;
    result.name = name;
    result.displayName = name;
    result.format = format;
    result.typeText = CJobResult::typeTextForFormat(format);
    result.text = QString::fromUtf8(text);
    return result;
}

void EdiabasUtils::fillResults(QList<CJobResult> &reslist, int set)
{
    uint16_t count = 0;
    if (!apiResultNumber(&count, static_cast<uint16_t>(set)))
        count = 0;
    for (uint16_t i = 1; i <= count && i != 0; ++i)
        reslist.append(readResult(i, static_cast<uint16_t>(set)));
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

    QMutexLocker lock(&apiCallLock());
    const int state = runJob(ecu, jobName, params, lst);
    emit apiFinished();
    return state;
}

int EdiabasUtils::runJob(const QString &ecu, const QString &jobName, const QString &params, ResultList &lst)
{
    EdiabasJobScope scope;
    apiJob(ecu.toUtf8().constData(), jobName.toUtf8().constData(), params.toUtf8().constData(), "");
    const int state = pollUntilDone(apiState(), true, &m_lastErrorText);
    if (state == APIREADY) {
        uint16_t sets = 0;
        if (!apiResultSets(&sets))
            sets = 0;
        for (int s = 0; s <= int(sets); ++s) {
            QList<CJobResult> results;
            fillResults(results, s);
            lst.insert(s, results);
        }
    }
    return state;
}

int EdiabasUtils::pollUntilDone(int state, bool processEvents, QString *giveUpText)
{
    int polls = 0;
    int pollsAfterBreak = 0;
    while (state == APIBUSY) {
        QThread::msleep(PollIntervalMs);
        state = apiState();
        ++polls;
        if (polls > PollsBeforeBreak) {
            if (polls > PollsBeforeBreak + 1)
                ++pollsAfterBreak;
            apiBreak();
        }
        if (processEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (state == APIBUSY && pollsAfterBreak >= MaxPollsAfterBreak) {
            const QString text = QStringLiteral("EDIABAS job still busy %1 polls after apiBreak, given up")
                                     .arg(pollsAfterBreak);
            MLOG_WARN(Log, text);
            if (giveUpText)
                *giveUpText = text;
            return APIERROR;
        }
    }
    return state;
}

int EdiabasUtils::execApiState()
{
    return apiState();
}
