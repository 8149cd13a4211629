#pragma once
// A variant of the synchronous job utility that takes its job from three member strings and
// reports through signals. Runs on, and blocks, the calling thread (no event processing). It
// keeps the result sets of its last job itself, so nothing it hands out needs freeing.

#include "execution/ediabasutils.h"

#include <QObject>
#include <QString>

class EdiabasUtils2 : public QObject
{
    Q_OBJECT

public:
    // Jobs go to the EDIABAS library, or to api (which outlives this object).
    explicit EdiabasUtils2(QObject *parent = nullptr);
    explicit EdiabasUtils2(EdiabasApi &api, QObject *parent = nullptr);
    ~EdiabasUtils2() override;

    // The result sets of the last execApiJob (empty before the first and after a failed job).
    const ResultList &results() const { return m_results; }
    // Why the last execApiJob failed for a reason of our own (see EdiabasUtils::lastErrorText).
    QString lastErrorText() const { return m_lastErrorText; }

    // The job run by execApiJob; a user of the class fills them before the call.
    QString ecu;
    QString jobName;
    QString params;

signals:
    void started();
    void ready();
    // lst points to this object's own result sets: valid until the next execApiJob or the
    // object's destruction; a receiver that keeps them copies them.
    void apiJobFinished(ResultList *lst);

public slots:
    // Emits started, blocks the calling thread for 2 s, emits ready.
    void longRunningFunc();
    // Runs the job under the API lock, stores its result sets 0..n, emits apiJobFinished and
    // returns the API state that ended the wait: 1 (APIREADY) when results were read, the
    // failing state otherwise (3, APIERROR, also when still busy after apiBreak or refused).
    int execApiJob();
    void fillResults(QList<CJobResult> &reslist, int set);
    int execApiState();

private:
    EdiabasApi &m_api;
    ResultList m_results;
    QString m_lastErrorText;
};
