// The body of a POST to the MCP endpoint, answered as the server answers it: parsed, split into a
// batch, and every request handled with the server's own tool set (over a small description file)
// plus a tool that echoes its arguments and one that throws. Every answer must be a status the
// transport sends with a body it can send.

#include "fuzzsupport.h"

#include "catalog/prgutils.h"
#include "remote/mcpmessagebody.h"
#include "remote/mcprequesthandler.h"
#include "remote/mcpscriptingtools.h"
#include "remote/mcptoolregistry.h"

#include <QJsonDocument>

#include <stdexcept>

namespace {

McpToolRegistry *g_registry = nullptr;
McpRequestHandler *g_handler = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    // A tiny description file: header and empty directories are enough for the readers to run.
    fuzz::write(QStringLiteral("ecu/MSD80.prg"), QByteArray(256, '\0'));
    PRGUtils::instance()->setEcuPath(fuzz::ecuFolder());
    g_registry = new McpToolRegistry;
    registerScriptingTools(*g_registry, McpToolOptions());
    g_registry->registerTool(McpTool{QStringLiteral("echo"), QString(), QJsonObject(),
        McpToolSafety::Read, [](const QJsonObject &arguments) { return arguments; }});
    g_registry->registerTool(
        McpTool{QStringLiteral("throws"), QString(), QJsonObject(), McpToolSafety::Read,
            [](const QJsonObject &) -> QJsonObject { throw std::runtime_error("thrown"); }});
    g_handler = new McpRequestHandler(g_registry);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const McpMessageBody::Answer answer
        = McpMessageBody::answer(*g_handler, fuzz::bytes(data, size));
    fuzz::check(answer.status == 200 || answer.status == 202 || answer.status == 400);
    fuzz::check((answer.status == 202) == answer.json.isEmpty());
    if (!answer.json.isEmpty())
        fuzz::check(!QJsonDocument::fromJson(answer.json).isNull());
    return 0;
}
