#pragma once
// The MCP server's tools, keyed by name. Filled once while the server is built and only read
// afterwards, on the thread that owns the server; it has no lock. Problems are written to the Qt
// warning channel.

#include "remote/mcptool.h"

#include <QHash>
#include <QList>
#include <QString>

class McpToolRegistry
{
public:
    // Stores the tool under its name, replacing (with a warning) one of the same name. A tool
    // without a name or without a handler is refused with a warning and nothing changes.
    void registerTool(McpTool tool);

    // The tool of exactly that name (letter case counts), or null. Valid until the next
    // registration.
    const McpTool *find(const QString &name) const;

    // Copies of every tool, ascending by name, code unit by code unit.
    QList<McpTool> list() const;

private:
    QHash<QString, McpTool> m_tools;
};
