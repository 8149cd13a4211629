#pragma once
// Finds out which engine ECU variant is connected: runs "INITIALISIERUNG" on a fixed list of ECU
// names and takes the first non-empty "VARIANTE". Lives on a detection thread of its own and
// reports through signals; it touches no widget.

#include "execution/ediabasjobcall.h"

#include <QObject>
#include <QString>
#include <QStringList>

class EdiabasApi;

class EcuDetectWorker : public QObject
{
    Q_OBJECT

public:
    // Queries go to the EDIABAS library, or to api (which outlives the worker).
    explicit EcuDetectWorker(QObject *parent = nullptr);
    explicit EcuDetectWorker(EdiabasApi &api, QObject *parent = nullptr);
    ~EcuDetectWorker() override;

    // The ECU names tried, in order.
    static QStringList ecuNames();

    // Runs one job as a call sequence of its own and stores its result sets 0..n in lst. Returns
    // the state that ended the wait; 1 means the results were read, 0 a job still busy after
    // apiBreak (the EDIABAS session has then been reset), 3 also when refused (EdiabasCallGuard).
    int execApiJob(QString ecu, const QString &job, QString argument, ResultList &lst);
    // Appends the results of one set of the last job.
    void fillResults(QList<CJobResult> &reslist, int set);

signals:
    void started();
    // One line for the user: "Querying: <ECU>" or the error text of a failed query.
    void progress(QString message);
    void ecuDetected(QString variant);
    void detectionFailed();
    // Emitted last, after ecuDetected or detectionFailed.
    void finished();

public slots:
    // One detection run; started by the detection thread's started signal. Stops early when
    // the thread's interruption is requested.
    void detect();

private:
    // One query within the sequence the caller holds.
    int query(const QString &ecu, const QString &job, const QString &argument, ResultList &lst);

    EdiabasApi &m_api;
};
