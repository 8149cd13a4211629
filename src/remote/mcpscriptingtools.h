#pragma once
// The MCP server's tool set: one tool for each operation of the command table that has an MCP name
// (ScriptCommandTable reads the arguments, decides, runs and records; the row's envelope goes back
// unchanged). Nothing else is registered: a tool is declared once, as a row.

#include "remote/mcptooloptions.h"
#include "scripting/scriptcommandtable.h"

class McpToolRegistry;

namespace McpScriptingTools {
// The most sessions or samples one session query answers, whatever limit a client asks for.
inline constexpr int MaxSessionLimit = ScriptCommandTable::MaxSessionLimit;
} // namespace McpScriptingTools

// Fills registry with every tool. morva_run_script only when the options allow scripts; a call
// that may change the vehicle is refused unless the options allow every job (CommandSafety).
void registerScriptingTools(
    McpToolRegistry &registry, const McpToolOptions &options = McpToolOptions::fromSettings());
