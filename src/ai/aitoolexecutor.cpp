#include "ai/aitoolexecutor.h"

#include "execution/jobsafety.h"
#include "scripting/scriptingservice.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>

#include <cmath>
#include <functional>
#include <limits>

namespace {

const QString kEcu = QStringLiteral("ecu");
const QString kJobName = QStringLiteral("jobName");

QJsonObject envelopeError(const QString &code, const QString &message)
{
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

// A text argument: the string under the key, else empty (the operation then answers with its own
// check).
QString text(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue value = arguments.value(key);
    return value.isString() ? value.toString() : QString();
}

// A session query's limit within 0..MaxSessionLimit: a negative one would read as "no limit" to
// the database.
int sessionLimit(const QJsonObject &arguments, int defaultValue)
{
    return qBound(0, AiToolExecutor::argInt(arguments, QStringLiteral("limit"), defaultValue),
                  AiToolExecutor::MaxSessionLimit);
}

QString compactText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

struct ToolRow
{
    const char *name;
    QString description;
    QList<AiToolExecutor::Parameter> parameters;
    QStringList required;
};

AiToolExecutor::Parameter stringParam(const char *name, const QString &description)
{
    return {QLatin1String(name), description, QStringLiteral("string")};
}

AiToolExecutor::Parameter typedParam(const char *name, const char *type, const QString &description)
{
    return {QLatin1String(name), description, QLatin1String(type)};
}

QList<ToolRow> catalogue()
{
    const QString ecuName = QStringLiteral("ECU name");
    const QString jobName = QStringLiteral("Job name");
    const QString optionalField = QStringLiteral("Optional field to filter");
    const QString maxSamples = QStringLiteral("Max samples (default 100)");
    return {
        {"listJobs", QStringLiteral("List all available EDIABAS jobs for an ECU"),
         {stringParam("ecu", QStringLiteral("ECU name (e.g. D50M57A0)"))}, {"ecu"}},
        {"listTables", QStringLiteral("List all tables in an ECU PRG file"), {stringParam("ecu", ecuName)}, {"ecu"}},
        {"readTable",
         QStringLiteral("Read a table from ECU PRG file. Returns headers and rows as JSON. WARNING: large tables may "
                        "exceed context - prefer searchTable for filtering."),
         {stringParam("ecu", ecuName), stringParam("tableName", QStringLiteral("Table name (e.g. MESSWERTETAB)"))},
         {"ecu", "tableName"}},
        {"searchTable",
         QStringLiteral("Search/filter rows in an ECU table by keyword. Returns only matching rows (max 50). Use this "
                        "instead of readTable for large tables like MESSWERTETAB."),
         {stringParam("ecu", ecuName), stringParam("tableName", QStringLiteral("Table name")),
          stringParam("keyword", QStringLiteral("Search keyword (case-insensitive, matches any column)")),
          typedParam("maxRows", "integer", QStringLiteral("Max rows to return (default 50)"))},
         {"ecu", "tableName", "keyword"}},
        {"getJobDescription", QStringLiteral("Get detailed description of a single job (args, results, comments)"),
         {stringParam("ecu", ecuName), stringParam("jobName", jobName)}, {"ecu", "jobName"}},
        {"getAllJobDescriptions",
         QStringLiteral("Get descriptions for all jobs in an ECU. WARNING: can be very large, prefer "
                        "searchJobDescriptions."),
         {stringParam("ecu", ecuName)}, {"ecu"}},
        {"searchJobDescriptions",
         QStringLiteral("Search job descriptions by keyword. Searches job names, comments, argument names, and result "
                        "names/comments. Returns matching jobs with full details."),
         {stringParam("ecu", ecuName),
          stringParam("keyword", QStringLiteral("Search keyword (case-insensitive, e.g. 'misfire', 'injector', 'turbo')")),
          typedParam("maxResults", "integer", QStringLiteral("Max results to return (default 30)"))},
         {"ecu", "keyword"}},
        {"readEcuDescription", QStringLiteral("Read ECU description text"), {stringParam("ecu", ecuName)}, {"ecu"}},
        {"getJobDef", QStringLiteral("Get measurement table fields for an ECU"),
         {stringParam("ecu", ecuName), stringParam("jobName", jobName)}, {"ecu", "jobName"}},
        {"execJob", QStringLiteral("Execute an EDIABAS job on the connected ECU and return results"),
         {stringParam("ecu", ecuName), stringParam("jobName", jobName),
          typedParam("params", "object", QStringLiteral("Optional parameters as JSON object"))},
         {"ecu", "jobName"}},
        {"readFaultCodes",
         QStringLiteral("Read stored fault codes (DTCs) from an ECU. Wraps FS_LESEN_DETAIL (or FS_LESEN as fallback) "
                        "and returns a normalized list with code, description, frequency, and any environmental data "
                        "the ECU exposes. Requires live vehicle connection."),
         {stringParam("ecu", ecuName),
          typedParam("detailed", "boolean",
                QStringLiteral("If true (default), use FS_LESEN_DETAIL for richer info; if false, use FS_LESEN"))},
         {"ecu"}},
        {"clearFaultCodes",
         QStringLiteral("Clear stored fault codes (FS_LOESCHEN). Requires live vehicle connection. WARNING: "
                        "destructive \u2014 only call when the user explicitly asks to clear faults."),
         {stringParam("ecu", ecuName)}, {"ecu"}},
        {"getApiState", QStringLiteral("Get current EDIABAS API state and error info"), {}, {}},
        {"setConfig", QStringLiteral("Set an EDIABAS configuration value (e.g. EcuPath, Interface)"),
         {stringParam("key", QStringLiteral("Config key")), stringParam("value", QStringLiteral("Config value"))}, {"key", "value"}},
        {"getCustomJobs", QStringLiteral("Get all custom jobs for an ECU from customjobs.xml"),
         {stringParam("ecu", QStringLiteral("ECU name (optional, empty for all)"))}, {}},
        {"addCustomJob", QStringLiteral("Add a new custom job to customjobs.xml"),
         {stringParam("ecu", ecuName), stringParam("jobname", QStringLiteral("EDIABAS job name")),
          stringParam("virtualname", QStringLiteral("Virtual name for display")), stringParam("comment", QStringLiteral("Description")),
          stringParam("argument", QStringLiteral("Job argument string"))},
         {"ecu", "jobname", "virtualname", "comment", "argument"}},
        {"deleteCustomJob", QStringLiteral("Delete a custom job from customjobs.xml"),
         {stringParam("ecu", ecuName), stringParam("jobname", jobName), stringParam("virtualname", QStringLiteral("Virtual name"))},
         {"ecu", "jobname", "virtualname"}},
        {"getSession", QStringLiteral("Query historical time-series data from today's database (latest session only)"),
         {stringParam("ecu", ecuName), stringParam("jobName", jobName), stringParam("fieldName", optionalField),
          typedParam("limit", "integer", maxSamples)},
         {"ecu", "jobName"}},
        {"listSessions",
         QStringLiteral("List all historical sessions for an ECU/job across all databases. Returns session IDs that "
                        "can be used with getSessionById."),
         {stringParam("ecu", ecuName), stringParam("jobName", QStringLiteral("Job name (optional, empty for all jobs)")),
          typedParam("limit", "integer", QStringLiteral("Max sessions to return (default 20)"))},
         {"ecu"}},
        {"getSessionById",
         QStringLiteral("Query historical time-series data for a specific session by its session ID and optional "
                        "date. Use this when the user references a specific session # from the job history. If the "
                        "user says 'session #12345 from 2026-04-14', provide both sessionId and date."),
         {typedParam("sessionId", "integer", QStringLiteral("Session ID number (e.g. 12345)")),
          stringParam("date", QStringLiteral("Date in yyyy-MM-dd format (optional, e.g. 2026-04-14). Required if session ID "
                                      "is not from today.")),
          stringParam("fieldName", optionalField), typedParam("limit", "integer", maxSamples)},
         {"sessionId"}},
    };
}

using Operation = std::function<QJsonObject(ScriptingService &, const QJsonObject &)>;

struct DispatchRow
{
    const char *name;
    Operation operation;
};

// In the order in which the names are compared.
const QList<DispatchRow> &dispatchTable()
{
    using S = ScriptingService;
    using A = const QJsonObject &;
    static const QList<DispatchRow> table{
        {"listJobs", [](S &s, A a) { return s.listJobs(text(a, kEcu)); }},
        {"getJobDef", [](S &s, A a) { return s.getJobDef(text(a, kEcu), text(a, kJobName)); }},
        {"listTables", [](S &s, A a) { return s.listTables(text(a, kEcu)); }},
        {"readTable", [](S &s, A a) { return s.readTable(text(a, kEcu), text(a, QStringLiteral("tableName"))); }},
        {"searchTable",
         [](S &s, A a) {
             return s.searchTable(text(a, kEcu), text(a, QStringLiteral("tableName")), text(a, QStringLiteral("keyword")),
                                  AiToolExecutor::argInt(a, QStringLiteral("maxRows"), 50));
         }},
        {"getJobDescription", [](S &s, A a) { return s.getJobDescription(text(a, kEcu), text(a, kJobName)); }},
        {"getAllJobDescriptions", [](S &s, A a) { return s.getAllJobDescriptions(text(a, kEcu)); }},
        {"searchJobDescriptions",
         [](S &s, A a) {
             return s.searchJobDescriptions(text(a, kEcu), text(a, QStringLiteral("keyword")),
                                            AiToolExecutor::argInt(a, QStringLiteral("maxResults"), 30));
         }},
        {"readEcuDescription", [](S &s, A a) { return s.readEcuDescription(text(a, kEcu)); }},
        {"execJob",
         [](S &s, A a) {
             const QJsonValue params = a.value(QStringLiteral("params"));
             return s.execJob(text(a, kEcu), text(a, kJobName),
                              params.isObject() ? params.toObject().toVariantMap() : QVariantMap());
         }},
        {"readFaultCodes",
         [](S &s, A a) {
             const bool detailed = a.contains(QStringLiteral("detailed"))
                 ? AiToolExecutor::argBool(a, QStringLiteral("detailed"), true)
                 : true;
             return s.readFaultCodes(text(a, kEcu), detailed);
         }},
        {"clearFaultCodes", [](S &s, A a) { return s.clearFaultCodes(text(a, kEcu)); }},
        {"getApiState", [](S &s, A) { return s.getApiState(); }},
        {"apiInit", [](S &s, A) { return s.apiInit(); }},
        {"apiEnd", [](S &s, A) { return s.apiEnd(); }},
        {"setConfig",
         [](S &s, A a) { return s.setConfig(text(a, QStringLiteral("key")), text(a, QStringLiteral("value"))); }},
        {"applyConfig",
         [](S &s, A a) {
             const QJsonValue config = a.value(QStringLiteral("config"));
             return s.applyConfig(config.isObject() ? config.toObject() : QJsonObject());
         }},
        {"getCustomJobs", [](S &s, A a) { return s.getCustomJobs(text(a, kEcu)); }},
        {"addCustomJob",
         [](S &s, A a) {
             return s.addCustomJob(text(a, kEcu), text(a, QStringLiteral("jobname")), text(a, QStringLiteral("virtualname")),
                                   text(a, QStringLiteral("comment")), text(a, QStringLiteral("argument")));
         }},
        {"deleteCustomJob",
         [](S &s, A a) {
             return s.deleteCustomJob(text(a, kEcu), text(a, QStringLiteral("jobname")),
                                      text(a, QStringLiteral("virtualname")));
         }},
        {"getSession",
         [](S &s, A a) {
             return s.getSession(text(a, kEcu), text(a, kJobName), text(a, QStringLiteral("fieldName")),
                                 sessionLimit(a, 100));
         }},
        {"listSessions",
         [](S &s, A a) { return s.listSessions(text(a, kEcu), text(a, kJobName), sessionLimit(a, 20)); }},
        {"getSessionById",
         [](S &s, A a) {
             return s.getSessionById(AiToolExecutor::argInt(a, QStringLiteral("sessionId"), 0),
                                     text(a, QStringLiteral("date")), text(a, QStringLiteral("fieldName")),
                                     sessionLimit(a, 100));
         }},
    };
    return table;
}

// Why a class 1 call asks every time, or an empty text when a Yes for the session covers it.
QString everyTimeReason(const QString &name, const QJsonObject &arguments, const JobSafety &jobSafety)
{
    if (name == QLatin1String("readFaultCodes"))
        return QString();
    if (name == QLatin1String("execJob")) {
        const QString job = text(arguments, kJobName);
        if (jobSafety.isReadOnly(job))
            return QString();
        return QStringLiteral("The job \"%1\" is not one that only reads: it may change the vehicle.").arg(job);
    }
    if (name == QLatin1String("clearFaultCodes"))
        return QStringLiteral("This erases the stored fault codes of the ECU.");
    if (name == QLatin1String("apiInit"))
        return QStringLiteral("This opens the EDIABAS session for every user of it.");
    return QStringLiteral("This ends the EDIABAS session for every user of it.");
}

} // namespace

AiToolExecutor::AiToolExecutor(ScriptingService *service)
    : m_service(service)
{
}

QJsonArray AiToolExecutor::buildToolDefinitions()
{
    QJsonArray tools;
    for (const ToolRow &row : catalogue())
        addToolDefinition(tools, QLatin1String(row.name), row.description, makeToolSchema(row.parameters, row.required));
    return tools;
}

void AiToolExecutor::addToolDefinition(QJsonArray &tools, const QString &name, const QString &description,
                                       const QJsonObject &schema)
{
    tools.append(QJsonObject{{QStringLiteral("name"), name},
                             {QStringLiteral("description"), description},
                             {QStringLiteral("parameters"), schema}});
}

QJsonObject AiToolExecutor::makeToolSchema(const QList<Parameter> &parameters, const QStringList &required)
{
    QJsonObject properties;
    for (const Parameter &parameter : parameters) {
        properties.insert(parameter.name, QJsonObject{{QStringLiteral("type"), parameter.type},
                                                      {QStringLiteral("description"), parameter.description}});
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("required"), QJsonArray::fromStringList(required)}};
}

int AiToolExecutor::toolPermissionClass(const QString &name)
{
    static const QSet<QString> ecu{QStringLiteral("execJob"), QStringLiteral("apiInit"), QStringLiteral("apiEnd"),
                                   QStringLiteral("readFaultCodes"), QStringLiteral("clearFaultCodes")};
    static const QSet<QString> config{QStringLiteral("setConfig"), QStringLiteral("addCustomJob"),
                                      QStringLiteral("deleteCustomJob"), QStringLiteral("applyConfig")};
    if (ecu.contains(name))
        return 1;
    if (config.contains(name))
        return 2;
    return 0;
}

AiToolExecutor::Question AiToolExecutor::permissionQuestion(const QString &name, const QJsonObject &arguments,
                                                            bool allowEcu, bool allowConfig, const JobSafety &jobSafety)
{
    Question question;
    question.permissionClass = toolPermissionClass(name);
    question.title = QStringLiteral("AI Permission Request");
    const QString call = name + QLatin1Char('(') + compactText(arguments) + QLatin1Char(')');
    switch (question.permissionClass) {
    case 1: {
        const QString reason = everyTimeReason(name, arguments, jobSafety);
        if (!reason.isEmpty()) {
            question.permission = Permission::EveryTime;
            question.text = QStringLiteral("AI wants to execute: %1\n\n%2 It is asked every time.\n\nAllow this call?")
                                .arg(call, reason);
        } else if (!allowEcu) {
            question.permission = Permission::Session;
            question.text = QStringLiteral("AI wants to execute: %1\n\nAllow ECU execution for this session?").arg(call);
        }
        break;
    }
    case 2:
        if (!allowConfig) {
            question.permission = Permission::Session;
            question.text = QStringLiteral("AI wants to modify config: %1\n\nAllow config changes for this session?").arg(call);
        }
        break;
    default:
        break;
    }
    return question;
}

AiToolExecutor::Question AiToolExecutor::permissionQuestion(const QString &name, const QJsonObject &arguments,
                                                            bool allowEcu, bool allowConfig)
{
    return permissionQuestion(name, arguments, allowEcu, allowConfig, JobSafety::fromSettings());
}

QJsonObject AiToolExecutor::deniedResult(const QString &name)
{
    return envelopeError(QStringLiteral("PERMISSION_DENIED"),
                         QStringLiteral("User denied permission for ") + name
                             + QStringLiteral(". Do not retry. Explain what the tool would have done instead."));
}

bool AiToolExecutor::argBool(const QJsonObject &arguments, const QString &key, bool defaultValue)
{
    const QJsonValue value = arguments.value(key);
    if (value.isBool())
        return value.toBool();
    if (!value.isString())
        return defaultValue;
    const QString word = value.toString().trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1") || word == QLatin1String("yes")
        || word == QLatin1String("on"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("0") || word == QLatin1String("no")
        || word == QLatin1String("off"))
        return false;
    return defaultValue;
}

int AiToolExecutor::argInt(const QJsonObject &arguments, const QString &key, int defaultValue)
{
    const QJsonValue value = arguments.value(key);
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || number < std::numeric_limits<int>::min()
            || number > std::numeric_limits<int>::max())
            return 0;
        return static_cast<int>(number);
    }
    if (value.isString()) {
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok, 10);
        return ok ? number : defaultValue;
    }
    return defaultValue;
}

QJsonObject AiToolExecutor::dispatch(const QString &name, const QJsonObject &arguments) const
{
    ScriptingService *service = m_service ? m_service : ScriptingService::instance();
    for (const DispatchRow &row : dispatchTable()) {
        if (name == QLatin1String(row.name))
            return row.operation(*service, arguments);
    }
    return envelopeError(QStringLiteral("UNKNOWN_TOOL"), QStringLiteral("Unknown tool: ") + name);
}
