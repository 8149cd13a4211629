#pragma once
// The commands WebSocket clients send, parsed from one text message holding one JSON object: a
// small family of plain types made by WsMessage::parse and deleted by whoever handled them.
//
//   {"cmd": "startjob" | "stopjob" | "listjobs" | "ping" | "runjobonce", "requestId": "...",
//    "prg": "...", "job": "...", "arg": "...", "virtual": "...", "requestorId": "...",
//    "socketId": 3, "token": "..."}
//
// The command words and each command's members are those of the command's row in the command
// table (its WebSocket face); "requestId", "token" and runjobonce's "socketId" say whom the
// answer is for. "cmd" is compared without regard to case; a key that is missing or of another
// JSON type reads as empty (a "socketId" that is not a number of at least 1 reads as 0). Pure; any
// thread.

#include <QString>
#include <QtGlobal>

#include <memory>

class WsMessage
{
public:
    enum Type { StartJob = 1, StopJob = 2, ListJobs = 3, Ping = 4, RunJobOnce = 5 };

    virtual ~WsMessage() = default;

    // The message of text, or null when text is not a JSON object, names no known command, or
    // lacks a member its row requires (prg and job for startjob, stopjob and runjobonce).
    static std::unique_ptr<WsMessage> parse(const QString &text);
    static std::unique_ptr<WsMessage> parse(const QByteArray &utf8);

    // The command word of a type as clients send it ("startjob"), the word the command table's
    // rows of the job commands carry; empty for an unknown type.
    static QString commandWord(int type);

    // The commands that start or stop jobs, which a phone the server connected to may send only
    // with the token.
    bool isJobCommand() const { return type == StartJob || type == StopJob || type == RunJobOnce; }

    int type = 0;
    QString requestId;
    // The access token: in a client's first message it admits the client (WebSocketAccess); a
    // phone the server connected to sends it with each job command.
    QString token;

protected:
    explicit WsMessage(int messageType)
        : type(messageType)
    {
    }
};

class WsStartJobMsg : public WsMessage
{
public:
    WsStartJobMsg()
        : WsMessage(StartJob)
    {
    }
    QString prg;
    QString job;
    QString arg;
    QString virtualName;
    QString requestorId;
};

class WsStopJobMsg : public WsMessage
{
public:
    WsStopJobMsg()
        : WsMessage(StopJob)
    {
    }
    QString prg;
    QString job;
};

class WsListJobsMsg : public WsMessage
{
public:
    WsListJobsMsg()
        : WsMessage(ListJobs)
    {
    }
};

class WsPingMsg : public WsMessage
{
public:
    WsPingMsg()
        : WsMessage(Ping)
    {
    }
};

class WsRunJobOnceMsg : public WsMessage
{
public:
    WsRunJobOnceMsg()
        : WsMessage(RunJobOnce)
    {
    }
    QString prg;
    QString job;
    QString arg;
    quint64 socketId = 0;
};
