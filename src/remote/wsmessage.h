#pragma once
// A command a WebSocket client sent: one text message holding one JSON object,
//
//   {"cmd": "startjob" | "stopjob" | "listjobs" | "ping" | "runjobonce", "requestId": "...",
//    "socketId": 3, "token": "...", and the members of the command}
//
// The command words and each command's members are those of the command's row in the command
// table (its WebSocket face). The parser finds the row and takes what says whom the answer is for
// ("requestId", "socketId", "token"); the members go to the command bus as they came, which reads
// them by the table's one rule, as at every door: a member missing or of the wrong type is refused
// there with INVALID_ARGS, and ECU and job names are checked there before the job is. "cmd" is
// compared without regard to case; a "requestId" or "token" of another JSON type reads as empty, a
// "socketId" that is not a number of at least 1 (below 2^64) as 0. Pure; any thread.

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

struct ScriptCommand;

class WsMessage
{
public:
    // The command of text, or none when text is not a JSON object or names no known command.
    static std::optional<WsMessage> parse(const QString &text);
    static std::optional<WsMessage> parse(const QByteArray &utf8);

    // The commands that start, stop or run jobs, which a phone the server connected to may send
    // only with the token.
    bool isJobCommand() const;

    // The command's row (the table's, living as long as the process) and its word, lower case.
    const ScriptCommand *command = nullptr;
    QString word;
    QString requestId;
    // The access token: in a client's first message it admits the client (WebSocketAccess); a
    // phone the server connected to sends it with each job command.
    QString token;
    quint64 socketId = 0;
    // Every member as sent but "cmd" and "token": what the bus reads and the record keeps.
    QJsonObject arguments;
};
