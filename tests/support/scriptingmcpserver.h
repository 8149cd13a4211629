#pragma once
// An MCP server as the program starts it, serving the scripting tools (registerScriptingTools
// with options) on 127.0.0.1 at a free port behind token. Header only: the tests that include it
// link the remote library.

#include "remote/mcpscriptingtools.h"
#include "remote/mcpserver.h"

#include <memory>

namespace morvatest {

// The started server, or null when it could not start.
inline std::unique_ptr<McpServer> startScriptingMcpServer(
    const McpToolOptions &options, const QString &token)
{
    McpToolRegistry registry;
    registerScriptingTools(registry, options);
    McpServerConfig config;
    config.enabled = true;
    config.port = 0;
    config.bearerToken = token;
    auto server = std::make_unique<McpServer>(config, std::move(registry));
    if (!server->start())
        return nullptr;
    return server;
}

} // namespace morvatest
