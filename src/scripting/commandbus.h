#pragma once
// The one road of every outside command (an MCP tool, an AI tool, a WebSocket command, a script's
// call): a call of
// a row of the command table runs on the bus's own bounded pool of threads, never on the caller's,
// so no row chooses its thread and none can hold the window. The bus reads the call's arguments,
// decides it, runs it and records it once, refused calls included; its answer goes to the
// completion on the thread of the caller's context object, or on the worker thread when there is
// none. Beyond its bound of waiting calls a call is answered at once with BUSY.
//
// A call carries a cancellation: cancelled before its row runs, it answers CANCELLED without
// running; cancelled while it runs, the row's work stops as it can (a job not yet run by the
// runner is not run, a watch ends). Progress the row tells goes to the call's progress sink, on
// the context's thread before the answer when there is a context.
//
// A worker that answered a call looks for the next one for a moment before its thread goes back to
// the pool (a client's next call mostly comes within tens of microseconds, sooner than a thread's
// wake-up takes); looks that find nothing make its next ones skip, more after each miss
// (ScriptHostSpin), so a busy machine is not kept busier.
//
// Any thread. The process's bus (instance) lives until the program ends; a bus of a test may be
// destroyed once its calls answered (the destructor waits for them).

#include "core/commandcancellation.h"
#include "core/workerpool.h"
#include "scripting/commandprogress.h"
#include "scripting/commandsafety.h"
#include "scripting/requestorjobs.h"

#include <QJsonObject>
#include <QPointer>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class JobRunner;
class QObject;
class ScriptingService;
struct CommandFace;
struct ScriptCommand;

class CommandBus
{
public:
    // The threads that run rows at once: a watch or a script holds one for its length.
    static constexpr int DefaultThreads = 16;
    // The calls that may wait for a thread beyond those running.
    static constexpr int DefaultWaiting = 256;

    struct Call
    {
        // The row and the face through which the caller reached it; both live as long as the
        // process (the table's).
        const ScriptCommand *command = nullptr;
        const CommandFace *face = nullptr;
        QJsonObject arguments;
        CommandCaller caller = CommandCaller::Console;
        // What the user allowed this caller; none: the user already allowed this very call (a
        // Yes to the AI's question).
        std::optional<CommandGrants> grants;
        // None: the bus makes one nobody else cancels.
        CommandCancellationPtr cancellation;
        CommandProgress progress;
        // The completion and progress are handed to this object's thread, which must be the
        // calling thread and run an event loop; gone before the answer: nothing is handed.
        QObject *context = nullptr;
        // Without a context: handed to the calling thread all the same (it runs an event loop).
        // Neither: both are called on the worker thread.
        bool answerOnCallingThread = false;
        // None: ScriptingService::instance().
        ScriptingService *service = nullptr;
        // The requestor's own jobs and who it is: a WebSocket command's (its row acts on them).
        std::shared_ptr<RequestorJobs> requestorJobs;
        RequestorJobs::Requestor requestor;
    };
    using Answer = std::function<void(const QJsonObject &envelope)>;

    explicit CommandBus(int maxThreads = DefaultThreads, int maxWaiting = DefaultWaiting);
    ~CommandBus();
    CommandBus(const CommandBus &) = delete;
    CommandBus &operator=(const CommandBus &) = delete;

    static CommandBus *instance();

    // Runs call on the pool and hands its envelope to done (exactly once). Refused at once, on
    // the calling thread, when the bound is reached: {"ok": false, "error": {"code": "BUSY"}}.
    void call(Call call, Answer done);

    // The same reading, decision, run and record on the calling thread, for the one thread that
    // must answer in its own order and is not the window's: a script's thread serving its host
    // process (runner serves the row's `jobRunner` face). On the window's thread it runs nothing
    // and answers WRONG_THREAD.
    static QJsonObject runHere(const Call &call, JobRunner *runner = nullptr);

    int maxThreads() const { return m_maxThreads; }
    int maxWaiting() const { return m_maxWaiting; }

    // Cancels every call taken and not yet answered (a watch, a job, a script stops) and waits
    // until the pool's threads have ended. The process-wide bus does this as the application
    // object goes, while what its threads close on their way out (each thread's own connection to
    // the day databases) still exists; after the application object is gone it would not.
    void shutDown();
    // Threads of the pool running a call now.
    int activeThreads() const { return m_pool.activeThreadCount(); }

private:
    // Hands task to a worker that looks for its next call, or starts one on the pool.
    void dispatch(std::function<void()> task);
    // Runs task and, while it finds them by looking, the calls handed to it after.
    void work(std::function<void()> task);

    WorkerPool m_pool;
    // Calls handed to looking workers, and how many workers look (under m_lookMutex; the
    // count of handed calls also outside it, for the look itself).
    std::mutex m_lookMutex;
    std::deque<std::function<void()>> m_handed;
    int m_looking = 0;
    std::atomic<int> m_handedCount{0};
    // The cancellations of the calls taken, by a number of their own.
    std::mutex m_takenMutex;
    std::map<quint64, CommandCancellationPtr> m_taken;
    quint64 m_nextTaken = 1;
    const int m_maxThreads;
    const int m_maxWaiting;
    // Calls taken and not yet run to their end (running and waiting).
    std::atomic<int> m_outstanding{0};
};
