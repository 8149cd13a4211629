#include "remote/mcpscriptingtools.h"

#include "remote/mcpowntools.h"
#include "remote/mcptoolregistry.h"

#include "scripting/scriptingservice.h"

#include <QJsonValue>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Arguments are read, not validated: a missing or ill-typed one reaches the operation as the empty
// text or the tool's default, and the operation answers with its own error envelope.
QString textArgument(const QJsonObject &arguments, const char *name)
{
    const QJsonValue value = arguments.value(QLatin1String(name));
    return value.isString() ? value.toString() : QString();
}

// A number with a whole value that fits 32 bits, else the default.
int integerArgument(const QJsonObject &arguments, const char *name, int defaultValue)
{
    const QJsonValue value = arguments.value(QLatin1String(name));
    if (!value.isDouble())
        return defaultValue;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < std::numeric_limits<qint32>::min()
        || number > std::numeric_limits<qint32>::max())
        return defaultValue;
    return static_cast<int>(number);
}

// The default when absent; a present value that is not a boolean counts as false.
bool flagArgument(const QJsonObject &arguments, const char *name, bool defaultValue)
{
    const QJsonValue value = arguments.value(QLatin1String(name));
    if (value.isUndefined())
        return defaultValue;
    return value.isBool() && value.toBool();
}

// A session query's limit, read as an integer argument and kept within 0..MaxSessionLimit: a
// negative one would read as "no limit" to the database.
int sessionLimit(const QJsonObject &arguments, int defaultValue)
{
    return qBound(0, integerArgument(arguments, "limit", defaultValue), McpScriptingTools::MaxSessionLimit);
}

// The arguments object "params" member by member as variants (text, number, boolean, null, list,
// map); an empty map when absent or not an object.
QVariantMap paramsArgument(const QJsonObject &arguments)
{
    const QJsonValue value = arguments.value(QLatin1String("params"));
    return value.isObject() ? value.toObject().toVariantMap() : QVariantMap();
}

QJsonObject refusal(const QString &message)
{
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), QStringLiteral("PERMISSION_DENIED")}, {QStringLiteral("message"), message}}},
    };
}

// Why a job that may change the vehicle does not run, or nothing when it may run.
std::optional<QJsonObject> refuseVehicleChange(const McpToolOptions &options, const QString &jobName)
{
    if (options.allowAllJobs || options.jobSafety.isReadOnly(jobName))
        return std::nullopt;
    return refusal(QStringLiteral("The job '%1' may change the vehicle; MCP clients may run only jobs that only read "
                                  "unless the user allows every job (setting mcp/allowAllJobs).")
                       .arg(jobName));
}

QJsonObject ecuProperty(const QString &description)
{
    return QJsonObject{{QStringLiteral("ecu"), McpSchema::stringProperty(description)}};
}

const QString kEcuExample = QStringLiteral("ECU name, e.g. 'MSD80'");
const QString kEcu = QStringLiteral("ECU name");
const QString kTable = QStringLiteral("Table name, as returned by morva_list_tables");
const QString kKeyword = QStringLiteral("Search term (case-insensitive)");

QJsonObject withProperty(QJsonObject properties, const char *name, const QJsonObject &property)
{
    properties.insert(QLatin1String(name), property);
    return properties;
}

QJsonArray names(std::initializer_list<const char *> list)
{
    QJsonArray array;
    for (const char *name : list)
        array.append(QLatin1String(name));
    return array;
}

McpTool tool(const char *name, McpToolSafety safety, const QString &description, const QJsonObject &schema,
             McpTool::Handler handler)
{
    return McpTool{QLatin1String(name), description, schema, safety, std::move(handler)};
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
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}, {QStringLiteral("description"), description}};
}

QJsonObject integerProperty(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("integer")}, {QStringLiteral("description"), description}};
}

QJsonObject booleanProperty(const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("boolean")}, {QStringLiteral("description"), description}};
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

    registry.registerTool(tool(
        "morva_list_jobs", McpToolSafety::Read,
        QStringLiteral("List all jobs available on an ECU (parsed from the .prg file). Use this to discover what "
                       "diagnostic functions an ECU supports."),
        objectSchema(ecuProperty(kEcuExample), names({"ecu"})),
        [service](const QJsonObject &args) { return service->listJobs(textArgument(args, "ecu")); }));

    registry.registerTool(tool(
        "morva_describe_job", McpToolSafety::Read,
        QStringLiteral("Get detailed metadata for one job: arguments, expected result fields, and any "
                       "human-readable description from the PRG."),
        objectSchema(withProperty(ecuProperty(kEcu), "job", stringProperty(QStringLiteral("Job name, e.g. 'IDENT'"))),
                     names({"ecu", "job"})),
        [service](const QJsonObject &args) {
            return service->getJobDef(textArgument(args, "ecu"), textArgument(args, "job"));
        }));

    registry.registerTool(tool(
        "morva_search_jobs", McpToolSafety::Read,
        QStringLiteral("Fuzzy search across an ECU's jobs by keyword in name or description. Case-insensitive "
                       "substring match."),
        objectSchema(withProperty(withProperty(ecuProperty(kEcu), "keyword", stringProperty(kKeyword)), "max_results",
                                  integerProperty(QStringLiteral("Maximum number of hits (default 30)"))),
                     names({"ecu", "keyword"})),
        [service](const QJsonObject &args) {
            return service->searchJobDescriptions(textArgument(args, "ecu"), textArgument(args, "keyword"),
                                                  integerArgument(args, "max_results", 30));
        }));

    registry.registerTool(tool(
        "morva_read_ecu_description", McpToolSafety::Read,
        QStringLiteral("Top-level metadata for an ECU (variant, name, comments) parsed from the PRG. Use this first "
                       "to orient yourself when the user mentions an ECU you haven't seen before."),
        objectSchema(ecuProperty(kEcuExample), names({"ecu"})),
        [service](const QJsonObject &args) { return service->readEcuDescription(textArgument(args, "ecu")); }));

    registry.registerTool(tool(
        "morva_list_tables", McpToolSafety::Read,
        QStringLiteral("List all lookup tables embedded in an ECU's PRG file. Tables map raw bytes/codes to "
                       "human-readable values (e.g. status decoders, fault-code descriptions). Use morva_read_table "
                       "or morva_search_table after this to inspect a specific table's contents."),
        objectSchema(ecuProperty(kEcu), names({"ecu"})),
        [service](const QJsonObject &args) { return service->listTables(textArgument(args, "ecu")); }));

    registry.registerTool(tool(
        "morva_read_table", McpToolSafety::Read,
        QStringLiteral("Read the full contents of a lookup table from an ECU's PRG. Returns headers and rows. Tables "
                       "can be large \u2014 prefer morva_search_table if you only need rows matching a keyword."),
        objectSchema(withProperty(ecuProperty(kEcu), "table", stringProperty(kTable)), names({"ecu", "table"})),
        [service](const QJsonObject &args) {
            return service->readTable(textArgument(args, "ecu"), textArgument(args, "table"));
        }));

    registry.registerTool(tool(
        "morva_search_table", McpToolSafety::Read,
        QStringLiteral("Search rows of a lookup table for ones containing a keyword. Case-insensitive substring match "
                       "across all columns. Much cheaper than morva_read_table when the table is large and you only "
                       "need specific entries."),
        objectSchema(withProperty(withProperty(withProperty(ecuProperty(kEcu), "table", stringProperty(kTable)),
                                               "keyword", stringProperty(kKeyword)),
                                  "max_rows", integerProperty(QStringLiteral("Maximum matching rows to return (default 50)"))),
                     names({"ecu", "table", "keyword"})),
        [service](const QJsonObject &args) {
            return service->searchTable(textArgument(args, "ecu"), textArgument(args, "table"),
                                        textArgument(args, "keyword"), integerArgument(args, "max_rows", 50));
        }));

    registry.registerTool(tool(
        "morva_get_loaded_dll", McpToolSafety::Read,
        QStringLiteral("Inspect the currently-loaded EDIABAS api64.dll. Returns the path, version, copyright, and "
                       "detected implementation (BMW or EdiabasLib)."),
        objectSchema(QJsonObject()), &McpOwnTools::loadedDll));

    registry.registerTool(tool(
        "morva_get_ediabas_config", McpToolSafety::Read,
        QStringLiteral("Full picture of the currently-loaded EDIABAS implementation, including its DLL identity AND "
                       "its active configuration (Interface, COM port / ENET host, ECU path, config file paths). For "
                       "BMW EDIABAS this reads ediabas.ini + obd.ini. For EdiabasLib it reads EdiabasLib.config. Use "
                       "this when diagnosing 'why isn't the ECU responding?' \u2014 Interface type and port often "
                       "hold the answer."),
        objectSchema(QJsonObject()), &McpOwnTools::ediabasConfig));

    registry.registerTool(tool(
        "morva_list_ecus", McpToolSafety::Read,
        QStringLiteral("List every ECU (.prg file) available to EDIABAS \u2014 i.e. the set of ecu names you can pass "
                       "to morva_run_job / morva_list_jobs. Pulls from whichever directory the loaded EDIABAS "
                       "implementation actually reads (EdiabasLib's config EcuPath or BMW's ediabas.ini EcuPath). "
                       "Use this first when you don't know an ECU name; faster and cheaper than guessing."),
        objectSchema(QJsonObject{
            {QStringLiteral("filter"),
             stringProperty(QStringLiteral("Optional case-insensitive substring filter on ECU name (e.g. 'msd' finds "
                                           "MSD80, MSD81, ...). Empty returns all."))}}),
        &McpOwnTools::listEcus));

    registry.registerTool(tool(
        "morva_api_state", McpToolSafety::Read,
        QStringLiteral("Get current EDIABAS API state (busy/ready/error) and any error text."), objectSchema(QJsonObject()),
        [service](const QJsonObject &) { return service->getApiState(); }));

    registry.registerTool(tool(
        "morva_run_job", McpToolSafety::Vehicle,
        QStringLiteral("Execute one EDIABAS job on an ECU and return its result set. This talks to the vehicle and may "
                       "take a few seconds. The job's expected arguments come from morva_describe_job. For jobs that "
                       "take positional semicolon-delimited arguments (e.g. STATUS_MESSWERTBLOCK_LESEN), pass "
                       "{\"_raw\": \"3;0x1609;0x15FF\"} instead of key/value pairs."),
        objectSchema(withProperty(withProperty(ecuProperty(kEcuExample), "job",
                                               stringProperty(QStringLiteral("Job name, e.g. 'STATUS_MESSWERTBLOCK_LESEN'"))),
                                  "params",
                                  openObjectProperty(QStringLiteral("Job arguments as key/value pairs (see "
                                                                    "morva_describe_job). Use {\"_raw\": \"...\"} for raw "
                                                                    "EDIABAS argument strings."))),
                     names({"ecu", "job"})),
        [service, options](const QJsonObject &args) {
            const QString job = textArgument(args, "job");
            if (const std::optional<QJsonObject> refused = refuseVehicleChange(options, job))
                return *refused;
            return service->execJob(textArgument(args, "ecu"), job, paramsArgument(args));
        }));

    registry.registerTool(tool(
        "morva_read_fault_codes", McpToolSafety::Vehicle,
        QStringLiteral("Read stored fault codes (DTCs) from an ECU. Returns normalised list with codes, descriptions, "
                       "frequency and environmental data."),
        objectSchema(withProperty(ecuProperty(kEcu), "detailed",
                                  booleanProperty(QStringLiteral("Try FS_LESEN_DETAIL first; falls back to FS_LESEN"))),
                     names({"ecu"})),
        [service](const QJsonObject &args) {
            return service->readFaultCodes(textArgument(args, "ecu"), flagArgument(args, "detailed", true));
        }));

    registry.registerTool(tool(
        "morva_clear_fault_codes", McpToolSafety::Dangerous,
        QStringLiteral("Clear stored fault codes (FS_LOESCHEN). Modifies ECU state. Confirm with user before invoking."),
        objectSchema(ecuProperty(kEcu), names({"ecu"})), [service, options](const QJsonObject &args) {
            if (const std::optional<QJsonObject> refused = refuseVehicleChange(options, QStringLiteral("FS_LOESCHEN")))
                return *refused;
            return service->clearFaultCodes(textArgument(args, "ecu"));
        }));

    registry.registerTool(tool(
        "morva_list_sessions", McpToolSafety::Read,
        QStringLiteral("List logged sessions (recordings) from Morva's database. Both `ecu` and `job` are optional "
                       "filters \u2014 omit both to see ALL sessions, pass only `ecu` to see every session for that ECU "
                       "regardless of job, or pass both for the narrowest match. Results are sorted most-recent first; "
                       "each session has a sessionId you can pass to morva_get_session to fetch the samples."),
        objectSchema(QJsonObject{
            {QStringLiteral("ecu"),
             stringProperty(QStringLiteral("Optional: filter to this ECU (e.g. 'MSD80'). Omit for all ECUs."))},
            {QStringLiteral("job"), stringProperty(QStringLiteral("Optional: filter to this job name. Omit for all jobs."))},
            {QStringLiteral("limit"),
             integerProperty(QStringLiteral("Max number of sessions to return (default 50, max practical ~500, "
                                            "at most %1)").arg(McpScriptingTools::MaxSessionLimit))}}),
        [service](const QJsonObject &args) {
            return service->listSessions(textArgument(args, "ecu"), textArgument(args, "job"), sessionLimit(args, 50));
        }));

    registry.registerTool(tool(
        "morva_get_session", McpToolSafety::Read,
        QStringLiteral("Get time-series samples for an ECU/job (most-recent session by default)."),
        objectSchema(QJsonObject{{QStringLiteral("ecu"), stringProperty(kEcu)},
                                 {QStringLiteral("job"), stringProperty(QStringLiteral("Job name"))},
                                 {QStringLiteral("field"), stringProperty(QStringLiteral("Optional: restrict to one result field"))},
                                 {QStringLiteral("limit"),
                                  integerProperty(QStringLiteral("Max samples (default 100, at most %1)")
                                                      .arg(McpScriptingTools::MaxSessionLimit))}},
                     names({"ecu", "job"})),
        [service](const QJsonObject &args) {
            return service->getSession(textArgument(args, "ecu"), textArgument(args, "job"), textArgument(args, "field"),
                                       sessionLimit(args, 100));
        }));

    // A script can do anything the program can, jobs that change the vehicle included: offered only
    // where the user allowed scripts, and marked destructive for the client.
    if (options.allowScripts) {
        McpTool script = tool(
            "morva_run_script", McpToolSafety::Write,
            QStringLiteral("Execute a JavaScript snippet in Morva's scripting context. The scripting context has full "
                           "access to Morva's APIs (apiInit, apiJob, etc.) so this is broadly powerful \u2014 use the "
                           "structured tools above instead unless you genuinely need scripting."),
            objectSchema(QJsonObject{{QStringLiteral("code"), stringProperty(QStringLiteral("JavaScript source to execute"))}},
                         names({"code"})),
            [service](const QJsonObject &args) { return service->runScript(textArgument(args, "code")); });
        script.destructive = true;
        registry.registerTool(std::move(script));
    }
}
