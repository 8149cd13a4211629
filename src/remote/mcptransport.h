#pragma once
// A way for MCP clients to reach the server's request handler. The server owns one while it runs.

#include <QString>

class McpTransport
{
public:
    virtual ~McpTransport() = default;
    // Opens the transport; true when it runs.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // The address a client uses.
    virtual QString url() const = 0;
};
