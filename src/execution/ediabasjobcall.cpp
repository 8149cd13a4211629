/*
 * Starts a job, polls the API state until it leaves APIBUSY or the policy breaks it off, and turns
 * result sets into CJobResult lists. run() reads no results itself: the caller looks at the
 * Outcome and then calls readSetsAsText(), which works down through the sets to single results.
 * Two thread-local values accompany this: the stop flag, checked by both run() and
 * lockUnlessStopped(), and a cancellation that is just kept here for threadCancellation() to
 * return.
 */
#include "execution/ediabasjobcall.h"

#include "core/morvalog.h"
#include "execution/ediabasapi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {
const char *const EdiabasJobCallLog = "ediabas";
thread_local const std::atomic<bool> *t_stopFlag = nullptr;
thread_local CommandCancellationPtr t_cancellation;
} // namespace

void EdiabasJobCall::setThreadStopFlag(const std::atomic<bool> *flag)
{
    t_stopFlag = flag;
}

void EdiabasJobCall::setThreadCancellation(CommandCancellationPtr cancellation)
{
    t_cancellation = std::move(cancellation);
}

CommandCancellationPtr EdiabasJobCall::threadCancellation()
{
    return t_cancellation;
}

// Without a flag this blocks in lock(). With one it tries every 2 ms and looks at the flag after a
// failed try, so a free lock is taken even when the flag is already set.
bool EdiabasJobCall::lockUnlessStopped(std::recursive_mutex &lock)
{
    if (!t_stopFlag) {
        lock.lock();
        return true;
    }
    while (!lock.try_lock()) {
        if (t_stopFlag->load()) {
            MLOG_WARN(EdiabasJobCallLog,
                "EDIABAS call sequence given up: its caller was stopped while it waited for the "
                "lock");
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

bool EdiabasJobCall::threadStopRequested()
{
    return t_stopFlag && t_stopFlag->load();
}

// pollsBeforeBreak keeps its default of -1, so the count never ends this wait; a negative
// busyTimeoutMs switches off the time limit as well.
EdiabasJobCall::BusyPolicy EdiabasJobCall::BusyPolicy::runner(
    int busyTimeoutMs, std::function<bool()> stop)
{
    BusyPolicy p;
    p.onLimit = OnLimit::BreakOnce;
    p.pollIntervalMs = 1;
    p.busyTimeoutMs = busyTimeoutMs;
    p.stopRequested = std::move(stop);
    return p;
}

// With these numbers polls 1 to 50 just wait, poll 51 sends the first apiBreak, and poll 52 is the
// first one counted as after it. The count reaches 20 at poll 71, where a job still busy is given
// up after about 3.5 seconds of sleeping.
EdiabasJobCall::BusyPolicy EdiabasJobCall::BusyPolicy::synchronous(
    bool processEvents, int firstReadDelayMs)
{
    BusyPolicy p;
    p.onLimit = OnLimit::BreakEachPoll;
    p.firstReadDelayMs = firstReadDelayMs;
    p.pollIntervalMs = 50;
    p.pollsBeforeBreak = 50;
    p.maxPollsAfterBreak = 20;
    p.processEvents = processEvents;
    return p;
}

// The break comes at poll 201, the first above 200, after about 10 seconds of sleeping; 20 more
// polls add at most about one second.
EdiabasJobCall::BusyPolicy EdiabasJobCall::BusyPolicy::detection(std::function<bool()> interrupted)
{
    BusyPolicy p;
    p.onLimit = OnLimit::BreakThenPoll;
    p.pollIntervalMs = 50;
    p.pollsBeforeBreak = 200;
    p.maxPollsAfterBreak = 20;
    p.stopRequested = std::move(interrupted);
    return p;
}

EdiabasJobCall::Outcome EdiabasJobCall::run(EdiabasApi &api, const QByteArray &ecu,
    const QByteArray &job, const QByteArray &argument, const BusyPolicy &policy)
{
    api.job(ecu.constData(), job.constData(), argument.constData(), "");
    if (policy.firstReadDelayMs > 0)
        QThread::msleep(policy.firstReadDelayMs);
    Outcome out;
    int state = api.state();
    MLOG_DEBUG(EdiabasJobCallLog,
        QStringLiteral("%1 %2: state %3")
            .arg(QString::fromUtf8(ecu), QString::fromUtf8(job))
            .arg(state));
    const auto stopRequested = [&policy] { return policy.stopRequested && policy.stopRequested(); };
    // The busy time counts from here; a job that is not busy reads no clock for it.
    QElapsedTimer timer;
    if (state == APIBUSY)
        timer.start();
    int polls = 0;
    int pollsAfterBreak = 0;
    while (state == APIBUSY) {
        // Checked ahead of the policy's own limits, so it works under all three of them. The state
        // is set to APIERROR because the last one read is still APIBUSY.
        if (threadStopRequested()) {
            api.breakJob();
            out.state = APIERROR;
            out.end = End::Stopped;
            out.giveUpText
                = QStringLiteral("EDIABAS job broken off with apiBreak: its caller was stopped");
            MLOG_WARN(EdiabasJobCallLog, out.giveUpText);
            return out;
        }
        // Tested before the sleep, so a busyTimeoutMs of 0 breaks a busy job without a single
        // wait. The Outcome then carries APIBUSY, and the caller has to go by its end value.
        if (policy.onLimit == BusyPolicy::OnLimit::BreakOnce) {
            End why = End::Settled;
            if (stopRequested())
                why = End::Stopped;
            else if ((policy.busyTimeoutMs >= 0 && timer.elapsed() >= policy.busyTimeoutMs)
                || (policy.pollsBeforeBreak >= 0 && polls >= policy.pollsBeforeBreak))
                why = End::TimedOut;
            if (why != End::Settled) {
                api.breakJob();
                out.state = state;
                out.end = why;
                return out;
            }
        }
        QThread::msleep(policy.pollIntervalMs);
        state = api.state();
        ++polls;
        // BreakEachPoll handles its events further down, after its apiBreak, and is left out here
        // so that they are not processed twice per poll.
        if (policy.processEvents && policy.onLimit != BusyPolicy::OnLimit::BreakEachPoll)
            QCoreApplication::processEvents(QEventLoop::AllEvents);

        switch (policy.onLimit) {
        case BusyPolicy::OnLimit::BreakOnce:
            break;
        case BusyPolicy::OnLimit::BreakEachPoll:
            if (polls > policy.pollsBeforeBreak) {
                if (polls > policy.pollsBeforeBreak + 1)
                    ++pollsAfterBreak;
                api.breakJob();
            }
            if (policy.processEvents)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            // The state is part of the test so that a job which leaves the busy state on the very
            // last poll still counts as settled.
            if (state == APIBUSY && pollsAfterBreak >= policy.maxPollsAfterBreak) {
                out.giveUpText
                    = QStringLiteral("EDIABAS job still busy %1 polls after apiBreak, given up")
                          .arg(pollsAfterBreak);
                MLOG_WARN(EdiabasJobCallLog, out.giveUpText);
                out.state = APIERROR;
                out.end = End::GivenUp;
                return out;
            }
            break;
        case BusyPolicy::OnLimit::BreakThenPoll: {
            // A stop is looked at before the count, so a job that turns ready exactly at the limit
            // still gets its one apiBreak and then has its results read.
            End why = End::Settled;
            if (stopRequested())
                why = End::Stopped;
            else if ((policy.pollsBeforeBreak >= 0 && polls > policy.pollsBeforeBreak)
                || (policy.busyTimeoutMs >= 0 && timer.elapsed() >= policy.busyTimeoutMs))
                why = End::TimedOut;
            // Leaves the switch, not the loop: polling goes on while the state is busy.
            if (why == End::Settled)
                break;
            MLOG_DEBUG(EdiabasJobCallLog,
                QStringLiteral("apiBreak after %1 polls (%2)")
                    .arg(polls)
                    .arg(why == End::Stopped ? "stop requested" : "limit"));
            api.breakJob();
            // Skipped when the poll above already found the job no longer busy. The end value
            // stays TimedOut or Stopped even if the state turns ready here, and the state can
            // still be APIBUSY once the polls are used up.
            for (int after = 0; state == APIBUSY && after < policy.maxPollsAfterBreak; ++after) {
                QThread::msleep(policy.pollIntervalMs);
                state = api.state();
            }
            out.state = state;
            out.end = why;
            return out;
        }
        }
    }
    out.state = state;
    return out;
}

void EdiabasJobCall::readSetsAsText(EdiabasApi &api, ResultList &lst)
{
    uint16_t sets = 0;
    if (!api.resultSets(&sets))
        sets = 0;
    // The upper bound is inclusive because set 0 comes in addition to the counted ones: a count of
    // 2 reads sets 0, 1 and 2. If the count can't be read, set 0 is still tried. insert() replaces
    // a list already stored under the same number.
    for (int s = 0; s <= int(sets); ++s) {
        QList<CJobResult> results;
        readSetAsText(api, s, results);
        lst.insert(s, results);
    }
}

void EdiabasJobCall::readSetAsText(EdiabasApi &api, int set, QList<CJobResult> &list)
{
    uint16_t count = 0;
    if (!api.resultNumber(&count, static_cast<uint16_t>(set)))
        count = 0;
    // Result indexes start at 1. With a count of 65535 the 16-bit index wraps to 0 after the last
    // result, and the test against 0 ends a loop that would otherwise run forever.
    for (uint16_t i = 1; i <= count && i != 0; ++i)
        list.append(readResultAsText(api, i, static_cast<uint16_t>(set)));
}

CJobResult EdiabasJobCall::readResultAsText(EdiabasApi &api, uint16_t index, uint16_t set)
{
    // Fresh, zeroed buffers per result: a failed call must not leave an earlier result's text.
    char name[ApiMaxResultText] = {};
    char text[ApiMaxResultText] = {};
    int32_t format = -1;

    if (!api.resultName(name, index, set))
        name[0] = '\0';
    name[ApiMaxResultText - 1] = '\0';
    // Text and format are looked up by name, so without one neither is asked for. The result is
    // still returned, with empty fields, and keeps its place in the list.
    if (name[0] != '\0') {
        if (!api.resultText(text, name, set, ""))
            text[0] = '\0';
        // Forces a terminator so that the conversion to QString below can't run past the buffer.
        text[ApiMaxResultText - 1] = '\0';
        // Read into a separate variable so that format stays -1 if the call fails, whatever it may
        // have written.
        int32_t read = -1;
        if (api.resultFormat(&read, name, set))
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
