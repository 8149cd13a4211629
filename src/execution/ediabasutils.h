#pragma once
// Runs one EDIABAS job to its end on the calling thread and hands back every result set of it as
// text, for callers that need one answer now (the scripting layer). Blocks the calling thread
// while the job runs and keeps that thread's events flowing.

#include "core/cjobresult.h"
#include "execution/ediabasjobcall.h"

#include <QList>
#include <QObject>
#include <QString>

class EdiabasApi;

class EdiabasUtils : public QObject
{
    Q_OBJECT

public:
    // Polling of a running job (EdiabasJobCall::BusyPolicy::synchronous): the interval, the polls
    // after which apiBreak is sent, and how many further polls a job may stay busy after the first
    // apiBreak before we give up on it.
    static constexpr int PollIntervalMs = 50;
    static constexpr int PollsBeforeBreak = 50;
    static constexpr int MaxPollsAfterBreak = 20;

    // Jobs go to the EDIABAS library, or to api (which outlives this object).
    explicit EdiabasUtils(QObject *parent = nullptr);
    explicit EdiabasUtils(EdiabasApi &api, QObject *parent = nullptr);
    ~EdiabasUtils() override;

    // Appends the results of one set of the last job to reslist (nothing when the set cannot be
    // counted). The caller holds the API lock.
    void fillResults(QList<CJobResult> &reslist, int set);

    // True while an EDIABAS call sequence (of any caller, see EdiabasCallGuard) is in progress on
    // the calling thread. Event handlers that run while such a job waits cannot start another
    // sequence: every caller refuses to.
    static bool isJobActiveOnCurrentThread();

    // Why the last execApiJob ended without results for a reason of our own (refused because
    // another job is in progress on this thread, or still busy after apiBreak); empty when the
    // outcome is the library's, whose error code and text then tell the rest.
    QString lastErrorText() const { return m_lastErrorText; }
    // Whether execApiJob handles the calling thread's events while its job is busy (the default);
    // a caller whose thread must run nothing in between turns it off.
    void setHandlesEvents(bool handles) { m_handlesEvents = handles; }

signals:
    // Once at the end of every execApiJob, whatever the outcome.
    void apiFinished();

public slots:
    // Runs the job and stores its result sets 0..n in lst (other keys stay). Returns the API
    // state that ended the wait; 1 (APIREADY) means the results were read. A job still busy
    // after apiBreak and the further polls returns 3 (APIERROR), as does a job refused because
    // another one is in progress on this thread (see lastErrorText). The caller holds the API
    // lock across this call and its reads of apiErrorCode/apiErrorText.
    int execApiJob(QString ecu, QString jobName, QString params, ResultList &lst);
    // apiState, unchanged.
    int execApiState();

private:
    EdiabasApi &m_api;
    QString m_lastErrorText;
    bool m_handlesEvents = true;
};
