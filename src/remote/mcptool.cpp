#include "remote/mcptool.h"

QString McpTool::safetyText(McpToolSafety safety)
{
    switch (safety) {
    case McpToolSafety::Read:
        return QStringLiteral("read");
    case McpToolSafety::Write:
        return QStringLiteral("write");
    case McpToolSafety::Vehicle:
        return QStringLiteral("vehicle");
    case McpToolSafety::Dangerous:
        return QStringLiteral("dangerous");
    }
    return QStringLiteral("unknown");
}

QJsonObject McpTool::toJson() const
{
    const QJsonObject annotations{
        {QStringLiteral("morva"), QJsonObject{{QStringLiteral("safety"), safetyText(safety)}}},
        {QStringLiteral("readOnlyHint"), safety == McpToolSafety::Read},
        {QStringLiteral("destructiveHint"), safety == McpToolSafety::Dangerous || destructive},
    };
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"), inputSchema},
        {QStringLiteral("annotations"), annotations},
    };
}
