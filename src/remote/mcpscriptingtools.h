#pragma once
// The MCP server's tool set: one tool for each operation of the command table that has an MCP name
// (ScriptCommandTable reads the arguments, decides, runs and records; the service's envelope goes
// back unchanged), and the three tools the server answers itself (McpOwnTools). The JSON Schema
// builders of their arguments live here too.

#include "remote/mcptooloptions.h"
#include "scripting/scriptcommandtable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

class McpToolRegistry;

namespace McpScriptingTools {
// The most sessions or samples one session query answers, whatever limit a client asks for.
inline constexpr int MaxSessionLimit = ScriptCommandTable::MaxSessionLimit;
} // namespace McpScriptingTools

// Fills registry with every tool. morva_run_script only when the options allow scripts; a call
// that may change the vehicle is refused unless the options allow every job (CommandSafety).
void registerScriptingTools(
    McpToolRegistry &registry, const McpToolOptions &options = McpToolOptions::fromSettings());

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
