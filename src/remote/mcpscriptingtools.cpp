#include "remote/mcpscriptingtools.h"

#include "remote/mcpowntools.h"
#include "remote/mcptoolregistry.h"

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
    case CommandClass::ChangesSettings:
    case CommandClass::ChangesEdiabas:
    case CommandClass::RunsScript:
        break;
    }
    return McpToolSafety::Write;
}

McpTool ownTool(const char *name, const QString &description, const QJsonObject &schema,
    McpTool::Handler handler)
{
    return McpTool{
        QLatin1String(name), description, schema, McpToolSafety::Read, std::move(handler)};
}

} // namespace

namespace McpSchema {

QJsonObject objectSchema(const QJsonObject &properties, const QJsonArray &required)
{
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("additionalProperties"), false}};
    if (!required.isEmpty())
        schema.insert(QStringLiteral("required"), required);
    return schema;
}

QJsonObject stringProperty(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
        {QStringLiteral("description"), description}};
}

QJsonObject integerProperty(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")},
        {QStringLiteral("description"), description}};
}

QJsonObject booleanProperty(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")},
        {QStringLiteral("description"), description}};
}

QJsonObject openObjectProperty(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("description"), description},
        {QStringLiteral("additionalProperties"), true}};
}

} // namespace McpSchema

void registerScriptingTools(McpToolRegistry &registry, const McpToolOptions &options)
{
    using namespace McpSchema;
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
        McpTool tool{command.mcp.name, command.mcp.description,
            ScriptCommandTable::mcpSchema(command.mcp), mcpToolSafety(command),
            [row, grants, service](const QJsonObject &args) {
                return ScriptCommandTable::run(
                    *row, row->mcp, args, CommandCaller::Mcp, grants, *service);
            }};
        tool.laterHandler
            = [row, grants, service](const QJsonObject &args, const McpTool::Reply &reply) {
                  ScriptCommandTable::runLater(
                      *row, row->mcp, args, CommandCaller::Mcp, grants, *service, reply);
              };
        tool.destructive = command.safety == CommandClass::RunsScript;
        registry.registerTool(std::move(tool));
    }

    registry.registerTool(ownTool("morva_get_loaded_dll",
        QStringLiteral("Inspect the currently-loaded EDIABAS library (libapi64.so). Returns the "
                       "path, version, "
                       "copyright, and detected implementation (BMW or EdiabasLib)."),
        objectSchema(QJsonObject()), &McpOwnTools::loadedDll));

    registry.registerTool(ownTool("morva_get_ediabas_config",
        QStringLiteral("Full picture of the currently-loaded EDIABAS implementation, including the "
                       "identity of its "
                       "library (libapi64.so) AND its active configuration (Interface, COM port / "
                       "ENET host, ECU path, "
                       "config file paths). For BMW EDIABAS this reads ediabas.ini + obd.ini. For "
                       "EdiabasLib it reads "
                       "EdiabasLib.config. Use this when diagnosing 'why isn't the ECU "
                       "responding?' \u2014 Interface "
                       "type and port often hold the answer."),
        objectSchema(QJsonObject()), &McpOwnTools::ediabasConfig));

    registry.registerTool(ownTool("morva_list_ecus",
        QStringLiteral(
            "List every ECU (.prg file) available to EDIABAS \u2014 i.e. the set of ecu names you "
            "can pass "
            "to morva_run_job / morva_list_jobs. Pulls from whichever directory the loaded EDIABAS "
            "implementation actually reads (EdiabasLib's config EcuPath or BMW's ediabas.ini "
            "EcuPath). "
            "Use this first when you don't know an ECU name; faster and cheaper than guessing."),
        objectSchema(QJsonObject{{QStringLiteral("filter"),
            stringProperty(QStringLiteral(
                "Optional case-insensitive substring filter on ECU name (e.g. 'msd' finds "
                "MSD80, MSD81, ...). Empty returns all."))}}),
        &McpOwnTools::listEcus));
}
