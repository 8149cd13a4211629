#pragma once
// The one safety decision for every operation reachable from outside the window: given what an
// operation does (its class, and for a job run the job's name) and who asks with which grants,
// whether it runs, asks the user (for the session or every time) or is refused. The MCP tools,
// the AI tool executor, the WebSocket commands and the calls of scripts all ask here, through the
// command bus; none decides for itself. What changes the configuration or may change the vehicle
// is decided the same for every door that cannot ask the user: a script an outside caller ran is
// such a door, so that running a script is no way around what its caller may not do.
//
// A plain function of plain values; any thread.

#include "execution/jobsafety.h"

#include <QString>

// What an operation does, from the least to the most far-reaching.
enum class CommandClass {
    ReadsFiles, // description files, day files, custom jobs, the API state
    ReadsEcu, // talks to the vehicle, only reading (fault memory, a job that only reads)
    WritesScriptFiles, // a script's own output, a file of the scripts folder
    ChangesSettings, // the program's own settings files (custom jobs, service settings)
    ChangesEdiabas, // the EDIABAS configuration (EcuPath and the like): what every later job runs
    ChangesVehicle, // a job that may change the vehicle, clearing the fault memory
    RunsScript, // a script: anything the program can do
};

// Who asks. Console is the user at the window (the script console); a RemoteScript is a script an
// outside caller had run: it is decided as an MCP client is (it cannot ask the user either), except
// that it writes its own files and runs the scripts it made (each call of those decided again).
enum class CommandCaller { Console, Mcp, Ai, WebSocket, RemoteScript };

// What the user allowed this caller beyond reading.
struct CommandGrants
{
    // MCP mcp/allowAllJobs, the WebSocket server's setting: jobs that may change the vehicle run.
    bool allowAllJobs = false;
    // MCP mcp/allowScripts: scripts run.
    bool allowScripts = false;
    // The AI session's Yes to reading the ECU ("Allow ECU exec" ticked).
    bool ecuForSession = false;
    // The AI session's Yes to changing the program's settings ("Allow config write" ticked).
    bool settingsForSession = false;
    // Which jobs only read.
    JobSafety jobSafety;
};

enum class CommandVerdict {
    Run,
    AskForSession, // a Yes also allows the class's later calls of the session
    AskEveryTime, // a Yes allows this call only
    Refuse,
};

struct CommandDecision
{
    CommandVerdict verdict = CommandVerdict::Refuse;
    // The class the call was decided by: a job run is ReadsEcu or ChangesVehicle by its job name.
    CommandClass effectiveClass = CommandClass::ReadsFiles;
    // Why it asks or is refused, one or two sentences for the user or the client; empty for Run.
    QString reason;
};

namespace CommandSafety {
// The class a call has: declared, except that a job run (runsJob) is ReadsEcu when the job only
// reads and ChangesVehicle otherwise.
CommandClass effectiveClass(
    CommandClass declared, bool runsJob, const QString &jobName, const JobSafety &jobSafety);

// The decision for one call. jobName is the EDIABAS job a job run would start (empty for other
// operations). Callers that cannot ask (MCP, WebSocket) never get an Ask verdict: what would ask
// is refused for them.
CommandDecision decide(CommandClass declared, bool runsJob, const QString &jobName,
    CommandCaller caller, const CommandGrants &grants);

// The grants the settings give caller now: for MCP mcp/allowAllJobs and mcp/allowScripts, for a
// remote script mcp/allowAllJobs, for the WebSocket server services/websocket/allowAllJobs, for the
// others none (the AI session's answers are its own); and for every caller the jobs that only
// read, with services/readOnlyJobs.
CommandGrants grantsFromSettings(CommandCaller caller);

// "console", "mcp", "ai", "websocket", "script": the caller's name in the record of outside actions.
QString callerName(CommandCaller caller);
} // namespace CommandSafety
