#include "scripting/commandsafety.h"

#include "core/appsettings.h"

namespace {

// The refusal for a caller that cannot ask the user, by what the call would have done.
QString commandRefusalText(CommandClass cls, CommandCaller caller, const QString &jobName)
{
    const QString who = caller == CommandCaller::Mcp ? QStringLiteral("MCP clients")
        : caller == CommandCaller::RemoteScript
        ? QStringLiteral("A script an outside caller ran, like the MCP client that runs it,")
        : QStringLiteral("WebSocket clients");
    switch (cls) {
    case CommandClass::ChangesVehicle:
        if (caller == CommandCaller::RemoteScript) {
            return QStringLiteral(
                "The job '%1' may change the vehicle; a script an outside caller ran may run only "
                "jobs that only read unless the user allows every job (setting mcp/allowAllJobs).")
                .arg(jobName);
        }
        if (caller == CommandCaller::Mcp) {
            return QStringLiteral(
                "The job '%1' may change the vehicle; MCP clients may run only jobs that only read "
                "unless the user allows every job (setting mcp/allowAllJobs).")
                .arg(jobName);
        }
        return QStringLiteral(
            "The job '%1' may change the vehicle; WebSocket clients may run only jobs that only "
            "read unless the user allows every job (setting services/websocket/allowAllJobs).")
            .arg(jobName);
    case CommandClass::RunsScript:
        return QStringLiteral(
            "%1 may run scripts only when the user allows it (setting mcp/allowScripts).")
            .arg(who);
    case CommandClass::ChangesEdiabas:
        return QStringLiteral("%1 may not change the EDIABAS configuration.").arg(who);
    case CommandClass::WritesScriptFiles:
    case CommandClass::ChangesSettings:
        return QStringLiteral("%1 may not change the program's settings.").arg(who);
    case CommandClass::ReadsFiles:
    case CommandClass::ReadsEcu:
        break;
    }
    return QString();
}

// Why an AI call asks every time, by class.
QString commandEveryTimeReason(CommandClass cls, const QString &jobName)
{
    if (cls == CommandClass::ChangesEdiabas) {
        return QStringLiteral("This changes the EDIABAS configuration for every user of it: which "
                              "interface is used and "
                              "which description files every later job runs.");
    }
    if (cls == CommandClass::RunsScript)
        return QStringLiteral("A script can do anything the program can.");
    if (jobName.compare(QLatin1String("FS_LOESCHEN"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("This erases the stored fault codes of the ECU.");
    return QStringLiteral("The job \"%1\" is not one that only reads: it may change the vehicle.")
        .arg(jobName);
}

} // namespace

namespace CommandSafety {

CommandClass effectiveClass(
    CommandClass declared, bool runsJob, const QString &jobName, const JobSafety &jobSafety)
{
    if (!runsJob)
        return declared;
    return jobSafety.isReadOnly(jobName) ? CommandClass::ReadsEcu : CommandClass::ChangesVehicle;
}

CommandDecision decide(CommandClass declared, bool runsJob, const QString &jobName,
    CommandCaller caller, const CommandGrants &grants)
{
    CommandDecision decision;
    decision.effectiveClass = effectiveClass(declared, runsJob, jobName, grants.jobSafety);
    const CommandClass cls = decision.effectiveClass;

    // The user at the window runs everything; what only reads files runs for everyone. A script an
    // outside caller ran writes its own output and runs the scripts it made (whose calls are
    // decided again, as its own are); everything else it does is decided below as for an MCP
    // client: it cannot ask the user either, and running a script is no way around the answer.
    if (caller == CommandCaller::Console || cls == CommandClass::ReadsFiles
        || (caller == CommandCaller::RemoteScript
            && (cls == CommandClass::WritesScriptFiles || cls == CommandClass::RunsScript))) {
        decision.verdict = CommandVerdict::Run;
        return decision;
    }

    if (caller == CommandCaller::Ai) {
        switch (cls) {
        case CommandClass::ReadsEcu:
            decision.verdict
                = grants.ecuForSession ? CommandVerdict::Run : CommandVerdict::AskForSession;
            break;
        case CommandClass::WritesScriptFiles:
        case CommandClass::ChangesSettings:
            decision.verdict
                = grants.settingsForSession ? CommandVerdict::Run : CommandVerdict::AskForSession;
            break;
        case CommandClass::ChangesEdiabas:
        case CommandClass::ChangesVehicle:
        case CommandClass::RunsScript:
            decision.verdict = CommandVerdict::AskEveryTime;
            decision.reason = commandEveryTimeReason(cls, jobName);
            break;
        case CommandClass::ReadsFiles:
            decision.verdict = CommandVerdict::Run;
            break;
        }
        return decision;
    }

    // MCP and WebSocket clients, and the scripts outside callers ran, cannot be asked: what they
    // may do is what the settings allow.
    bool allowed = false;
    switch (cls) {
    case CommandClass::ReadsFiles:
    case CommandClass::ReadsEcu:
        allowed = true;
        break;
    case CommandClass::ChangesVehicle:
        allowed = grants.allowAllJobs;
        break;
    case CommandClass::RunsScript:
        allowed = caller == CommandCaller::Mcp && grants.allowScripts;
        break;
    case CommandClass::WritesScriptFiles:
    case CommandClass::ChangesSettings:
    case CommandClass::ChangesEdiabas:
        allowed = false;
        break;
    }
    decision.verdict = allowed ? CommandVerdict::Run : CommandVerdict::Refuse;
    if (!allowed)
        decision.reason = commandRefusalText(cls, caller, jobName);
    return decision;
}

CommandGrants grantsFromSettings(CommandCaller caller)
{
    const AppSettings &settings = AppSettings::instance();
    CommandGrants grants;
    grants.jobSafety = JobSafety::fromSettings();
    if (caller == CommandCaller::Mcp || caller == CommandCaller::RemoteScript) {
        // Outside callers run scripts through MCP (and the AI, which cannot be asked from inside a
        // script): what a script may change of the vehicle needs MCP's grant.
        grants.allowAllJobs = settings.get(SettingsKeys::McpAllowAllJobs);
        if (caller == CommandCaller::Mcp)
            grants.allowScripts = settings.get(SettingsKeys::McpAllowScripts);
    } else if (caller == CommandCaller::WebSocket) {
        grants.allowAllJobs = settings.get(SettingsKeys::ServicesWebsocketAllowAllJobs);
    }
    return grants;
}

QString callerName(CommandCaller caller)
{
    switch (caller) {
    case CommandCaller::Console:
        return QStringLiteral("console");
    case CommandCaller::Mcp:
        return QStringLiteral("mcp");
    case CommandCaller::Ai:
        return QStringLiteral("ai");
    case CommandCaller::WebSocket:
        return QStringLiteral("websocket");
    case CommandCaller::RemoteScript:
        return QStringLiteral("script");
    }
    return QStringLiteral("unknown");
}

} // namespace CommandSafety
