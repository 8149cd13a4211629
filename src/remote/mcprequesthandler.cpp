/*
 * Answers the JSON-RPC requests of MCP clients and relays requests that a running tool puts to its
 * client. replyLater hands a tools/call for a known tool to that tool's handler, which may answer
 * later and from another thread; other requests go through reply and dispatch and are answered
 * before the call returns. Home carries work back to the server's thread, and its shared pointer
 * outlives the handler, so late work can find out that the handler has gone. The table of asked
 * requests is worked on there: ask fills it, and a client's reply, a cancellation or a timeout
 * each take an entry out, so the first of them answers the tool.
 */
#include "remote/mcprequesthandler.h"

#include "remote/mcpcatalog.h"
#include "remote/mcptoolregistry.h"
#include "scripting/scriptcommandtable.h"

#include "core/tsanannotations.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

const QString kInstructions = QStringLiteral("Morva is a BMW EDIABAS diagnostics application. "
                                             "Tools let you list and execute ECU jobs, read fault "
                                             "codes, query historical samples, and inspect the "
                                             "loaded EDIABAS implementation. Tools with safety "
                                             "annotations 'vehicle' or 'dangerous' communicate "
                                             "with or modify the vehicle \u2014 confirm with the "
                                             "user before invoking.");

QJsonObject textContent(const QString &text)
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

// The false "ok" is what makes toolCallReply set isError, so a tool that throws is reported to the
// client as a failed tool result and not as a JSON-RPC error.
QJsonObject exceptionEnvelope(const QString &message)
{
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), QStringLiteral("exception")},
                {QStringLiteral("message"), message}}},
    };
}

// The tools/call reply to a tool's answer: its text, whether it is an error, and the answer itself
// (the text is written once and spliced into the reply); a tool that answers content answers the
// result itself (an answer without a "content" array is an error). Throws std::length_error for an
// answer over maxBytes.
McpReply toolCallReply(
    const QJsonValue &id, const QJsonObject &result, qsizetype maxBytes, bool answersContent)
{
    QByteArray text = QJsonDocument(result).toJson(QJsonDocument::Compact);
    // The limit applies to one compact copy of the answer. A spliced reply carries the text twice,
    // so with a limit of 1000 an answer of 1000 bytes passes and leaves as more than 2000.
    if (text.size() > maxBytes) {
        throw std::length_error(QStringLiteral(
            "the tool's answer (%1 bytes) is larger than the %2 bytes a reply carries")
                                    .arg(text.size())
                                    .arg(maxBytes)
                                    .toStdString());
    }
    if (answersContent) {
        if (result.value(QStringLiteral("content")).isArray())
            return rpcResult(id, result);
        return rpcResult(id,
            QJsonObject{{QStringLiteral("isError"), true},
                {QStringLiteral("content"),
                    QJsonArray{textContent(QStringLiteral("The tool answered no content: %1")
                                               .arg(QString::fromUtf8(text)))}}});
    }
    // Only a boolean false marks an error. An answer without "ok", or with {"ok": "no"}, counts as
    // a success.
    const QJsonValue ok = result.value(QStringLiteral("ok"));
    const bool isError = !(ok.isBool() ? ok.toBool() : true);
    return McpReply::toolText(id, std::move(text), isError, result);
}

// What a tool that asked its client gets when there is no reply.
QJsonObject askError(const QString &message)
{
    // Has neither "jsonrpc" nor "id": it takes the same shape in which deliver passes on a
    // client's own error, so a tool reads both the same way.
    return QJsonObject{{QStringLiteral("error"),
        QJsonObject{{QStringLiteral("code"), McpRpcError::InternalError},
            {QStringLiteral("message"), message}}}};
}

} // namespace

QJsonObject rpcResult(const QJsonValue &id, const QJsonObject &result)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id}, {QStringLiteral("result"), result}};
}

QJsonObject rpcError(const QJsonValue &id, qint32 code, const QString &message)
{
    return QJsonObject{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
    };
}

QJsonObject rpcInvalidRequest(const QJsonValue &id)
{
    return rpcError(id, McpRpcError::InvalidRequest, QStringLiteral("Invalid Request"));
}

McpRequestHandler::McpRequestHandler(const McpToolRegistry *registry, qsizetype maxToolResultBytes)
    : m_registry(registry)
    , m_maxToolResultBytes(maxToolResultBytes)
{
}

McpRequestHandler::~McpRequestHandler()
{
    // From here on nothing more is posted home, and what was posted finds the handler gone.
    std::lock_guard<std::mutex> lock(m_home->mutex);
    m_home->gone.store(true, std::memory_order_release);
    // Home::now compares against this thread from here on, so a reply that arrives on it after the
    // handler went can still run directly without asking target() for a thread.
    m_home->goneOn = QThread::currentThread();
}

// Without an object of its own the work goes to the application object, and so to the thread that
// one lives in.
QObject *McpRequestHandler::Home::target() const
{
    return object ? object : QCoreApplication::instance();
}

void McpRequestHandler::Home::later(
    const std::shared_ptr<Home> &home, std::function<void()> work, bool evenWhenGone)
{
    // Held over both the check and the post, so the destructor cannot mark the handler gone
    // between the two. The posted call checks again when it runs, because the handler may have
    // been destroyed while the call was queued; the captured home keeps that flag readable.
    std::lock_guard<std::mutex> lock(home->mutex);
    if (home->gone.load(std::memory_order_acquire))
        return;
    home->posted.fetch_add(1, std::memory_order_release);
    morva::tsan::postCall(home->target(), [home, evenWhenGone, work = std::move(work)] {
        if (evenWhenGone || !home->gone.load(std::memory_order_acquire))
            work();
    });
}

void McpRequestHandler::Home::now(
    const std::shared_ptr<Home> &home, std::function<void()> work, bool evenWhenGone)
{
    // The mutex guards only the choice of thread and is released before the work runs. later locks
    // the same mutex, and the work may come back to Home itself, so holding it any longer would
    // deadlock.
    QThread *thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(home->mutex);
        thread = home->gone.load(std::memory_order_acquire) ? home->goneOn
                                                            : home->target()->thread();
    }
    if (QThread::currentThread() == thread) {
        if (evenWhenGone || !home->gone.load(std::memory_order_acquire))
            work();
        return;
    }
    // later posts nothing once the handler is gone, whatever evenWhenGone says. The flag covers
    // work that was posted before the end and work that is already on the right thread.
    later(home, std::move(work), evenWhenGone);
}

// Returns true when the envelope alone settles the request, with reply set to an error or, for a
// notification, to an empty object. The version is checked first, so a message without an id but
// with a wrong "jsonrpc" gets an error with id null and not silence. An id of true is refused with
// id null as well, while a wrong version with id 5 is refused with id 5.
bool McpRequestHandler::answeredByEnvelope(const QJsonObject &request, QJsonObject *reply) const
{
    const bool hasId = request.contains(QStringLiteral("id"));
    const QJsonValue id = request.value(QStringLiteral("id"));
    const bool idValid = !hasId || id.isString() || id.isDouble() || id.isNull();
    if (request.value(QStringLiteral("jsonrpc")) != QJsonValue(QStringLiteral("2.0")) || !idValid) {
        *reply = rpcInvalidRequest(hasId && idValid ? id : QJsonValue(QJsonValue::Null));
        return true;
    }
    // A request without an id is a notification, answered by nothing, whatever it asks for.
    if (!hasId) {
        *reply = QJsonObject();
        return true;
    }
    return false;
}

McpReply McpRequestHandler::reply(const QJsonObject &request) const
{
    QJsonObject early;
    if (answeredByEnvelope(request, &early))
        return early;
    // A method that is not a string becomes an empty name and ends as "Method not found"; params
    // that are not an object, such as an array, are read as empty.
    const QJsonValue methodValue = request.value(QStringLiteral("method"));
    const QString method = methodValue.isString() ? methodValue.toString() : QString();
    const QJsonValue paramsValue = request.value(QStringLiteral("params"));
    const QJsonObject params = paramsValue.isObject() ? paramsValue.toObject() : QJsonObject();
    const QJsonValue id = request.value(QStringLiteral("id"));

    // A failure below the tools (memory running out while a large answer is built) must not
    // take the server down with it: the client gets an error for this request only.
    try {
        return dispatch(method, id, params);
    } catch (const std::exception &error) {
        return rpcError(id, McpRpcError::InternalError,
            QStringLiteral("Internal error: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
        return rpcError(id, McpRpcError::InternalError, QStringLiteral("Internal error"));
    }
}

// Wraps replyLater for callers that want an object. A tool's answer arrives as finished bytes, so
// object() parses them again here; replyLater spares that.
void McpRequestHandler::handleLater(const QJsonObject &request, Reply reply, Notify notify,
    CommandCancellationPtr cancellation) const
{
    replyLater(
        request, [reply = std::move(reply)](const McpReply &answer) { reply(answer.object()); },
        std::move(notify), std::move(cancellation));
}

void McpRequestHandler::replyLater(const QJsonObject &request, WireReply reply, Notify notify,
    CommandCancellationPtr cancellation) const
{
    QJsonObject early;
    const McpTool *tool = nullptr;
    // The envelope comes first, so a tools/call without an id is answered as a notification and
    // its tool never runs.
    if (!answeredByEnvelope(request, &early)
        && request.value(QStringLiteral("method")) == QJsonValue(QStringLiteral("tools/call"))
        && m_registry) {
        const QJsonObject params = request.value(QStringLiteral("params")).toObject();
        tool = m_registry->find(params.value(QStringLiteral("name")).toString());
    }
    // Everything but a call of a known tool is answered before this returns. reply checks the
    // envelope again and comes to the same result, so early is not needed here.
    if (!tool) {
        reply(this->reply(request));
        return;
    }

    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue argumentsValue
        = request.value(QStringLiteral("params")).toObject().value(QStringLiteral("arguments"));
    const QJsonObject arguments
        = argumentsValue.isObject() ? argumentsValue.toObject() : QJsonObject();
    // Copied out now because wrap may run on another thread after the handler has gone, when
    // neither the member nor the tool may be read any more.
    const qsizetype maxBytes = m_maxToolResultBytes;
    const bool answersContent = tool->answersContent;
    // The tool's answer is wrapped as toolsCall wraps it; a handler that throws before it
    // answered is answered for, and only the first answer counts. A tool answering from another
    // thread has its answer written out there, and only the bytes cross to this thread: the
    // server's thread never serializes a large answer.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    // Set on this thread once the answer is handed on: nothing is told after it.
    auto answered = std::make_shared<bool>(false);
    // Drops the call's watch of its cancellation once it was answered.
    auto forget = std::make_shared<std::function<void()>>();
    // The caller's reply and notify hold objects of this thread (its connection, its queue): a
    // tool on another thread holds them only through these, which are emptied here once the
    // answer was handed on, so they are never destroyed elsewhere.
    auto handOn = std::make_shared<WireReply>(std::move(reply));
    auto tell = std::make_shared<Notify>(std::move(notify));
    // Holds home and no this, so a tool may keep it and call it after the handler was destroyed.
    const McpTool::Reply wrap = [id, maxBytes, answersContent, handOn, tell, replied, answered,
                                    forget, home = m_home](const QJsonObject &result) {
        // The exchange is atomic: of two threads answering at the same moment exactly one sees
        // false and goes on.
        if (replied->exchange(true))
            return;
        McpReply written;
        try {
            // An answer over the limit throws here. The call already counts as replied, so the
            // error has to be turned into a reply at this point, or the client would get none.
            written = McpReply::written(toolCallReply(id, result, maxBytes, answersContent));
        } catch (const std::exception &error) {
            written = rpcError(id, McpRpcError::InternalError,
                QStringLiteral("Internal error: %1").arg(QString::fromUtf8(error.what())));
        } catch (...) {
            written = rpcError(id, McpRpcError::InternalError, QStringLiteral("Internal error"));
        }
        // The caller's reply needs nothing of the handler: it is handed over also after the
        // handler went (a batch then ends with the replies it has).
        Home::now(
            home,
            [handOn, tell, answered, forget, written] {
                *answered = true;
                // The watch's function is moved out before it is called, so it runs once at most.
                if (*forget)
                    std::exchange(*forget, {})();
                *tell = nullptr;
                // Moved out before the call, so handOn is already empty while the reply runs, and
                // what the reply captured is destroyed at the end of this block.
                if (const WireReply reply = std::exchange(*handOn, {}))
                    reply(written);
            },
            true);
    };
    try {
        // The call the tool reports through, asks its client through and is cancelled through.
        {
            McpToolCall call;
            // Without a cancellation from the caller the call keeps the one it was made with.
            // onCancelled is called on it below, so it must not be null in either case.
            if (cancellation)
                call.cancellation = std::move(cancellation);
            // A missing step on the way gives an empty object, so a request without "_meta" ends
            // with an undefined token and needs no check.
            call.progressToken = request.value(QStringLiteral("params"))
                                     .toObject()
                                     .value(QStringLiteral("_meta"))
                                     .toObject()
                                     .value(QStringLiteral("progressToken"));
            call.logLevel = m_logLevel;
            // Lets the timer in ask see that the handler has gone without keeping anything alive.
            const std::weak_ptr<const void> life = m_lifetime;
            // Nothing is told once the call has been answered. A tool working on another thread
            // reports from there: its notifications cross to this thread in the order it sent
            // them, as its answer does after them.
            call.notify = [home = m_home, tell, answered](const QJsonObject &notification) {
                Home::now(home, [tell, answered, notification] {
                    if (*tell && !*answered)
                        (*tell)(notification);
                });
            };
            // The requests the call sent its client; a cancelled call's get their error at once
            // instead of when their time runs out.
            auto asked = std::make_shared<QStringList>();
            call.asker = [this, home = m_home, tell, answered, asked, life](const QString &method,
                             const QJsonObject &params, const McpToolCall::Answer &answer) {
                // Answered at once on the tool's own thread: the work below is dropped when the
                // handler is gone, and the tool would then wait for a reply that never comes.
                if (home->gone.load(std::memory_order_acquire)) {
                    answer(askError(QStringLiteral("the server has stopped")));
                    return;
                }
                // Uses this, which is sound only because evenWhenGone is left off: the work is
                // skipped once the handler has gone.
                Home::now(home, [this, tell, answered, asked, life, method, params, answer] {
                    // After the call was answered an empty Notify is passed, which makes ask
                    // refuse at once. An empty id means that the tool already has its error, so
                    // there is nothing to abandon later.
                    const QString id
                        = ask(method, params, answer, !*answered ? *tell : Notify(), life);
                    if (!id.isEmpty())
                        asked->append(id);
                });
            };
            // Weak, because the cancellation holds the watch: a shared pointer captured in it
            // would keep the cancellation alive through itself.
            const std::weak_ptr<CommandCancellation> token = call.cancellation;
            const int watch = call.cancellation->onCancelled([this, home = m_home, asked, token] {
                const CommandCancellationPtr cancelled = token.lock();
                const QString why = cancelled && !cancelled->reason().isEmpty()
                    ? cancelled->reason()
                    : QStringLiteral("the request was cancelled");
                // Posted even when the cancellation comes from the home thread, so the table is
                // not changed in the middle of the code that cancelled. The list is read there
                // too, where the asker fills it, and so needs no lock of its own.
                Home::later(home, [this, asked, why] { abandonAsks(*asked, why); });
            });
            // Stored before the tool's handler runs, since a tool may answer from inside it, and
            // the reply takes the function at that moment.
            if (watch != 0) {
                *forget = [token, watch] {
                    if (const CommandCancellationPtr alive = token.lock())
                        alive->forget(watch);
                };
            }
            tool->handler(arguments, call, wrap);
        }
    } catch (const std::exception &error) {
        // When the tool had answered before it threw, wrap drops this envelope and the first
        // answer stands.
        wrap(exceptionEnvelope(QString::fromUtf8(error.what())));
    } catch (...) {
        wrap(exceptionEnvelope(QStringLiteral("unknown exception")));
    }
}

// True only for a single tools/call whose tool is marked returnsAtOnce. A batch gives false
// whatever it holds, and so does an unknown tool, although replyLater answers that one
// immediately. The envelope is not checked here.
bool McpRequestHandler::answersWithoutWaiting(const McpMessageBody::Parsed &body) const
{
    if (!body.isJson() || !body.document.isObject())
        return false;
    const QJsonObject request = body.document.object();
    if (request.value(QLatin1String("method")) != QJsonValue(QStringLiteral("tools/call")))
        return false;
    const McpTool *tool = m_registry ? m_registry->find(request.value(QLatin1String("params"))
                                                            .toObject()
                                                            .value(QLatin1String("name"))
                                                            .toString())
                                     : nullptr;
    return tool && tool->returnsAtOnce;
}

McpReply McpRequestHandler::dispatch(
    const QString &method, const QJsonValue &id, const QJsonObject &params) const
{
    if (method == QLatin1String("initialize"))
        return rpcResult(id, handleInitialize());
    if (method == QLatin1String("ping"))
        return rpcResult(id, QJsonObject());
    if (method == QLatin1String("tools/list")) {
        QJsonArray tools;
        if (m_registry) {
            for (const McpTool &tool : m_registry->list())
                tools.append(tool.toJson());
        }
        return rpcResult(id, QJsonObject{{QStringLiteral("tools"), tools}});
    }
    // A tools/call that reaches here names no tool: a tool's call is its handler's (replyLater).
    if (method == QLatin1String("tools/call"))
        return unknownTool(id, params);
    // An empty optional means that the method is not served, and it falls through to "Method not
    // found". An error about bad parameters is a value and is returned as it is.
    if (auto reply = dispatchCatalog(method, id, params))
        return *reply;
    return rpcError(
        id, McpRpcError::MethodNotFound, QStringLiteral("Method not found: %1").arg(method));
}

// Takes no parameters: the version a client proposes is not looked at, and each client gets the
// same ProtocolVersion.
QJsonObject McpRequestHandler::handleInitialize() const
{
    const QString version = QCoreApplication::applicationVersion();
    // Declared only for what is served: prompts and resources when the catalog holds some, and
    // completion when there is something to complete.
    const QJsonObject fixedList{{QStringLiteral("listChanged"), false}};
    QJsonObject capabilities{
        {QStringLiteral("tools"), fixedList}, {QStringLiteral("logging"), QJsonObject()}};
    if (m_catalog && m_catalog->hasPrompts())
        capabilities.insert(QStringLiteral("prompts"), fixedList);
    if (m_catalog && m_catalog->hasResources())
        capabilities.insert(QStringLiteral("resources"), fixedList);
    if (m_catalog && (m_catalog->hasPrompts() || m_catalog->hasTemplates()))
        capabilities.insert(QStringLiteral("completions"), QJsonObject());
    return QJsonObject{
        {QStringLiteral("protocolVersion"), QString::fromLatin1(ProtocolVersion)},
        {QStringLiteral("capabilities"), capabilities},
        {QStringLiteral("serverInfo"),
            QJsonObject{{QStringLiteral("name"), QStringLiteral("morva")},
                {QStringLiteral("version"), version.isEmpty() ? QStringLiteral("dev") : version}}},
        {QStringLiteral("instructions"), kInstructions},
    };
}

// Answers with a result marked isError and not with a JSON-RPC error, in the shape of a tool's own
// failure. A missing name, or one that is not a string, is reported as an empty name.
McpReply McpRequestHandler::unknownTool(const QJsonValue &id, const QJsonObject &params) const
{
    const QString name = params.value(QStringLiteral("name")).toString();
    const QJsonValue argumentsValue = params.value(QStringLiteral("arguments"));
    const QJsonObject arguments
        = argumentsValue.isObject() ? argumentsValue.toObject() : QJsonObject();
    // Recorded as any call is; what it passed is kept by name only, since no row declares it.
    ScriptCommandTable::recordCall(
        CommandCaller::Mcp, name, arguments, QStringLiteral("UNKNOWN_TOOL"), 0, QStringList());
    return rpcResult(id,
        QJsonObject{
            {QStringLiteral("isError"), true},
            {QStringLiteral("content"),
                QJsonArray{textContent(QStringLiteral("Unknown tool: %1").arg(name))}},
        });
}

// Sends a request to the client and returns its id, or an empty string when it could not be sent;
// answer has then been called already, before the return.
QString McpRequestHandler::ask(const QString &method, const QJsonObject &params,
    const McpToolCall::Answer &answer, const Notify &notify,
    const std::weak_ptr<const void> &life) const
{
    if (m_asked.size() >= MaxAsked) {
        answer(askError(QStringLiteral("too many requests to clients wait for their reply")));
        return QString();
    }
    // The count goes up even when sending fails below, so an id is not used a second time and a
    // late reply or timer cannot hit another request.
    const QString id = QStringLiteral("morva-%1").arg(++m_askedCount);
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method},
        {QStringLiteral("params"), params}};
    if (!notify || !notify(request)) {
        answer(askError(QStringLiteral("the client cannot be asked: its request takes no event "
                                       "stream")));
        return QString();
    }
    // Entered only after notify accepted the request, so a refusal leaves no entry behind to be
    // removed.
    m_asked.insert(id, answer);
    // The timer is not stopped when a reply comes first: take then finds no entry and gives an
    // empty function, and nothing happens. life is tested before m_asked because this may no
    // longer exist.
    QTimer::singleShot(m_askTimeoutMs, m_home->target(), [this, id, life] {
        if (life.expired())
            return;
        // Whole seconds are reported: a timeout of 1500 ms reads as 1 s.
        if (auto waiting = m_asked.take(id)) {
            waiting(askError(QStringLiteral("the client did not answer within %1 s")
                                 .arg(m_askTimeoutMs / 1000)));
        }
    });
    return id;
}

// Returns false when nothing waits for the id, as for a second reply or one that comes after the
// timeout. An id that is not a string becomes empty and matches no request, since the ids handed
// out start with "morva-".
bool McpRequestHandler::deliver(const QJsonObject &response) const
{
    const QString id = response.value(QStringLiteral("id")).toString();
    auto waiting = m_asked.take(id);
    if (!waiting)
        return false;
    // Only "result" or "error" is passed on, with "result" winning when both are objects. A result
    // that is not an object, such as true, counts as neither and becomes an error.
    QJsonObject answer;
    if (response.value(QStringLiteral("result")).isObject())
        answer.insert(QStringLiteral("result"), response.value(QStringLiteral("result")));
    else if (response.value(QStringLiteral("error")).isObject())
        answer.insert(QStringLiteral("error"), response.value(QStringLiteral("error")));
    else
        answer = askError(QStringLiteral("the client's reply holds neither a result nor an error"));
    // Posted and not called, so the tool goes on only after deliver has returned to its caller.
    Home::later(m_home, [waiting, answer] { waiting(answer); });
    return true;
}

// The list may still name requests that were answered in the meantime; take finds no entry for
// them and they are skipped, so no tool hears twice about one request.
void McpRequestHandler::abandonAsks(const QStringList &ids, const QString &why) const
{
    for (const QString &id : ids) {
        const auto answer = m_asked.take(id);
        if (!answer)
            continue;
        Home::later(m_home, [answer, why] { answer(askError(why)); });
    }
}

QStringList McpRequestHandler::subscriptions() const
{
    QStringList list(m_subscriptions.cbegin(), m_subscriptions.cend());
    // Sorted so that the result does not depend on the order in which the container keeps the
    // addresses.
    list.sort();
    return list;
}

std::optional<QJsonObject> McpRequestHandler::dispatchCatalog(
    const QString &method, const QJsonValue &id, const QJsonObject &params) const
{
    if (method == QLatin1String("logging/setLevel")) {
        const QStringList &levels = McpToolCall::levels();
        const QString level = params.value(QStringLiteral("level")).toString();
        // The comparison is exact, so a level in other letter case is refused, and the level in
        // force stays as it was.
        if (!levels.contains(level)) {
            return rpcError(id, McpRpcError::InvalidParams,
                QStringLiteral("Unknown logging level: %1 (one of %2)")
                    .arg(level, levels.join(QStringLiteral(", "))));
        }
        m_logLevel = level;
        return rpcResult(id, QJsonObject());
    }
    // The methods of a kind the catalog does not hold are not served (nor declared); the
    // listings answer empty lists.
    const bool prompts = m_catalog && m_catalog->hasPrompts();
    const bool resources = m_catalog && m_catalog->hasResources();
    if (method == QLatin1String("completion/complete")
        && (prompts || (resources && m_catalog->hasTemplates())))
        return complete(id, params);
    if (method == QLatin1String("prompts/list")) {
        return rpcResult(id,
            QJsonObject{
                {QStringLiteral("prompts"), m_catalog ? m_catalog->promptList() : QJsonArray()}});
    }
    if (method == QLatin1String("prompts/get") && prompts)
        return getPrompt(id, params);
    if (method == QLatin1String("resources/list")) {
        return rpcResult(id,
            QJsonObject{{QStringLiteral("resources"),
                m_catalog ? m_catalog->resourceList() : QJsonArray()}});
    }
    // The methods below need resources in the catalog, and past this point m_catalog is known to
    // be set.
    if (!resources)
        return std::nullopt;
    if (method == QLatin1String("resources/templates/list")) {
        return rpcResult(id,
            QJsonObject{{QStringLiteral("resourceTemplates"),
                m_catalog ? m_catalog->templateList() : QJsonArray()}});
    }
    if (method == QLatin1String("resources/read"))
        return readResource(id, params);
    if (method == QLatin1String("resources/subscribe"))
        return subscribe(id, params, true);
    if (method == QLatin1String("resources/unsubscribe"))
        return subscribe(id, params, false);
    return std::nullopt;
}

// Only arguments the prompt declares reach its getter; others are ignored. A value that is not a
// string counts as missing: 5 for a required argument is an error, while for an optional one it is
// left out. An empty string counts as given.
QJsonObject McpRequestHandler::getPrompt(const QJsonValue &id, const QJsonObject &params) const
{
    const QString name = params.value(QStringLiteral("name")).toString();
    const McpPrompt *prompt = m_catalog ? m_catalog->prompt(name) : nullptr;
    if (!prompt)
        return rpcError(
            id, McpRpcError::InvalidParams, QStringLiteral("Unknown prompt: %1").arg(name));
    const QJsonObject given = params.value(QStringLiteral("arguments")).toObject();
    QHash<QString, QString> arguments;
    for (const McpPromptArgument &argument : prompt->arguments) {
        const QJsonValue value = given.value(argument.name);
        if (value.isString())
            arguments.insert(argument.name, value.toString());
        else if (argument.required) {
            return rpcError(id, McpRpcError::InvalidParams,
                QStringLiteral("The prompt %1 needs the argument %2 (a string)")
                    .arg(name, argument.name));
        }
    }
    QJsonObject result{{QStringLiteral("messages"), prompt->getter(arguments)}};
    if (!prompt->description.isEmpty())
        result.insert(QStringLiteral("description"), prompt->description);
    return rpcResult(id, result);
}

// A resource with exactly this address wins over a template that would match it too. templateFor
// fills parts for the template's reader.
QJsonObject McpRequestHandler::readResource(const QJsonValue &id, const QJsonObject &params) const
{
    const QString uri = params.value(QStringLiteral("uri")).toString();
    if (const McpResource *resource = m_catalog ? m_catalog->resource(uri) : nullptr)
        return rpcResult(id, QJsonObject{{QStringLiteral("contents"), resource->reader(uri)}});
    QHash<QString, QString> parts;
    if (const McpResourceTemplate *found
        = m_catalog ? m_catalog->templateFor(uri, &parts) : nullptr) {
        return rpcResult(id, QJsonObject{{QStringLiteral("contents"), found->reader(uri, parts)}});
    }
    QJsonObject reply = rpcError(
        id, McpRpcError::ResourceNotFound, QStringLiteral("Resource not found: %1").arg(uri));
    // value() gives a copy, so the error object is taken out, extended with the address and put
    // back; changing the copy alone would leave the reply as it was.
    QJsonObject error = reply.value(QStringLiteral("error")).toObject();
    error.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("uri"), uri}});
    reply.insert(QStringLiteral("error"), error);
    return reply;
}

QJsonObject McpRequestHandler::subscribe(
    const QJsonValue &id, const QJsonObject &params, bool on) const
{
    // The catalog's contents do not announce changes, so a subscription never brings an update;
    // it is kept so that a client's subscribe and unsubscribe agree.
    const QString uri = params.value(QStringLiteral("uri")).toString();
    QHash<QString, QString> parts;
    const bool known
        = m_catalog && (m_catalog->resource(uri) || m_catalog->templateFor(uri, &parts));
    if (!known) {
        return rpcError(
            id, McpRpcError::ResourceNotFound, QStringLiteral("Resource not found: %1").arg(uri));
    }
    // Subscriptions are not counted: two subscribes and one unsubscribe leave none. Removing a
    // known address that was never subscribed succeeds as well.
    if (on)
        m_subscriptions.insert(uri);
    else
        m_subscriptions.remove(uri);
    return rpcResult(id, QJsonObject());
}

// Offers the suggestions that start with what was typed. An unknown prompt, template or reference
// type is an error, whereas an argument name that is not known gives an empty list.
QJsonObject McpRequestHandler::complete(const QJsonValue &id, const QJsonObject &params) const
{
    const QJsonObject ref = params.value(QStringLiteral("ref")).toObject();
    const QJsonObject argument = params.value(QStringLiteral("argument")).toObject();
    const QString type = ref.value(QStringLiteral("type")).toString();
    const QString argumentName = argument.value(QStringLiteral("name")).toString();
    const QString typed = argument.value(QStringLiteral("value")).toString();

    QStringList offered;
    if (type == QLatin1String("ref/prompt")) {
        const QString name = ref.value(QStringLiteral("name")).toString();
        const McpPrompt *prompt = m_catalog ? m_catalog->prompt(name) : nullptr;
        if (!prompt) {
            return rpcError(
                id, McpRpcError::InvalidParams, QStringLiteral("Unknown prompt: %1").arg(name));
        }
        for (const McpPromptArgument &item : prompt->arguments) {
            if (item.name == argumentName)
                offered = item.suggestions;
        }
    } else if (type == QLatin1String("ref/resource")) {
        const QString uriTemplate = ref.value(QStringLiteral("uri")).toString();
        const McpResourceTemplate *found
            = m_catalog ? m_catalog->resourceTemplate(uriTemplate) : nullptr;
        if (!found) {
            return rpcError(id, McpRpcError::InvalidParams,
                QStringLiteral("Unknown resource template: %1").arg(uriTemplate));
        }
        offered = found->suggestions.value(argumentName);
    } else {
        return rpcError(id, McpRpcError::InvalidParams,
            QStringLiteral("Unknown reference type: %1 (ref/prompt or ref/resource)").arg(type));
    }

    // At most 100 values a reply; the rest is counted.
    constexpr int MaxValues = 100;
    QJsonArray values;
    int total = 0;
    for (const QString &value : std::as_const(offered)) {
        // Letter case is ignored, and an empty value matches everything, so a client that has
        // typed nothing yet gets the list from its start.
        if (!value.startsWith(typed, Qt::CaseInsensitive))
            continue;
        // Counts each match but keeps the first 100: 130 matches give 100 values, a total of 130
        // and hasMore true, while exactly 100 give hasMore false.
        if (total++ < MaxValues)
            values.append(value);
    }
    return rpcResult(id,
        QJsonObject{{QStringLiteral("completion"),
            QJsonObject{{QStringLiteral("values"), values}, {QStringLiteral("total"), total},
                {QStringLiteral("hasMore"), total > MaxValues}}}});
}
