#pragma once
// The answer to the body of one POST to the MCP endpoint, without HTTP: the body parsed as JSON,
// a single request handed to the McpRequestHandler, a batch split and answered element by
// element, and the status the transport sends with it. Pure apart from the tools it calls; runs on
// the thread that owns the server. answerLater waits for no tool: the elements of a batch are
// handed to the handler one after the other, each when the one before it has been answered.
//
//   McpMessageBody::answerLater(handler, request.body(), [](const McpMessageBody::Answer &a) {
//       // a.status: 200 with a.json, 202 with no body, 400 with a parse error
//   });

#include "core/commandcancellation.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <functional>
#include <optional>

class McpRequestHandler;

class McpMessageBody
{
public:
    struct Answer
    {
        int status = 202;
        QByteArray json; // compact; empty with 202
    };

    // A body parsed once for every look the server takes at it: whether it is a client's reply,
    // whether it opens a session, and its answer.
    struct Parsed
    {
        QJsonDocument document;
        QJsonParseError error{};
        qsizetype size = 0; // of the body, in bytes

        static Parsed of(const QByteArray &body);
        bool isJson() const
        {
            return error.error == QJsonParseError::NoError && !document.isNull();
        }
    };

    // The answer handed to done, once, on this thread, now or when the last tool it waits for
    // answered (McpRequestHandler::handleLater). 400 and the JSON-RPC parse error (id null) when
    // the body is not a JSON object or array, or is an empty array. A single request: 200 with
    // its reply, 202 for a notification. A batch: each element that is an object answered in
    // order (any other element answered -32600 with id null), 200 with the replies, 202 when
    // there are none (only notifications). A batch whose handler went, or whose cancellation was
    // cancelled, while it waited ends with the replies it has. notify gets the notifications a
    // single request's tool sends before it answers (a batch's are dropped); cancellation is
    // every call's of the body.
    static void answerLater(const McpRequestHandler &handler, const QByteArray &body,
        std::function<void(const Answer &)> done,
        std::function<bool(const QJsonObject &)> notify = nullptr,
        CommandCancellationPtr cancellation = nullptr);
    static void answerLater(const McpRequestHandler &handler, const Parsed &body,
        std::function<void(const Answer &)> done,
        std::function<bool(const QJsonObject &)> notify = nullptr,
        CommandCancellationPtr cancellation = nullptr);
    // Whether the body asks only what the server answers at once and at no cost, calling no tool
    // and reading nothing: "ping", "initialize", "tools/list", the other listings, the logging
    // level and notifications (a body that is not JSON-RPC is answered with its error at once
    // too). A batch is when every element is.
    static bool isCheap(const Parsed &body);
    // Whether the body is a single "initialize" request.
    static bool isInitialize(const QByteArray &body);
    static bool isInitialize(const Parsed &body);
    // The body as a client's reply to a request of the server (an object with "id" and "result"
    // or "error" and no "method"), or nothing. Bodies over maxBytes are not looked at.
    static std::optional<QJsonObject> clientReply(const QByteArray &body, qsizetype maxBytes);
    static std::optional<QJsonObject> clientReply(const Parsed &body, qsizetype maxBytes);
};
