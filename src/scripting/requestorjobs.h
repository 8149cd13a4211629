#pragma once
// What the job commands of an outside requestor act on: the queue jobs it started and its one-shot
// runs, kept by the door that serves it (the WebSocket server's JobControl). The command table's
// rows of those commands reach it through the call's arguments (CommandArguments::requestorJobs),
// on the command bus's threads, after the bus read the arguments and decided the call; each answer
// is the row's envelope. Any thread.

#include "core/jobstartparams.h"
#include "scripting/commandprogress.h"

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

class RequestorJobs
{
public:
    // Who sent the command, as the door knows it.
    struct Requestor
    {
        // The connection's own id, 0 for one that has none (a phone the server connected to).
        quint64 id = 0;
        // The id the command says it comes from (a one-shot's "socketId"); 0 when it names none.
        quint64 claimedId = 0;
        // What the answer goes back under ("requestId"); may be empty.
        QString requestId;
        // When the command came, on the door's clock (a one-shot's deadline counts from it).
        qint64 receivedMs = 0;
    };

    virtual ~RequestorJobs() = default;

    // Starts a queue job for the requestor; ok, or START_FAILED with why.
    virtual QJsonObject startJob(const JobStartParams &params) = 0;
    // Stops a queue job the requestor started (named by its virtual name when it has one); ok, or
    // STOP_FAILED with why.
    virtual QJsonObject stopJob(const QString &ecu, const QString &job) = 0;
    // The queue jobs the requestors keep running: {"jobs": [...]}.
    virtual QJsonObject listJobs() = 0;
    // Runs a job once for who: when it is taken, accepted is told (before the runner has it, so
    // that the door says so before the result can come) and the answer is ok; the result reaches
    // the door later, by its own road. Refused, with the door's error code, when who is not the
    // connection it says it is, no runner is there, or too many of its one-shots wait.
    virtual QJsonObject runOnce(const Requestor &who, const QString &ecu, const QString &job,
        const QString &argument, const CommandProgress &accepted)
        = 0;
};
