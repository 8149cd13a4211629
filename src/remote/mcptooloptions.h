#pragma once
// What the user allows MCP clients beyond reading: whether the script tool is offered at all, and
// whether the run-job and clear-fault tools may run jobs that can change the vehicle. Read once
// when the tools are registered (the server is rebuilt when its settings change). A plain value.

#include "scripting/commandsafety.h"

class ScriptingService;

struct McpToolOptions
{
    // mcp/allowScripts: offer morva_run_script. A script can do anything the program can.
    bool allowScripts = false;
    // mcp/allowAllJobs: run any job; otherwise only jobs that only read (jobSafety).
    bool allowAllJobs = false;
    // Which jobs only read: the built-in rules and services/readOnlyJobs.
    JobSafety jobSafety;
    // The scripting service the tools call (not owned; it outlives the registry); null: the
    // process-wide one.
    ScriptingService *service = nullptr;

    // The options as the settings store holds them now.
    static McpToolOptions fromSettings();
};
