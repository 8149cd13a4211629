/*
 * Keeps the tools in a hash for quick lookup by exact name and puts them in order only when a list
 * is asked for.
 */
#include "remote/mcptoolregistry.h"

#include <QDebug>

#include <algorithm>

void McpToolRegistry::registerTool(McpTool tool)
{
    if (tool.name.isEmpty() || !tool.handler) {
        qWarning().noquote()
            << "[McpToolRegistry] refusing to register tool with empty name or null handler"
            << tool.name;
        return;
    }
    if (m_tools.contains(tool.name))
        qWarning().noquote() << "[McpToolRegistry] overwriting existing tool:" << tool.name;
    // The key is a copy of its own, so it does not depend on the tool handed over in the same
    // call.
    const QString name = tool.name;
    m_tools.insert(name, std::move(tool));
}

const McpTool *McpToolRegistry::find(const QString &name) const
{
    const auto it = m_tools.constFind(name);
    return it == m_tools.constEnd() ? nullptr : &it.value();
}

QList<McpTool> McpToolRegistry::list() const
{
    // values() comes in hash order, which is unspecified; the sort gives callers a stable order.
    QList<McpTool> tools = m_tools.values();
    std::sort(tools.begin(), tools.end(),
        [](const McpTool &a, const McpTool &b) { return a.name < b.name; });
    return tools;
}
