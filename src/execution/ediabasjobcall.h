#pragma once
// One EDIABAS job from apiJob until it is no longer busy, under an explicit busy policy, and the
// reading of its result sets as text. Every caller that runs a job (the runner, the synchronous
// utilities, variant detection) goes through here, each with its policy. Runs on the calling
// thread, which holds the API lock across the call and its reads.

#include "core/cjobresult.h"
#include "core/commandcancellation.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class EdiabasApi;

// The result sets of one EDIABAS job: result set number -> that set's results in result-index
// order. A set that exists but holds no result is present with an empty list.
using ResultList = QHash<int, QList<CJobResult>>;

class EdiabasJobCall
{
public:
    // How long a busy job is waited for and how it is broken off.
    struct BusyPolicy
    {
        enum class OnLimit {
            // Before each poll: a stop request or the time limit sends apiBreak once and ends the
            // wait at once (the job runner).
            BreakOnce,
            // After poll pollsBeforeBreak, every poll is followed by apiBreak; a job still busy
            // maxPollsAfterBreak polls after the first apiBreak is given up (the synchronous
            // utilities).
            BreakEachPoll,
            // After a poll, a stop request or poll pollsBeforeBreak + 1 sends apiBreak once, then
            // at most maxPollsAfterBreak further polls while busy (variant detection).
            BreakThenPoll,
        };

        OnLimit onLimit = OnLimit::BreakOnce;
        int firstReadDelayMs = 0; // before the first state read
        int pollIntervalMs = 50;
        int pollsBeforeBreak = -1; // -1: no limit by count
        int busyTimeoutMs = -1; // -1: no limit by time
        int maxPollsAfterBreak = 0;
        bool processEvents = false; // the calling thread's events after each poll
        std::function<bool()> stopRequested;

        // The job runner: 1 ms polls, broken off after busyTimeoutMs or when stop turns true.
        static BusyPolicy runner(int busyTimeoutMs, std::function<bool()> stop);
        // The synchronous utilities: 50 ms polls, apiBreak from poll 51 on, given up 20 polls later.
        static BusyPolicy synchronous(bool processEvents, int firstReadDelayMs = 0);
        // Variant detection: 50 ms polls, one apiBreak after 200 polls or on an interruption, then
        // at most 20 polls.
        static BusyPolicy detection(std::function<bool()> interrupted);
    };

    enum class End {
        Settled, // the job left the busy state by itself (or after the utilities' apiBreak)
        TimedOut, // broken off at the limit
        Stopped, // broken off on a stop request
        GivenUp, // still busy after apiBreak: state APIERROR, see giveUpText
    };

    struct Outcome
    {
        int state = 0;
        End end = End::Settled;
        QString giveUpText;
    };

    // The stop of whatever the calling thread runs (a script being stopped), whatever policy its
    // callers chose: while *flag is true, a busy job of this thread gets apiBreak once and its wait
    // ends at once with state APIERROR (End::Stopped, giveUpText set), and a wait for the API lock
    // (EdiabasCallGuard) gives up. nullptr: none. Per thread; the flag must outlive its setting.
    static void setThreadStopFlag(const std::atomic<bool> *flag);
    // Whether this thread's stop flag is set.
    static bool threadStopRequested();
    // The cancellation of whatever the calling thread runs (a script's run): a job this thread
    // hands to the runner's one-shot lane without a cancellation of its own is handed with this
    // one, so that a stop breaks the job on the runner's thread too (apiBreak). nullptr: none.
    // Per thread.
    static void setThreadCancellation(CommandCancellationPtr cancellation);
    static CommandCancellationPtr threadCancellation();
    // Takes the API lock; on a thread with a stop flag the wait gives up (false, nothing held) once
    // the flag is set, so that a stopped script is not stuck behind another thread's job.
    static bool lockUnlessStopped(std::recursive_mutex &lock);

    // Starts the job and waits by the policy. The caller holds api.callLock().
    static Outcome run(EdiabasApi &api, const QByteArray &ecu, const QByteArray &job,
        const QByteArray &argument, const BusyPolicy &policy);

    // Result sets 0..n of the last job as text into lst (other keys stay). The caller holds the
    // API lock and calls it after a ready state.
    static void readSetsAsText(EdiabasApi &api, ResultList &lst);
    // The results of one set appended to list.
    static void readSetAsText(EdiabasApi &api, int set, QList<CJobResult> &list);
    // One result read as text. What cannot be read stays empty (format -1 and an empty type text
    // when the format is unknown); nothing is carried over from another result.
    static CJobResult readResultAsText(EdiabasApi &api, uint16_t index, uint16_t set);
};
