#include "scripting/runneroneshots.h"

#include "core/tsanannotations.h"
#include "execution/qrunnerthread.h"

namespace RunnerOneShots {

void run(QRunnerThread *runner, const CJob &job, quint64 requestor, const QString &requestId)
{
    runner->executeOneShot(job, requestor, requestId);
}

void connectResults(QRunnerThread *runner, QObject *receiver, Finished finished)
{
    morva::tsan::connectHandOver(runner, &QRunnerThread::oneShotFinished, receiver,
        [finished = std::move(finished)](qulonglong requestor, const QString &requestId, JobPtr job,
            int result) { finished(requestor, requestId, std::move(job), result); });
}

void disconnectResults(QRunnerThread *runner, QObject *receiver)
{
    QObject::disconnect(runner, &QRunnerThread::oneShotFinished, receiver, nullptr);
}

} // namespace RunnerOneShots
