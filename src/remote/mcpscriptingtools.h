#pragma once
// The MCP server's tool set: thin tools over the scripting service, each reading its arguments,
// making one call and handing the service's envelope back unchanged, and the three tools the
// server answers itself (McpOwnTools). The JSON Schema builders of their arguments live here too.

#include "remote/mcptooloptions.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class McpToolRegistry;

namespace McpScriptingTools {
// The most sessions or samples one session query answers, whatever limit a client asks for.
inline constexpr int MaxSessionLimit = 10000;
}

// Fills registry with every tool, in the order of the tool table. morva_run_script only when the
// options allow scripts; morva_run_job and morva_clear_fault_codes refuse jobs that can change the
// vehicle unless the options allow every job.
void registerScriptingTools(McpToolRegistry &registry, const McpToolOptions &options = McpToolOptions::fromSettings());

namespace McpSchema {
// {"type": "object", "properties", "required" (only when non-empty), "additionalProperties": false}
QJsonObject objectSchema(const QJsonObject &properties, const QJsonArray &required = QJsonArray());
// {"type": "string", "description"}
QJsonObject stringProperty(const QString &description);
// {"type": "integer", "description"}
QJsonObject integerProperty(const QString &description);
// {"type": "boolean", "description"}
QJsonObject booleanProperty(const QString &description);
// {"type": "object", "description", "additionalProperties": true}
QJsonObject openObjectProperty(const QString &description);
} // namespace McpSchema
