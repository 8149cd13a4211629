#include "remote/mcptooloptions.h"

McpToolOptions McpToolOptions::fromSettings()
{
    const CommandGrants grants = CommandSafety::grantsFromSettings(CommandCaller::Mcp);
    McpToolOptions options;
    options.allowScripts = grants.allowScripts;
    options.allowAllJobs = grants.allowAllJobs;
    options.jobSafety = grants.jobSafety;
    return options;
}
