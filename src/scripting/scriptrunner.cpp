#include "scripting/scriptrunner.h"

#include "core/appsettings.h"
#include "core/morvalog.h"
#include "core/tsanannotations.h"
#include "execution/ediabasapi.h"
#include "execution/ediabasjobcall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMetaMethod>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

const char *const ScriptRunnerLog = "scripting";

// How long a script stopped at its time-out gets to end before the wait gives up on it.
constexpr int StopGraceMs = 1000;

thread_local int t_waiting = 0;

// What the script thread reports of the script runToEnd waits for: filled on the script thread
// as it reports, in the order it reports.
struct RunWatch
{
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    ScriptRunner::Outcome outcome;
    // The console lines kept so far, in bytes of UTF-8, and the lines cut past the bound: here,
    // and (the most of its counts) in the host, which sends nothing past the bound.
    qint64 keptBytes = 0;
    qint64 cutLines = 0;
    qint64 hostCutLines = 0;

    // The first end fills the outcome; a later one changes nothing.
    void finish(const std::function<void(ScriptRunner::Outcome &)> &fill)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (finished)
            return;
        fill(outcome);
        finished = true;
        ended.notify_all();
    }

    void addLine(const QString &line)
    {
        // Gathered here, on the script's thread: whoever waits gets a bounded answer.
        const qint64 bytes = QStringView(line).toUtf8().size() + 1;
        std::lock_guard<std::mutex> lock(mutex);
        if (finished)
            return;
        if (cutLines == 0 && keptBytes + bytes <= ScriptRunner::MaxOutputBytes) {
            keptBytes += bytes;
            outcome.consoleOutput.append(line);
        } else {
            ++cutLines;
        }
    }

    void hostCut(qint64 lines)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!finished)
            hostCutLines = std::max(hostCutLines, lines);
    }

    bool endedWithin(qint64 ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return ended.wait_for(
            lock, std::chrono::milliseconds(qMax<qint64>(0, ms)), [this] { return finished; });
    }
};

// The script thread's reports, taken on that thread into watch.
QList<QMetaObject::Connection> watchThread(
    ScriptThread *thread, const std::shared_ptr<RunWatch> &watch)
{
    using Outcome = ScriptRunner::Outcome;
    return {QObject::connect(
                thread, &ScriptThread::scriptFinished, thread,
                [watch](const QString &result) {
                    watch->finish([&](Outcome &o) { o.returnValue = result; });
                },
                Qt::DirectConnection),
        QObject::connect(
            thread, &ScriptThread::scriptError, thread,
            [watch](const QString &error) {
                watch->finish([&](Outcome &o) { o.errors.append(error); });
            },
            Qt::DirectConnection),
        QObject::connect(
            thread, &ScriptThread::consoleOutput, thread,
            [watch](const QString &line) { watch->addLine(line); }, Qt::DirectConnection),
        QObject::connect(
            thread, &ScriptThread::consoleCut, thread,
            [watch](qint64 lines) { watch->hostCut(lines); }, Qt::DirectConnection)};
}

} // namespace

const QString ScriptRunner::WindowThreadText
    = QStringLiteral("A script is not run to its end on the window's thread");

QJsonObject ScriptRunner::Outcome::toJson() const
{
    return QJsonObject{{QStringLiteral("consoleOutput"), QJsonArray::fromStringList(consoleOutput)},
        {QStringLiteral("errors"), QJsonArray::fromStringList(errors)},
        {QStringLiteral("executionTimeMs"), executionTimeMs},
        {QStringLiteral("returnValue"), returnValue}};
}

QString ScriptRunner::recordedOutcome(const QJsonObject &result)
{
    const QJsonArray errors = result.value(QStringLiteral("errors")).toArray();
    if (errors.isEmpty())
        return QStringLiteral("ok");
    const QString error = errors.first().toString();
    if (error == ScriptThread::StoppedText)
        return QStringLiteral("stopped");
    if (error.startsWith(ScriptThread::TimedOutText)
        || error.startsWith(ScriptThread::ProcessorLimitText))
        return QStringLiteral("time-out");
    if (error.startsWith(ScriptThread::NotStartedText))
        return QStringLiteral("not started");
    if (error.startsWith(ScriptThread::MemoryLimitText))
        return QStringLiteral("out of memory");
    if (error.startsWith(ScriptThread::HostEndedText))
        return QStringLiteral("host died");
    return QStringLiteral("error");
}

ScriptRunner::ScriptRunner(QObject *parent)
    : ScriptRunner(EdiabasApi::library(), parent)
{
}

ScriptRunner::ScriptRunner(EdiabasApi &api, QObject *parent)
    : ScriptRunner(api, ServiceCalls::NotRecorded, parent)
{
}

ScriptRunner::ScriptRunner(EdiabasApi &api, ServiceCalls calls, QObject *parent)
    : QObject(parent)
{
    MLOG_INFO(ScriptRunnerLog, "ScriptRunner creating ScriptThread");
    m_thread = new ScriptThread(api, this);
    m_thread->setRecordingServiceCalls(calls == ServiceCalls::Recorded);
    // A runner made while a script is served (its runScript) runs one level deeper.
    m_thread->setDepth(ScriptThread::currentDepth() + 1);
    m_thread->setMemoryLimit(
        qint64(qMax(0, AppSettings::instance().get(SettingsKeys::ScriptingMemoryLimitMB)))
        << 20);
    connectThread();
    m_thread->start(QThread::InheritPriority);
}

ScriptRunner::~ScriptRunner()
{
    MLOG_INFO(ScriptRunnerLog, "ScriptRunner destroying");
    m_thread->requestStop();
    m_thread->wait();
}

void ScriptRunner::connectThread()
{
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::scriptFinished, this, &ScriptRunner::relayFinished);
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::scriptError, this, &ScriptRunner::relayError);
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::jobCompleted, this, &ScriptRunner::relayJobCompleted);
    morva::tsan::connectHandOver(
        m_thread, &ScriptThread::threadReady, this, &ScriptRunner::relayThreadReady);
    morva::tsan::acquireQueuedCalls(m_thread);
}

void ScriptRunner::connectNotify(const QMetaMethod &signal)
{
    // The script's console lines cross to this thread only for someone who listens: a runner run
    // to its end gathers them on the script's thread, and a flood queues nothing here.
    if (signal == QMetaMethod::fromSignal(&ScriptRunner::consoleOutput)
        && !m_consoleRelayed.exchange(true)) {
        morva::tsan::connectHandOver(
            m_thread, &ScriptThread::consoleOutput, this, &ScriptRunner::relayConsoleOutput);
    }
}

void ScriptRunner::relayFinished(QString result)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("ScriptRunner: scriptCompleted, result length=%1").arg(result.size()));
    emit scriptCompleted(result);
}

void ScriptRunner::relayError(QString error)
{
    // Said by the script's thread when it ended (at ERROR unless it was stopped on request).
    MLOG_DEBUG(ScriptRunnerLog,
        QStringLiteral("ScriptRunner: scriptFailed: %1").arg(morva::escapeForLog(error)));
    emit scriptFailed(error);
}

void ScriptRunner::relayJobCompleted(QString jobName, QString result)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("ScriptRunner: jobCompleted job=%1").arg(morva::escapeForLog(jobName)));
    emit jobCompleted(jobName, result);
}

void ScriptRunner::relayConsoleOutput(QString text)
{
    emit consoleOutput(text);
}

void ScriptRunner::relayThreadReady()
{
    MLOG_INFO(ScriptRunnerLog, "ScriptRunner: threadReady");
    emit threadReady();
}

void ScriptRunner::runScript(const QString &code)
{
    MLOG_INFO(ScriptRunnerLog,
        QStringLiteral("ScriptRunner::runScript queued (%1 chars)").arg(code.size()));
    m_thread->queueScript(code);
}

void ScriptRunner::stopScript()
{
    MLOG_INFO(ScriptRunnerLog, "ScriptRunner::stopScript");
    m_thread->stopScript();
}

bool ScriptRunner::isWaitingOnCurrentThread()
{
    return t_waiting > 0;
}

bool ScriptRunner::onWindowThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

ScriptRunner::Outcome ScriptRunner::runToEnd(
    const QString &code, int timeoutMs, const CommandCancellationPtr &cancellation)
{
    Outcome out;
    if (code.isEmpty())
        return out;
    if (onWindowThread()) {
        // The window's thread only shows: it waits for no script. Whoever asks from there asks
        // through the command table, whose script row answers later from a worker thread.
        MLOG_ERROR(ScriptRunnerLog,
            "ScriptRunner: a script was to be run to its end on the "
            "window's thread; refused");
        out.errors.append(WindowThreadText);
        return out;
    }
    QElapsedTimer timer;
    timer.start();
    auto watch = std::make_shared<RunWatch>();
    const QList<QMetaObject::Connection> connections = watchThread(m_thread, watch);

    ++t_waiting;
    bool callerStopped = false;
    m_thread->setProcessorBudget(qMax(0, timeoutMs));
    // The host sends no more than the answer keeps: the rest is counted where it is made.
    m_thread->setOutputBound(MaxOutputBytes);
    runScript(code);
    // In slices, so that a stop of the calling thread (a script runner going away) or of the
    // script that called this ends it. This thread handles no events meanwhile.
    QThread *self = QThread::currentThread();
    while (!watch->endedWithin(20)) {
        // A program that quits waits for its pool's tasks: the script is stopped then.
        if (self->isInterruptionRequested() || EdiabasJobCall::threadStopRequested()
            || QCoreApplication::closingDown() || (cancellation && cancellation->isCancelled())) {
            callerStopped = true;
            break;
        }
        if (timeoutMs > 0 && timer.elapsed() >= timeoutMs)
            break;
    }
    // A script the host never got is answered now: there is nothing to stop.
    const QString unstarted = watch->endedWithin(0) ? QString()
        : callerStopped                             ? QString()
                                                    : m_thread->withdrawUnstarted(timeoutMs);
    if (!unstarted.isEmpty()) {
        MLOG_WARN(ScriptRunnerLog, QStringLiteral("ScriptRunner: %1").arg(unstarted));
        watch->finish([&](Outcome &o) { o.errors.append(unstarted); });
    }
    if (!watch->endedWithin(0)) {
        MLOG_WARN(ScriptRunnerLog,
            QStringLiteral("ScriptRunner: script did not finish within %1 ms, stopping it")
                .arg(timeoutMs));
        m_thread->stopScript();
        watch->endedWithin(StopGraceMs);
        out.timedOut = true;
    }
    --t_waiting;
    for (const QMetaObject::Connection &connection : connections)
        disconnect(connection);

    std::lock_guard<std::mutex> lock(watch->mutex);
    QStringList console = watch->outcome.consoleOutput;
    if (const qint64 cut = watch->cutLines + watch->hostCutLines; cut > 0)
        console.append(cutText(cut));
    if (out.timedOut) {
        out.consoleOutput = console;
        out.errors.append(callerStopped
                ? ScriptThread::StoppedText
                : QStringLiteral("%1 %2 ms").arg(ScriptThread::TimedOutText).arg(timeoutMs));
    } else {
        out = watch->outcome;
        out.consoleOutput = console;
    }
    out.executionTimeMs = timer.elapsed();
    return out;
}

QString ScriptRunner::cutText(qint64 lines)
{
    return QStringLiteral("\u2026 %1 lines cut").arg(lines);
}
