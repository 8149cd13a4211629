#include "scripting/commandbus.h"

#include "core/tsanannotations.h"
#include "execution/ediabasjobcall.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scripthostspin.h"
#include "scripting/scriptingservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QThread>

#include <memory>
#include <mutex>

namespace {

bool onWindowThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The envelope of a job runner's plain value: ok, the value as "result" (none for undefined).
QJsonObject runnerEnvelope(const QJsonValue &value)
{
    const QString refusal = ScriptCommandTable::refusalReason(value);
    if (!refusal.isEmpty())
        return ScriptCommandTable::errorEnvelope(QStringLiteral("REFUSED"), refusal);
    QJsonObject envelope{{QStringLiteral("ok"), true}};
    if (!value.isUndefined())
        envelope.insert(QStringLiteral("result"), value);
    return envelope;
}

// What the record says of a call through a runner face: a job run that failed carries its
// error inside its plain value, and a call that answers false did not do what it was asked (a file
// outside the scripts folder, a setting not taken, a job not started).
QString runnerOutcome(const QJsonObject &envelope)
{
    const QJsonValue result = envelope.value(QLatin1String("result"));
    if (envelope.value(QLatin1String("ok")).toBool() && result.isBool() && !result.toBool())
        return QStringLiteral("refused");
    if (ScriptCommandTable::outcome(envelope) == QLatin1String("REFUSED"))
        return QStringLiteral("refused");
    if (envelope.value(QLatin1String("ok")).toBool() && result.isObject()
        && result.toObject().contains(QLatin1String("error")))
        return QStringLiteral("error");
    return ScriptCommandTable::outcome(envelope);
}

void recordAnswer(const CommandBus::Call &call, const QJsonObject &answer, qint64 elapsedMs)
{
    // The user's own calls at the window are not recorded, nor what is no action (a ping).
    const ScriptCommand &command = *call.command;
    if (call.caller == CommandCaller::Console || !command.recorded)
        return;
    const QString outcome = call.face == &command.runner ? runnerOutcome(answer)
        : command.recordedOutcome                        ? command.recordedOutcome(answer)
                                                         : ScriptCommandTable::outcome(answer);
    ScriptCommandTable::recordCall(call.caller, call.face->name, call.arguments, outcome, elapsedMs,
        ScriptCommandTable::declaredNames(*call.face));
}

// Reads, decides, runs and records one call on the calling thread.
QJsonObject runRecorded(const CommandBus::Call &call, JobRunner *runner)
{
    const ScriptCommand &command = *call.command;
    const CommandFace &face = *call.face;
    ScriptingService &service = call.service ? *call.service : *ScriptingService::instance();
    const bool throughRunner = &face == &command.runner;
    QElapsedTimer timer;
    timer.start();
    CommandArguments values;
    values.outside = call.caller != CommandCaller::Console;
    values.caller = call.caller;
    values.cancellation = call.cancellation;
    values.progress = call.progress;
    values.requestorJobs = call.requestorJobs;
    values.requestor = call.requestor;
    QJsonObject answer;
    if (const std::optional<QJsonObject> refused
        = ScriptCommandTable::readArguments(face, call.arguments, &values)) {
        answer = *refused;
    } else {
        const CommandDecision decision = call.grants
            ? command.decide(values, call.caller, *call.grants)
            : CommandDecision{CommandVerdict::Run, command.safety, QString()};
        if (decision.verdict != CommandVerdict::Run) {
            answer = ScriptCommandTable::deniedEnvelope(decision.reason.isEmpty()
                    ? QStringLiteral("This call needs the user's permission.")
                    : decision.reason);
        } else if (call.cancellation && call.cancellation->isCancelled()) {
            const QString reason = call.cancellation->reason();
            answer = ScriptCommandTable::errorEnvelope(QStringLiteral("CANCELLED"),
                reason.isEmpty() ? QStringLiteral("The call was cancelled before it ran.")
                                 : QStringLiteral("The call was cancelled before it ran: ") + reason);
        } else {
            // An outside caller cannot press "Start EDIABAS", nor may the scripts it ran: its job
            // tools open the API as the runner would before its first job. The user's own
            // scripts open it themselves.
            if (call.caller != CommandCaller::Console && command.talksToEcu())
                service.openApiIfClosed();
            if (!throughRunner) {
                answer = command.call
                    ? command.call(service, values)
                    : ScriptCommandTable::errorEnvelope(QStringLiteral("NOT_SUPPORTED"),
                        face.name + QStringLiteral(" is not offered here."));
            } else if (runner && command.runnerCall) {
                answer = runnerEnvelope(command.runnerCall(*runner, values));
            } else {
                answer = ScriptCommandTable::errorEnvelope(QStringLiteral("NOT_AVAILABLE"),
                    face.name + QStringLiteral(" is not served here"));
            }
        }
    }
    recordAnswer(call, answer, timer.elapsed());
    return answer;
}

// Hands a call's progress and answer to the caller's context thread. The receiver lives until
// the answer reached it; progress told after the answer was handed is dropped, so nothing is ever
// posted to a receiver that has gone.
struct Handing
{
    std::mutex mutex;
    bool answered = false;
    QObject *receiver = nullptr;
    // Read on the receiver's thread only.
    QPointer<QObject> context;
    bool hasContext = false;

    // Whoever the answer is for is still there (on the receiver's thread).
    bool wanted() const { return !hasContext || context; }
};

} // namespace

CommandBus::CommandBus(int maxThreads, int maxWaiting)
    : m_pool(qMax(1, maxThreads))
    , m_maxThreads(qMax(1, maxThreads))
    , m_maxWaiting(qMax(0, maxWaiting))
{
}

CommandBus::~CommandBus()
{
    shutDown();
}

void CommandBus::shutDown()
{
    std::map<quint64, CommandCancellationPtr> taken;
    {
        std::lock_guard<std::mutex> lock(m_takenMutex);
        taken = m_taken;
    }
    for (auto &entry : taken)
        entry.second->cancel(QStringLiteral("the program is ending"));
    // Waits for the tasks and joins the pool's threads: their thread-local state is gone, and what
    // they wrote is seen, when this returns.
    m_pool.waitForDone();
}

CommandBus *CommandBus::instance()
{
    static CommandBus bus;
    static const bool shutDownWithTheApplication = [] {
        if (QCoreApplication::instance()) {
            // The pool's threads keep day-file connections of their own (SessionReader::kept),
            // closed as each thread ends. Qt SQL closes every connection left in a routine of its
            // own at the application's end; asked for its drivers first, it has registered that
            // routine before this one, and the later routine runs first: the threads and their
            // connections are gone before Qt SQL looks (else both closed one connection at once).
            (void)QSqlDatabase::drivers();
            qAddPostRoutine([] { CommandBus::instance()->shutDown(); });
        }
        return true;
    }();
    (void)shutDownWithTheApplication;
    return &bus;
}

void CommandBus::call(Call call, Answer done)
{
    if (!call.cancellation)
        call.cancellation = std::make_shared<CommandCancellation>();
    if (m_outstanding.fetch_add(1) >= m_maxThreads + m_maxWaiting) {
        m_outstanding.fetch_sub(1);
        const QJsonObject busy = ScriptCommandTable::errorEnvelope(QStringLiteral("BUSY"),
            QStringLiteral("Too many calls are running or waiting (%1); try again shortly.")
                .arg(m_maxThreads + m_maxWaiting));
        recordAnswer(call, busy, 0);
        done(busy);
        return;
    }

    std::shared_ptr<Handing> hand;
    if (call.context || call.answerOnCallingThread) {
        Q_ASSERT(!call.context || call.context->thread() == QThread::currentThread());
        hand = std::make_shared<Handing>();
        // Made here, the receiver lives on the calling thread and takes the answer back to it.
        // The answer's hand-over to the receiver goes through Qt, which the thread sanitizer
        // cannot see into (the task's to the pool goes through our own pool's lock).
        hand->receiver = new QObject;
        hand->context = call.context;
        hand->hasContext = call.context != nullptr;
        morva::tsan::acquireQueuedCalls(hand->receiver);
        if (CommandProgress told = std::move(call.progress)) {
            call.progress = [hand, told](double doneSoFar, double total, const QString &message) {
                std::lock_guard<std::mutex> lock(hand->mutex);
                if (hand->answered)
                    return;
                morva::tsan::postCall(hand->receiver, [hand, told, doneSoFar, total, message] {
                    if (hand->wanted())
                        told(doneSoFar, total, message);
                });
            };
        }
    }
    quint64 takenAs = 0;
    {
        std::lock_guard<std::mutex> lock(m_takenMutex);
        takenAs = m_nextTaken++;
        m_taken.emplace(takenAs, call.cancellation);
    }
    dispatch([this, takenAs, call = std::move(call), hand, done = std::move(done)] {
        // A cancel stops this thread's work as a Stop stops a script's: a busy EDIABAS job gets
        // apiBreak, a wait for the EDIABAS lock or for the runner gives up, a watch or a script
        // run to its end stops. The flag outlives a callback a cancel under way still runs.
        const auto stopped = std::make_shared<std::atomic<bool>>(false);
        const int stopId = call.cancellation->onCancelled([stopped] { stopped->store(true); });
        EdiabasJobCall::setThreadStopFlag(stopped.get());
        const QJsonObject answer = runRecorded(call, nullptr);
        EdiabasJobCall::setThreadStopFlag(nullptr);
        call.cancellation->forget(stopId);
        {
            std::lock_guard<std::mutex> lock(m_takenMutex);
            m_taken.erase(takenAs);
        }
        m_outstanding.fetch_sub(1);
        if (!hand) {
            done(answer);
            return;
        }
        std::lock_guard<std::mutex> lock(hand->mutex);
        hand->answered = true;
        morva::tsan::postCall(hand->receiver, [hand, done, answer] {
            hand->receiver->deleteLater();
            if (hand->wanted())
                done(answer);
        });
    });
}

void CommandBus::dispatch(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_lookMutex);
        if (int(m_handed.size()) < m_looking) {
            m_handed.push_back(std::move(task));
            m_handedCount.store(int(m_handed.size()), std::memory_order_release);
            return;
        }
    }
    m_pool.start([this, task = std::move(task)]() mutable { work(std::move(task)); });
}

void CommandBus::work(std::function<void()> task)
{
    thread_local ScriptHostSpin spin;
    while (task) {
        std::exchange(task, {})();
        if (!spin.look())
            return;
        {
            std::lock_guard<std::mutex> lock(m_lookMutex);
            ++m_looking;
        }
        QElapsedTimer looked;
        looked.start();
        for (;;) {
            const bool timeUp = looked.nsecsElapsed() >= ScriptHostSpin::Microseconds * 1000;
            if (!timeUp && m_handedCount.load(std::memory_order_acquire) == 0)
                continue;
            // A call handed to this worker while it was counted as looking is always taken.
            std::lock_guard<std::mutex> lock(m_lookMutex);
            if (!m_handed.empty()) {
                task = std::move(m_handed.front());
                m_handed.pop_front();
                m_handedCount.store(int(m_handed.size()), std::memory_order_release);
            }
            if (task || timeUp) {
                --m_looking;
                break;
            }
        }
        spin.found(bool(task));
    }
}

QJsonObject CommandBus::runHere(const Call &call, JobRunner *runner)
{
    if (onWindowThread()) {
        const QJsonObject refused = ScriptCommandTable::errorEnvelope(QStringLiteral("WRONG_THREAD"),
            QStringLiteral("%1 is answered through the command bus, never on the window's thread.")
                .arg(call.face->name));
        recordAnswer(call, refused, 0);
        return refused;
    }
    return runRecorded(call, runner);
}
