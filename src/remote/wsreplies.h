#pragma once
// Every text the WebSocket server sends, built as compact JSON with the keys in the order the JSON
// writer sorts them: the greeting, the clock tick, the job push, the replies to commands and the
// one-shot result. Job texts (8-bit UTF-8 fields) are decoded as UTF-8. Pure; any thread.

#include "core/cjob.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

class TranslationMgr;

class WsReplies
{
public:
    // The error codes and messages of refused commands.
    static constexpr char UnknownCommand[] = "UNKNOWN_COMMAND";
    static constexpr char UnknownCommandMessage[] = "Unrecognized or invalid message";
    static constexpr char StartFailed[] = "START_FAILED";
    static constexpr char StopFailed[] = "STOP_FAILED";
    static constexpr char InvalidSocketId[] = "INVALID_SOCKET_ID";
    static constexpr char InvalidSocketIdMessage[] = "Socket ID mismatch or not assigned";
    static constexpr char RunnerNotReady[] = "RUNNER_NOT_READY";
    static constexpr char RunnerNotReadyMessage[] = "Runner thread not available";
    // A job command without the access token from a phone the server connected to (a client that
    // connected itself proved the token at its handshake).
    static constexpr char Unauthorized[] = "UNAUTHORIZED";
    static constexpr char UnauthorizedMessage[]
        = "This command needs the access token (\"token\" in the command)";
    // A job that may change the vehicle while only read-only jobs may be started remotely.
    static constexpr char JobNotAllowed[] = "JOB_NOT_ALLOWED";
    static constexpr char JobNotAllowedMessage[]
        = "Only jobs that only read may be started remotely (setting "
          "services/websocket/allowAllJobs)";
    // Too many one-shot jobs of this connection are waiting for their result.
    static constexpr char TooManyPending[] = "TOO_MANY_PENDING";
    static constexpr char TooManyPendingMessage[]
        = "Too many one-shot jobs of this connection are still pending";
    // Too many one-shot jobs of all connections are waiting for the runner.
    static constexpr char RunnerBusy[] = "RUNNER_BUSY";
    static constexpr char RunnerBusyMessage[] = "Too many one-shot jobs are waiting for the runner";
    // A runjobonce whose ECU name could name a file elsewhere or is not a plain name; the message
    // says why.
    static constexpr char InvalidArgs[] = "INVALID_ARGS";
    // A one-shot job whose result did not come in time; a later result is not sent.
    static constexpr char OneShotTimeout[] = "ONESHOT_TIMEOUT";
    static constexpr char OneShotTimeoutMessage[] = "The one-shot job did not finish in time";

    // Compact JSON text of object.
    static QString toText(const QJsonObject &object);

    // {"connected": true, "socketId": id}
    static QJsonObject greeting(quint64 socketId);
    // {"time": "yyyy-MM-ddTHH:mm:ss"}
    static QJsonObject time(const QDateTime &now);
    // The push of a finished job (its display names as they are) and its result code; a played
    // job's push carries "played": true (a page marks its values as played).
    static QJsonObject jobPush(const CJob &job, int resultCode, bool played = false);
    // The text of jobPush, written straight from the job without a JSON object in between: the
    // same characters, built once for every client. With translator, each result's display name
    // is its translation (as TranslationMgr::translateJob gives it), the job itself unchanged.
    static QString jobPushText(const CJob &job, int resultCode,
        const TranslationMgr *translator = nullptr, bool played = false);

    // {"ack": name, "requestId"?: ..., plus extra's keys}
    static QJsonObject ack(
        const QString &name, const QString &requestId, const QJsonObject &extra = {});
    // {"ack": name, "prg": prg, "job": job, "requestId"?: ...}
    static QJsonObject jobAck(
        const QString &name, const QString &prg, const QString &job, const QString &requestId);
    // {"error": true, "code": code, "message": message, "requestId"?: ...}
    static QJsonObject error(
        const QString &code, const QString &message, const QString &requestId = QString());
    // {"pong": true, "requestId"?: ...}
    static QJsonObject pong(const QString &requestId);
    // {"ack": "listJobs", "jobs": [...], "count": n, "requestId"?: ...}
    static QJsonObject jobList(const QList<CJob> &jobs, const QString &requestId);
    static QJsonObject jobListOf(const QJsonArray &entries, const QString &requestId);
    // The entries of the job list, one object a job.
    static QJsonArray jobEntries(const QList<CJob> &jobs);
    // The reply to command (its word) from the envelope its row answered through the command bus,
    // with the command's arguments as sent: the acknowledgement, the job list or the pong, or the
    // error with its code (a refusal of the one decision as JOB_NOT_ALLOWED).
    static QJsonObject answer(const QString &command, const QJsonObject &envelope,
        const QJsonObject &arguments, const QString &requestId);
    // {"ack": "runJobOnceResult", ...}: the job as the runner finished it and its result code.
    static QJsonObject oneShotResult(const CJob &job, int result, const QString &requestId);
};
