// The body of a POST to the MCP endpoint, answered as the server answers it: parsed, split into a
// batch, and every request handled with the server's own tool set (over a small description file)
// plus a tool that echoes its arguments, one that throws and one that answers from a later pass of
// the event loop, and a catalog with a prompt, a resource and a resource template; the same body
// read as a client's reply to a question of a tool. Every answer must come once and be a status the
// transport sends with a body it can send.

#include "fuzzsupport.h"

#include "catalog/prgutils.h"
#include "remote/mcpcatalog.h"
#include "remote/mcphttptransport.h"
#include "remote/mcpmessagebody.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcpscriptingtools.h"
#include "remote/mcptoolregistry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

McpToolRegistry *g_registry = nullptr;
McpRequestHandler *g_handler = nullptr;
McpCatalog *g_catalog = nullptr;

QJsonArray echoUri(const QString &uri)
{
    return QJsonArray{QJsonObject{{QStringLiteral("uri"), uri}, {QStringLiteral("text"), uri}}};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    // A tiny description file: header and empty directories are enough for the readers to run.
    fuzz::write(QStringLiteral("ecu/MSD80.prg"), QByteArray(256, '\0'));
    PRGUtils::instance()->setEcuPath(fuzz::ecuFolder());
    g_registry = new McpToolRegistry;
    registerScriptingTools(*g_registry, McpToolOptions());
    g_registry->registerTool(
        McpTool{QStringLiteral("echo"), QString(), QJsonObject(), McpToolSafety::Read,
            McpTool::answeringNow([](const QJsonObject &arguments) { return arguments; })});
    g_registry->registerTool(McpTool{QStringLiteral("throws"), QString(), QJsonObject(),
        McpToolSafety::Read, McpTool::answeringNow([](const QJsonObject &) -> QJsonObject {
            throw std::runtime_error("thrown");
        })});
    McpTool later{QStringLiteral("later"), QString(), QJsonObject(), McpToolSafety::Read, nullptr};
    later.handler
        = [](const QJsonObject &arguments, const McpToolCall &call, McpTool::Reply reply) {
              call.progress(1, 2);
              QTimer::singleShot(0, [arguments, reply] { reply(arguments); });
          };
    g_registry->registerTool(later);
    g_catalog = new McpCatalog;
    g_catalog->addPrompt(McpPrompt{QStringLiteral("p"), QString(),
        {McpPromptArgument{QStringLiteral("a"), QString(), true, {QStringLiteral("ab")}}},
        [](const QHash<QString, QString> &arguments) {
            return QJsonArray{arguments.value(QStringLiteral("a"))};
        }});
    g_catalog->addResource(
        McpResource{QStringLiteral("r://x"), QStringLiteral("x"), QString(), QString(), echoUri});
    McpResourceTemplate parts;
    parts.uriTemplate = QStringLiteral("r://{a}/x.{b}");
    parts.name = QStringLiteral("t");
    parts.reader = [](const QString &uri, const QHash<QString, QString> &) { return echoUri(uri); };
    g_catalog->addResourceTemplate(parts);
    g_handler = new McpRequestHandler(g_registry);
    g_handler->setCatalog(g_catalog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    if (const auto reply
        = McpMessageBody::clientReply(body, McpHttpTransport::MaxClientReplyBytes)) {
        fuzz::check(reply->value(QStringLiteral("id")).isString());
        fuzz::check(!g_handler->deliver(*reply)); // no tool waits
    }
    const bool handshake = McpMessageBody::isInitialize(body);
    // The server's road: a tool that answers later does so from the event loop.
    auto given = std::make_shared<std::optional<McpMessageBody::Answer>>();
    auto count = std::make_shared<int>(0);
    McpMessageBody::answerLater(*g_handler, body, [given, count](const McpMessageBody::Answer &a) {
        ++*count;
        *given = a;
    });
    // libFuzzer's own per-input time-out (10 s) ends a hang first; this only ends the loop if an
    // literal wait: answer never comes, and the suite's wait factor does not reach a fuzz run.
    const QDeadlineTimer deadline(30000);
    while (!*given && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    fuzz::check(given->has_value());
    QCoreApplication::processEvents(); // a second answer would come now
    fuzz::check(*count == 1);
    const McpMessageBody::Answer answer = **given;
    if (handshake)
        fuzz::check(answer.status != 400); // a JSON object, answered (or a notification)
    fuzz::check(answer.status == 200 || answer.status == 202 || answer.status == 400);
    fuzz::check((answer.status == 202) == answer.json.isEmpty());
    if (!answer.json.isEmpty())
        fuzz::check(!QJsonDocument::fromJson(answer.json).isNull());
    return 0;
}
