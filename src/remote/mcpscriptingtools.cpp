#include "remote/mcpscriptingtools.h"

#include "remote/mcpowntools.h"
#include "remote/mcptoolregistry.h"

#include "scripting/scriptingservice.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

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
    ScriptingService *service = ScriptingService::instance();
    Q_UNUSED(options)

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
}
