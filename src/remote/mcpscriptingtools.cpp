#include "remote/mcpscriptingtools.h"

#include "remote/mcptoolregistry.h"

#include "scripting/commandbus.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

namespace {

// The annotation clients see: a job run talks to the vehicle, whatever job it is (the decision
// about the job is made per call); clearing is the one destructive tool.
McpToolSafety mcpToolSafety(const ScriptCommand &command)
{
    switch (command.safety) {
    case CommandClass::ReadsFiles:
        return McpToolSafety::Read;
    case CommandClass::ReadsEcu:
        return McpToolSafety::Vehicle;
    case CommandClass::ChangesVehicle:
        return command.runsJob ? McpToolSafety::Vehicle : McpToolSafety::Dangerous;
    case CommandClass::WritesScriptFiles:
    case CommandClass::ChangesSettings:
    case CommandClass::ChangesEdiabas:
    case CommandClass::RunsScript:
        break;
    }
    return McpToolSafety::Write;
}

} // namespace

void registerScriptingTools(McpToolRegistry &registry, const McpToolOptions &options)
{
    ScriptingService *service = options.service ? options.service : ScriptingService::instance();
    CommandGrants grants;
    grants.allowAllJobs = options.allowAllJobs;
    grants.allowScripts = options.allowScripts;
    grants.jobSafety = options.jobSafety;

    for (const ScriptCommand &command : ScriptCommandTable::commands()) {
        if (command.mcp.name.isEmpty())
            continue;
        // A script can do anything the program can, jobs that change the vehicle included: offered
        // only where the user allowed scripts, and marked destructive for the client.
        if (command.safety == CommandClass::RunsScript && !options.allowScripts)
            continue;
        const ScriptCommand *row = &command; // the table lives as long as the process
        // Every call goes through the bus, off the server's thread; the answer comes later.
        McpTool tool{command.mcp.name, command.mcp.description,
            ScriptCommandTable::mcpSchema(command.mcp), mcpToolSafety(command), nullptr};
        tool.returnsAtOnce = true;
        tool.handler = [row, grants, service](const QJsonObject &args, const McpToolCall &call,
                           const McpTool::Reply &reply) {
            // Progress and the answer are handed to the server from the bus's thread: the answer
            // is written out there, and only its bytes cross to the server's thread.
            CommandBus::Call busCall;
            busCall.command = row;
            busCall.face = &row->mcp;
            busCall.arguments = args;
            busCall.caller = CommandCaller::Mcp;
            busCall.grants = grants;
            busCall.cancellation = call.cancellation;
            busCall.progress = [call](double done, double total, const QString &message) {
                call.progress(done, total, message);
            };
            busCall.service = service;
            CommandBus::instance()->call(std::move(busCall), reply);
        };
        tool.destructive = command.safety == CommandClass::RunsScript;
        registry.registerTool(std::move(tool));
    }
}
