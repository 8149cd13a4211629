#pragma once
// Turns one JSON-RPC 2.0 request object of the Model Context Protocol into its reply: the
// handshake ("initialize"), "ping", the tool listing and tool calls against the server's
// McpToolRegistry, the prompts, resources and resource templates of its McpCatalog (listing,
// prompts/get, resources/read, subscriptions), completion of prompt arguments and template parts,
// and the client's logging level. It knows nothing of HTTP (the transport parses bodies, splits
// batches and picks the status); the logging level and the subscriptions are its only state.
// Runs on the thread of its home (setHome: the MCP server). Every request is answered through
// handleLater, where a tool's handler answers when it can (McpTool::Handler) and is not waited
// for, so calls of many clients may be under way at once.
//
//   McpRequestHandler handler(&registry);
//   handler.handleLater(request, [](const QJsonObject &reply) { ... }); // empty: a notification

#include "remote/mcpmessagebody.h"
#include "remote/mcpreply.h"
#include "remote/mcptool.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class McpCatalog;
class QObject;
class QThread;
class McpToolRegistry;

// JSON-RPC error codes the server answers with.
namespace McpRpcError {
inline constexpr int ParseError = -32700;
inline constexpr int InvalidRequest = -32600;
inline constexpr int MethodNotFound = -32601;
inline constexpr int InvalidParams = -32602;
inline constexpr int InternalError = -32603;
inline constexpr int ResourceNotFound = -32002;
// Too many requests under way; the client may try again later.
inline constexpr int ServerBusy = -32000;
} // namespace McpRpcError

// {"jsonrpc": "2.0", "id": id, "result": result}
QJsonObject rpcResult(const QJsonValue &id, const QJsonObject &result);
// {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}
QJsonObject rpcError(const QJsonValue &id, qint32 code, const QString &message);
// The -32600 "Invalid Request" reply (id null) to an element of a batch that is no object.
QJsonObject rpcInvalidRequest(const QJsonValue &id = QJsonValue::Null);

class McpRequestHandler
{
public:
    // The protocol revision the server speaks, whatever a client proposes.
    static constexpr char ProtocolVersion[] = "2025-06-18";
    // The largest tool result (as compact JSON) a reply carries; a larger one is answered with an
    // internal error instead of a reply no client would want to buffer.
    static constexpr qsizetype DefaultMaxToolResultBytes = 32 * 1024 * 1024;

    // registry is not owned and must outlive the handler.
    explicit McpRequestHandler(
        const McpToolRegistry *registry, qsizetype maxToolResultBytes = DefaultMaxToolResultBytes);
    ~McpRequestHandler();
    McpRequestHandler(const McpRequestHandler &) = delete;
    McpRequestHandler &operator=(const McpRequestHandler &) = delete;

    using Reply = std::function<void(const QJsonObject &reply)>;
    // Sends a message to the client of the request before its answer; false when it cannot.
    using Notify = std::function<bool(const QJsonObject &message)>;
    // The reply to request handed to reply, exactly once and on this thread: at once, or, for a
    // call of a tool that answers later, when its answer comes; an empty object for a
    // notification (it has no "id" member). A request that is not JSON-RPC 2.0 ("jsonrpc"
    // missing or not "2.0", an id that is an object, an array or a boolean) is answered -32600
    // "Invalid Request", notification or not, with its id when that is a valid one and null
    // otherwise. A tool that reports while it works hands its notifications, and the requests it
    // sends its client, to notify (when there is one) before it answers, in the order it sent
    // them, also from another thread. cancellation (none: one of its own) is the call's: its
    // tool stops when it is cancelled, and the requests the call sent its client are answered
    // with an error saying why. Never throws: whatever goes wrong while answering becomes a
    // JSON-RPC error.
    void handleLater(const QJsonObject &request, Reply reply, Notify notify = nullptr,
        CommandCancellationPtr cancellation = nullptr) const;
    // The same as handleLater, the answer handed over as an McpReply (a tool's answer written as
    // JSON once; McpReply::toJson splices it).
    using WireReply = std::function<void(const McpReply &reply)>;
    void replyLater(const QJsonObject &request, WireReply reply, Notify notify = nullptr,
        CommandCancellationPtr cancellation = nullptr) const;

    // Whether body is a single call of a tool that answers later (its handler returns at once and
    // never waits inside its call), or asks for nothing a tool does.
    bool answersWithoutWaiting(const McpMessageBody::Parsed &body) const;

    // Expires when the handler goes: a batch that waited for a later answer checks it before it
    // hands the handler its next request.
    std::weak_ptr<const void> lifetime() const { return m_lifetime; }

    QJsonObject handleInitialize() const;

    // The client's reply ({"jsonrpc", "id", "result" or "error"}) to a request a tool sent it;
    // the tool gets it from a later pass of the event loop. False when no tool waits for that id.
    bool deliver(const QJsonObject &response) const;
    // How long a tool waits for its client's reply before it gets an error instead.
    void setAskTimeoutMs(int ms) { m_askTimeoutMs = ms; }
    static constexpr int DefaultAskTimeoutMs = 120 * 1000;
    // At most this many requests to clients wait for their reply; a tool asking beyond gets an
    // error at once.
    static constexpr int MaxAsked = 16;

    // The object whose thread the handler's requests are answered on (not owned; null: the
    // application's): a tool answering or reporting from another thread is handed back there.
    // Before the first request.
    void setHome(QObject *home) { m_home->object = home; }
    // How many answers and reports of tools on other threads have been handed home so far.
    quint64 handedHome() const { return m_home->posted.load(std::memory_order_acquire); }

    // The prompts and resources it offers from now on (not owned; null: none).
    void setCatalog(const McpCatalog *catalog) { m_catalog = catalog; }
    // The level a client asked for with logging/setLevel ("info" until one does).
    QString logLevel() const { return m_logLevel; }
    // The URIs clients subscribed to, ascending.
    QStringList subscriptions() const;

private:
    // The reply of a request no tool answers later; empty for a notification.
    McpReply reply(const QJsonObject &request) const;
    McpReply dispatch(const QString &method, const QJsonValue &id, const QJsonObject &params) const;
    // The tools/call reply to params {"name", "arguments"} of a name no tool has: isError with
    // "Unknown tool: <name>", recorded.
    McpReply unknownTool(const QJsonValue &id, const QJsonObject &params) const;
    // The reply decided before any method is looked at (an invalid request, a notification).
    bool answeredByEnvelope(const QJsonObject &request, QJsonObject *reply) const;
    // The catalog's methods, the logging level and completion; null when method is none of them.
    std::optional<QJsonObject> dispatchCatalog(
        const QString &method, const QJsonValue &id, const QJsonObject &params) const;
    QJsonObject getPrompt(const QJsonValue &id, const QJsonObject &params) const;
    QJsonObject readResource(const QJsonValue &id, const QJsonObject &params) const;
    QJsonObject subscribe(const QJsonValue &id, const QJsonObject &params, bool on) const;
    QJsonObject complete(const QJsonValue &id, const QJsonObject &params) const;
    // The id of the request sent, empty when none was (the tool got its error already).
    QString ask(const QString &method, const QJsonObject &params, const McpToolCall::Answer &answer,
        const Notify &notify, const std::weak_ptr<const void> &life) const;
    // The requests to clients of ids still waiting get an error saying why; each tool gets it
    // from a later pass of the event loop.
    void abandonAsks(const QStringList &ids, const QString &why) const;
    // Where work of other threads is handed to the handler's thread; shared with what a tool holds
    // (its reports may come after the handler went).
    struct Home
    {
        std::mutex mutex;
        QObject *object = nullptr;
        std::atomic<bool> gone{false};
        QThread *goneOn = nullptr; // the thread the handler went on
        // Work posted from other threads so far: the server's thread looks for it changing
        // before it sleeps (McpServer).
        std::atomic<quint64> posted{0};

        QObject *target() const;
        // Runs work from a later pass of the home thread's loop, unless the handler went
        // meanwhile (evenWhenGone: work that needs nothing of the handler runs all the same
        // where it can still get to); work posted from one thread runs in the order it was
        // posted.
        static void later(const std::shared_ptr<Home> &home, std::function<void()> work,
            bool evenWhenGone = false);
        // Runs work now on the home thread, else as later does.
        static void now(const std::shared_ptr<Home> &home, std::function<void()> work,
            bool evenWhenGone = false);
    };

    const McpToolRegistry *m_registry;
    const McpCatalog *m_catalog = nullptr;
    std::shared_ptr<Home> m_home = std::make_shared<Home>();
    // What clients set; requests are answered on one thread.
    mutable QString m_logLevel = QStringLiteral("info");
    mutable QSet<QString> m_subscriptions;
    // The tools' requests to clients that wait for their reply, by id.
    mutable QHash<QString, std::function<void(const QJsonObject &)>> m_asked;
    mutable quint64 m_askedCount = 0;
    int m_askTimeoutMs = DefaultAskTimeoutMs;
    qsizetype m_maxToolResultBytes;
    std::shared_ptr<const void> m_lifetime = std::make_shared<int>(0);
};
