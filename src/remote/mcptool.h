#pragma once
// One MCP tool: the name clients call it by, a description for the model, the JSON Schema of its
// arguments, what it does to the vehicle and the system, and the one handler that answers a call.
// A plain value, copied into and out of McpToolRegistry. The handler is called on the thread that
// owns the MCP server and answers through its reply, now or later, once, from whichever thread did
// the work: the program's tools hand their work to the command bus and answer when it does, so
// nothing of theirs runs there.

#include "core/commandcancellation.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>

// What a tool does to the vehicle and the system. Clients see it as the annotation text and as
// the two standard hints: Read is read-only, Dangerous is destructive, Write and Vehicle are
// neither and differ only in the text.
enum class McpToolSafety : qint32 {
    Read = 0,
    Write = 1,
    Vehicle = 2,
    Dangerous = 3,
};

// What a tool may tell its caller while it works, before it answers: progress (when the caller
// asked for it with a progress token) and log messages at or above the level the client set. Each
// is a notification that reaches a client whose request takes an event stream; otherwise nothing
// is sent. Copied freely; sends nothing once the call was answered.
struct McpToolCall
{
    QJsonValue progressToken = QJsonValue::Undefined;
    QString logLevel = QStringLiteral("info"); // the least severe level sent
    std::function<void(const QJsonObject &notification)> notify = nullptr;
    // Cancelled when the client cancels the request (notifications/cancelled) or goes away; the
    // tool's work stops with it. Never null for a call the server makes.
    CommandCancellationPtr cancellation = std::make_shared<CommandCancellation>();

    // notifications/progress {"progressToken", "progress", "total", "message"}; nothing without a
    // progress token.
    void progress(double done, double total, const QString &message = QString()) const;
    // notifications/message {"level", "logger": "morva", "data"} when level is at least logLevel.
    void log(const QString &level, const QJsonValue &data) const;
    // The client's reply to a request: {"result": {...}} or {"error": {"code", "message"}}.
    using Answer = std::function<void(const QJsonObject &reply)>;
    std::function<void(const QString &method, const QJsonObject &params, const Answer &answer)>
        asker = nullptr;
    // Sends the client a request (sampling/createMessage, elicitation/create) on the stream of
    // the call and hands answer, once and from a later pass of the event loop, the client's reply,
    // or an error when the client cannot be asked (its request takes no event stream, the call
    // was answered) or does not answer in time.
    void ask(const QString &method, const QJsonObject &params, const Answer &answer) const;
    // The eight levels, least severe first.
    static const QStringList &levels();
};

struct McpTool
{
    using Reply = std::function<void(const QJsonObject &result)>;
    // Calls reply exactly once, now or later, on any thread (the server takes the answer back
    // to its own); may report through call while it works.
    using Handler
        = std::function<void(const QJsonObject &arguments, const McpToolCall &call, Reply reply)>;
    // A handler that answers at once with what answer gives (a fixed answer of a test, say).
    static Handler answeringNow(std::function<QJsonObject(const QJsonObject &arguments)> answer);

    QString name; // compared with case
    QString description;
    QJsonObject inputSchema;
    McpToolSafety safety = McpToolSafety::Read;
    Handler handler; // a tool without one is refused at registration
    // The handler returns at once and never waits inside its call (its work runs elsewhere): the
    // call starts without waiting for a pass of the server's event loop.
    bool returnsAtOnce = false;
    // destructiveHint also below Dangerous: a tool whose reach the server cannot bound (a script).
    bool destructive = false;
    // The handler answers the tools/call result itself ({"content": [...], "isError"}: text,
    // image, audio or resource items) instead of an envelope the server shows as JSON text.
    bool answersContent = false;

    // {"name", "description", "inputSchema", "annotations": {"morva": {"safety"}, "readOnlyHint",
    // "destructiveHint"}}: one element of the tools/list answer. The handler is not part of it.
    QJsonObject toJson() const;

    // "read", "write", "vehicle", "dangerous", or "unknown" for any other stored value.
    static QString safetyText(McpToolSafety safety);
};
