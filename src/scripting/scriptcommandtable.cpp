/*
 * Builds one table of operations and answers the questions asked about it. A row gives an
 * operation's safety class, its faces (MCP tool, AI tool, script method, job runner method,
 * WebSocket command) and the lambdas that do the work. The find functions turn a caller's word
 * into a row, readArguments checks the JSON against the chosen face and fills the slots of a
 * CommandArguments, and decide and the lambdas then read those slots, so the arguments have to be
 * read first. Because the faces of a row fill the same slots, they can name their parameters
 * differently and still share one call. The schemas and the script help are generated from the
 * same faces, and the helpers at the end shape errors and record outcomes.
 */
#include "scripting/scriptcommandtable.h"

#include "catalog/prgutils.h"
#include "core/morvalog.h"
#include "platform/secretvalues.h"
#include "scripting/ediabassetupreader.h"
#include "scripting/outsideactionlog.h"
#include "scripting/scriptingservice.h"
#include "scripting/scriptrunner.h"

#include <QHash>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

using Slot = CommandSlot;
using Type = CommandArgType;

// The name is both the JSON key that readArguments looks up and the property name in the schemas.
// The 0 fills the default value, which text does not use: an optional text that is left out
// arrives as an empty string.
CommandParameter textParam(const char *name, Slot slot, bool required, const QString &description)
{
    // QLatin1String reads the bytes as Latin-1, so parameter names have to stay within that set.
    return CommandParameter{QLatin1String(name), slot, Type::Text, required, 0, description};
}

// One default serves whole numbers, limits and flags; for a flag, 1 means true and 0 false. The
// default is applied by readArguments and does not appear in the schemas, so a description that
// says "default 50" has to be changed together with the number passed here.
CommandParameter numberParam(const char *name, Slot slot, Type type, int defaultValue,
    const QString &description, bool required = false)
{
    return CommandParameter{QLatin1String(name), slot, type, required, defaultValue, description};
}

// The slots whose empty text is no value at all.
bool commandSlotIsName(Slot slot)
{
    // readArguments refuses an empty string for a required parameter in one of these slots, while
    // the other text slots accept it as a value. So addCustomJob takes a comment of "" as long as
    // the member is present, but not a virtualname of "". A slot added to the enum counts as not a
    // name until it is listed here.
    switch (slot) {
    case Slot::Ecu:
    case Slot::Job:
    case Slot::Table:
    case Slot::Key:
    case Slot::Code:
    case Slot::VirtualName:
    case Slot::Path:
        return true;
    default:
        return false;
    }
}

// Gives the member of values that a slot stands for, as a pointer into the caller's structure, so
// that one generic loop can fill it. The pointer is good only as long as that structure lives.
QString *commandTextSlot(CommandArguments *values, Slot slot)
{
    switch (slot) {
    case Slot::Ecu:
        return &values->ecu;
    case Slot::Job:
        return &values->job;
    case Slot::Table:
        return &values->table;
    case Slot::Keyword:
        return &values->keyword;
    case Slot::Field:
        return &values->field;
    case Slot::Date:
        return &values->date;
    case Slot::Key:
        return &values->key;
    case Slot::Value:
        return &values->value;
    case Slot::VirtualName:
        return &values->virtualName;
    case Slot::Comment:
        return &values->comment;
    case Slot::Argument:
        return &values->argument;
    case Slot::Code:
        return &values->code;
    case Slot::Path:
        return &values->path;
    case Slot::Content:
        return &values->content;
    case Slot::RequestorId:
        return &values->requestorId;
    default:
        // Slots that hold numbers, flags or objects have no text member. readArguments skips the
        // store on a null pointer, so a new text slot needs a case above or its text is dropped
        // without an error.
        return nullptr;
    }
}

// A Limit looks like any other integer to the client. That readArguments clamps it is told only in
// descriptions, not by the type.
QString commandSchemaType(Type type)
{
    switch (type) {
    case Type::Text:
        return QStringLiteral("string");
    case Type::Integer:
    case Type::Limit:
        return QStringLiteral("integer");
    case Type::Flag:
        return QStringLiteral("boolean");
    case Type::Object:
        return QStringLiteral("object");
    }
    // The switch has no default label, which lets a compiler warn when an enumerator is added
    // without a case. This return serves a value outside the enumerators.
    return QStringLiteral("string");
}

// Returns the reason why a name is refused, or an empty string when it passes. The order matters:
// the last refusal appends the name itself, so it is reached only after the tests for secrets,
// length and characters have let the name through.
QString commandNameRefusal(const QString &name, const char *what)
{
    // A token or key as a name would be written where names go (the program log, the day
    // database, the job list); the refusal does not repeat it.
    if (platform::SecretValues::containsSecret(name))
        return QStringLiteral("invalid %1 name: it holds a stored secret").arg(QLatin1String(what));
    // The size counts UTF-16 units, and a name of exactly MaxNameLength units still passes.
    if (name.size() > ScriptCommandTable::MaxNameLength)
        return QStringLiteral("invalid %1 name: longer than %2 characters")
            .arg(QLatin1String(what))
            .arg(ScriptCommandTable::MaxNameLength);
    for (const QChar c : name) {
        // The loop sees single UTF-16 units. A character beyond U+FFFF is stored as two
        // surrogates, so a name that holds one, such as an emoji, is refused here under the same
        // message.
        if (!c.isPrint() || c.isSurrogate())
            return QStringLiteral("invalid %1 name: it holds a control character")
                .arg(QLatin1String(what));
    }
    // The name is joined on after arg() has run, so a "%1" inside it stays as it is and is not
    // taken for a placeholder. Optional ECU and job parameters that are left out come through here
    // as empty text, so they depend on isPlainFileName accepting an empty name.
    if (!PRGUtils::isPlainFileName(name))
        return QStringLiteral("invalid %1 name: ").arg(QLatin1String(what)) + name;
    return QString();
}

// Gives the refusals of readArguments one code, so a caller can tell a wrong argument from a
// denied or failed operation without reading the message.
QJsonObject invalidArgs(const QString &message)
{
    return ScriptCommandTable::errorEnvelope(QStringLiteral("INVALID_ARGS"), message);
}

// The descriptions that the MCP and AI tools share.
const QString kEcuName = QStringLiteral("ECU name");
const QString kJobName = QStringLiteral("Job name");
const QString kMcpEcuExample = QStringLiteral("ECU name, e.g. 'MSD80'");
// This text names another tool of the table. If that tool is renamed, the sentence has to follow,
// since nothing ties the two together.
const QString kMcpTable = QStringLiteral("Table name, as returned by morva_list_tables");
const QString kMcpKeyword = QStringLiteral("Search term (case-insensitive)");
const QString kAiOptionalField = QStringLiteral("Optional field to filter");
const QString kAiMaxSamples = QStringLiteral("Max samples (default 100)");

// One operation with every face it offers, written in one expression, so that no face of it can
// be declared somewhere the others are not. A script's faces are named after the operation
// (`scripting.<operation>`, `jobRunner.<operation>`); their description is the console's help.
class Row
{
public:
    // The operation is needed from the start because script() and runner() build their face names
    // from it. The safety class has no default, so a new row cannot be written without choosing
    // one.
    Row(const char *operation, CommandClass safety)
    {
        m_command.operation = QLatin1String(operation);
        m_command.safety = safety;
    }

    // Fills the MCP face and returns the row so that calls can be chained. The empty last member
    // is the identifier list, which only webSocket() fills. A face that is not set keeps an empty
    // name, and the look-ups, the help and the schemas' callers can tell from that name that the
    // operation is not offered there.
    Row &mcp(const char *name, const QString &description, QList<CommandParameter> parameters)
    {
        m_command.mcp = {QLatin1String(name), description, std::move(parameters), {}};
        return *this;
    }

    // The AI tool has its own name, description and parameters. Parameters may differ in name from
    // the MCP ones, such as maxRows and max_rows, as long as they use the same slots, because both
    // faces end in the same call.
    Row &ai(const char *name, const QString &description, QList<CommandParameter> parameters)
    {
        m_command.ai = {QLatin1String(name), description, std::move(parameters), {}};
        return *this;
    }

    // help: what the console's help says the call answers (after "->").
    Row &script(const QString &help, QList<CommandParameter> parameters)
    {
        // The part before the dot is what findScript splits off as the object:
        // "scripting.listJobs" is found under the object "scripting" and the method "listJobs".
        m_command.script
            = {QStringLiteral("scripting.") + m_command.operation, help, std::move(parameters), {}};
        return *this;
    }

    // The runner face brings its own lambda because it works on the JobRunner and answers a plain
    // value, where call answers an envelope with "ok". Some rows have only this lambda and leave
    // call unset, so whoever runs a row has to pick the one that belongs to the face that was
    // used.
    Row &runner(
        const QString &help, QList<CommandParameter> parameters, ScriptCommand::RunnerCall call)
    {
        m_command.runner
            = {QStringLiteral("jobRunner.") + m_command.operation, help, std::move(parameters), {}};
        m_command.runnerCall = std::move(call);
        return *this;
    }

    // identifiers: the members beside "requestId" that say whom the answer is for.
    Row &webSocket(const char *word, const QString &description, QList<CommandParameter> members,
        QStringList identifiers = {})
    {
        // For runJobOnce the list becomes requestId, socketId. The identifiers are not parameters:
        // readArguments does not check or store them, they only join the names that declaredNames
        // returns.
        identifiers.prepend(QStringLiteral("requestId"));
        m_command.webSocket
            = {QLatin1String(word), description, std::move(members), std::move(identifiers)};
        return *this;
    }

    // Only sets the mark. recordCall does not look at it, so code that records calls has to test
    // it beforehand.
    Row &notRecorded()
    {
        m_command.recorded = false;
        return *this;
    }

    // reads: the slots call takes its values from.
    Row &call(QList<CommandSlot> reads, ScriptCommand::Call call)
    {
        // The list repeats by hand which members of the arguments the lambda uses. Nothing here
        // compares the two, so a lambda that starts to read another slot needs that slot added to
        // its list.
        m_command.reads = std::move(reads);
        m_command.call = std::move(call);
        return *this;
    }

    // Marks a row whose job is named by the caller. decidedJob then hands the job argument to the
    // safety decision, so the decision can depend on which job it is and not just on the class of
    // the row.
    Row &runsJob()
    {
        m_command.runsJob = true;
        return *this;
    }

    // Names the job of a row that takes no job parameter but still runs a known one. It wins over
    // the job argument in decidedJob.
    Row &fixedJob(const char *job)
    {
        m_command.fixedJob = QLatin1String(job);
        return *this;
    }

    // For rows where "ok" in the envelope says too little about how the call went. The function is
    // only kept here; outcome() does not consult it.
    Row &recordedOutcome(std::function<QString(const QJsonObject &)> outcome)
    {
        m_command.recordedOutcome = std::move(outcome);
        return *this;
    }

    // Has to come last in the chain, as it moves the finished command out and leaves the row
    // without its contents. Each Row is a temporary that lives to the end of its expression, so
    // the references returned by the steps before are still good here.
    ScriptCommand done() { return std::move(m_command); }

private:
    ScriptCommand m_command;
};

// The answer of a row that acts on a requestor's own jobs: what they answer, or NOT_AVAILABLE when
// the call came without them (only the WebSocket server's door brings them).
QJsonObject requestorAnswer(const CommandArguments &arguments, const QString &word,
    const std::function<QJsonObject(RequestorJobs &)> &call)
{
    // The pointer is tested before it is dereferenced below. The message uses the client's word,
    // such as "startjob", and not the operation's name.
    if (!arguments.requestorJobs)
        return ScriptCommandTable::errorEnvelope(QStringLiteral("NOT_AVAILABLE"),
            word
                + QStringLiteral(" acts on a WebSocket client's own jobs; it is answered only "
                                 "through the WebSocket server."));
    // The function runs here, before requestorAnswer returns. That is why the lambdas in the table
    // may capture the arguments by reference.
    return call(*arguments.requestorJobs);
}

// A script's run is recorded by how the script ended, which its envelope's "ok" does not tell.
QString scriptRunOutcome(const QJsonObject &envelope)
{
    // With "ok" true the result object is passed on, so a script that ran but ended badly can be
    // told from one that ended well. With "ok" false there is no run to judge and the error code
    // is recorded, for instance INVALID_ARGS.
    return envelope.value(QStringLiteral("ok")).toBool()
        ? ScriptRunner::recordedOutcome(envelope.value(QStringLiteral("result")).toObject())
        : ScriptCommandTable::outcome(envelope);
}

// Builds the rows in the order in which they are later walked, so the order here is also the order
// of the script help. A name has to be unique within its kind of face: the linear look-ups take
// the first match, while the hash in findScript keeps the last one inserted.
QList<ScriptCommand> buildCommandTable()
{
    using S = ScriptingService;
    using R = JobRunner;
    using A = const CommandArguments &;
    using C = CommandClass;
    // Taken from the same constant that readArguments clamps with, so the limit told in the
    // descriptions cannot drift from the one applied.
    const QString maxLimit = QString::number(ScriptCommandTable::MaxSessionLimit);

    // The parameters the faces share. A script's have no description: the help names them.
    const CommandParameter mcpEcu = textParam("ecu", Slot::Ecu, true, kEcuName);
    const CommandParameter mcpEcuExample = textParam("ecu", Slot::Ecu, true, kMcpEcuExample);
    const CommandParameter aiEcu = textParam("ecu", Slot::Ecu, true, kEcuName);
    // Shorthand for script parameters, required unless the call says otherwise. The description
    // stays empty because the help prints just the names.
    const auto text = [](const char *name, Slot slot, bool required = true) {
        return textParam(name, slot, required, QString());
    };
    // Unlike text, a number is optional unless stated, since it has a default to fall back on.
    // Where it is required, as with sessionId, the default passed here is not used.
    const auto whole = [](const char *name, Slot slot, int defaultValue, bool required = false) {
        return numberParam(name, slot, Type::Integer, defaultValue, QString(), required);
    };
    // The type Limit is what brings the clamp to MaxSessionLimit. Parameters such as maxRows are
    // plain integers and reach the service as they were sent.
    const auto limit = [](int defaultValue) {
        return numberParam("limit", Slot::Count, Type::Limit, defaultValue, QString());
    };
    // An object goes into the params slot whatever its name, so the "config" of applyConfig is
    // read back as a.params. A face can carry only one object, as a second would overwrite the
    // first.
    const auto object = [](const char *name, bool required = false) {
        return CommandParameter{QLatin1String(name), Slot::Params, Type::Object, required, 0, {}};
    };
    const CommandParameter ecu = text("ecu", Slot::Ecu);
    const CommandParameter jobName = text("jobName", Slot::Job);
    const CommandParameter tableName = text("tableName", Slot::Table);
    const CommandParameter keyword = text("keyword", Slot::Keyword);
    // The priority shares the Count slot with limits and row maxima. In runJob and runJobAsync
    // a.count is therefore the priority.
    const CommandParameter priority = whole("priority", Slot::Count, 0);
    // The same arguments for the MCP and AI watch but the job's name.
    const auto watchParameters = [](const char *jobName) {
        // The result names, a list separated by commas, travel as one text in the Field slot, and
        // the seconds in the Count slot. The job's name is passed in because MCP calls it "job"
        // and the AI "jobName"; the slots stay the same.
        return QList<CommandParameter>{
            textParam("ecu", Slot::Ecu, false, QStringLiteral("ECU name (optional)")),
            textParam(jobName, Slot::Job, false, QStringLiteral("Job name (optional)")),
            textParam("results", Slot::Field, false,
                QStringLiteral("Result names separated by commas (optional, empty for all)")),
            numberParam("seconds", Slot::Count, Type::Integer, 5,
                QStringLiteral("Seconds to watch, 1 to %1 (default 5)")
                    .arg(ScriptingService::MaxWatchSeconds))};
    };
    // The WebSocket job commands' members as the client sends them.
    const CommandParameter wsPrg = textParam("prg", Slot::Ecu, true, kEcuName);
    // The client's words differ from those of the other faces, but "prg" fills the Ecu slot and
    // "job" the Job slot. That brings them under the same name checks in readArguments.
    const CommandParameter wsJob = textParam("job", Slot::Job, true, kJobName);
    const CommandParameter wsArg
        = textParam("arg", Slot::Argument, false, QStringLiteral("Job argument string"));

    // In the order of the AI catalogue; the operations the AI does not offer last.
    return {
        Row("listJobs", C::ReadsFiles)
            .mcp("morva_list_jobs",
                QStringLiteral("List all jobs available on an ECU (parsed from the .prg file). "
                               "Use this to discover what diagnostic functions an ECU supports."),
                {mcpEcuExample})
            .ai("listJobs", QStringLiteral("List all available EDIABAS jobs for an ECU"),
                {textParam("ecu", Slot::Ecu, true, QStringLiteral("ECU name (e.g. D50M57A0)"))})
            .script(QStringLiteral("{ok, result: {ecu, jobs[], count}}"), {ecu})
            .runner(QStringLiteral("string[]"), {ecu},
                [](R &r, A a) { return QJsonValue(QJsonArray::fromStringList(r.listJobs(a.ecu))); })
            .call({Slot::Ecu}, [](S &s, A a) { return s.listJobs(a.ecu); })
            .done(),

        Row("listTables", C::ReadsFiles)
            .mcp("morva_list_tables",
                QStringLiteral("List all lookup tables embedded in an ECU's PRG file. "
                               "Tables map raw bytes/codes to human-readable values (e.g. "
                               "status decoders, fault-code descriptions). "
                               "Use morva_read_table or morva_search_table after this to "
                               "inspect a specific table's contents."),
                {mcpEcu})
            .ai("listTables", QStringLiteral("List all tables in an ECU PRG file"), {aiEcu})
            .script(QStringLiteral("{ok, result: {ecu, tables[], count}}"), {ecu})
            .runner(QStringLiteral("string[]"), {ecu},
                [](R &r, A a) {
                    // The runner gives scripts the bare array, where call below gives the
                    // envelope. Both read the same ECU slot.
                    return QJsonValue(QJsonArray::fromStringList(r.listTables(a.ecu)));
                })
            .call({Slot::Ecu}, [](S &s, A a) { return s.listTables(a.ecu); })
            .done(),

        Row("readTable", C::ReadsFiles)
            .mcp("morva_read_table",
                QStringLiteral("Read the full contents of a lookup table from an ECU's PRG. "
                               "Returns headers and rows. "
                               "Tables can be large \u2014 prefer morva_search_table if you "
                               "only need rows matching a keyword."),
                {mcpEcu, textParam("table", Slot::Table, true, kMcpTable)})
            .ai("readTable",
                QStringLiteral("Read a table from ECU PRG file. "
                               "Returns headers and rows as JSON. "
                               "WARNING: large tables may exceed context - prefer searchTable "
                               "for filtering."),
                {aiEcu,
                    textParam("tableName", Slot::Table, true,
                        QStringLiteral("Table name (e.g. MESSWERTETAB)"))})
            .script(QStringLiteral("{ok, result: {ecu, tableName, headers[], rows[], rowCount}}"),
                {ecu, tableName})
            .runner(QStringLiteral("JSON string"), {ecu, tableName},
                [](R &r, A a) { return QJsonValue(r.readTable(a.ecu, a.table)); })
            .call({Slot::Ecu, Slot::Table}, [](S &s, A a) { return s.readTable(a.ecu, a.table); })
            .done(),

        Row("searchTable", C::ReadsFiles)
            .mcp("morva_search_table",
                QStringLiteral("Search rows of a lookup table for ones containing a keyword. "
                               "Case-insensitive substring match across all columns. "
                               "Much cheaper than morva_read_table when the table is large and "
                               "you only need specific entries."),
                {mcpEcu, textParam("table", Slot::Table, true, kMcpTable),
                    textParam("keyword", Slot::Keyword, true, kMcpKeyword),
                    numberParam("max_rows", Slot::Count, Type::Integer, 50,
                        QStringLiteral("Maximum matching rows to return (default 50)"))})
            .ai("searchTable",
                QStringLiteral("Search/filter rows in an ECU table by keyword. "
                               "Returns only matching rows (max 50). "
                               "Use this instead of readTable for large tables like "
                               "MESSWERTETAB."),
                {aiEcu, textParam("tableName", Slot::Table, true, QStringLiteral("Table name")),
                    textParam("keyword", Slot::Keyword, true,
                        QStringLiteral("Search keyword (case-insensitive, matches any column)")),
                    numberParam("maxRows", Slot::Count, Type::Integer, 50,
                        QStringLiteral("Max rows to return (default 50)"))})
            .script(QStringLiteral("{ok, result: {ecu, tableName, headers[], rows[], rowCount}}, "
                                   "the rows holding the keyword"),
                {ecu, tableName, keyword, whole("maxRows", Slot::Count, 50)})
            .call({Slot::Ecu, Slot::Table, Slot::Keyword, Slot::Count},
                [](S &s, A a) { return s.searchTable(a.ecu, a.table, a.keyword, a.count); })
            .done(),

        Row("getJobDescription", C::ReadsFiles)
            .ai("getJobDescription",
                QStringLiteral(
                    "Get detailed description of a single job (args, results, comments)"),
                {aiEcu, textParam("jobName", Slot::Job, true, kJobName)})
            .script(QStringLiteral("{ok, result: {name, comments[], args[], results[]}}"),
                {ecu, jobName})
            .runner(QStringLiteral("{name, comments[], args[], results[]}"), {ecu, jobName},
                [](R &r, A a) { return QJsonValue(r.getJobDescription(a.ecu, a.job)); })
            .call(
                {Slot::Ecu, Slot::Job}, [](S &s, A a) { return s.getJobDescription(a.ecu, a.job); })
            .done(),

        Row("getAllJobDescriptions", C::ReadsFiles)
            .ai("getAllJobDescriptions",
                QStringLiteral(
                    "Get descriptions for all jobs in an ECU. WARNING: can be very large, prefer "
                    "searchJobDescriptions."),
                {aiEcu})
            .script(QStringLiteral("{ok, result: {ecu, jobs: {name: {...}}, count}}"), {ecu})
            .runner(QStringLiteral("{jobName: {...}, ...}"), {ecu},
                [](R &r, A a) { return QJsonValue(r.getAllJobDescriptions(a.ecu)); })
            .call({Slot::Ecu}, [](S &s, A a) { return s.getAllJobDescriptions(a.ecu); })
            .done(),

        Row("searchJobDescriptions", C::ReadsFiles)
            .mcp("morva_search_jobs",
                QStringLiteral("Fuzzy search across an ECU's jobs by keyword in name or "
                               "description. Case-insensitive substring match."),
                {mcpEcu, textParam("keyword", Slot::Keyword, true, kMcpKeyword),
                    numberParam("max_results", Slot::Count, Type::Integer, 30,
                        QStringLiteral("Maximum number of hits (default 30)"))})
            .ai("searchJobDescriptions",
                QStringLiteral("Search job descriptions by keyword. "
                               "Searches job names, comments, argument names, and result "
                               "names/comments. Returns matching jobs with full details."),
                {aiEcu,
                    textParam("keyword", Slot::Keyword, true,
                        QStringLiteral("Search keyword (case-insensitive, e.g. 'misfire', "
                                       "'injector', 'turbo')")),
                    numberParam("maxResults", Slot::Count, Type::Integer, 30,
                        QStringLiteral("Max results to return (default 30)"))})
            .script(QStringLiteral("{ok, result: {ecu, keyword, jobs[], count}}"),
                {ecu, keyword, whole("maxResults", Slot::Count, 30)})
            .call({Slot::Ecu, Slot::Keyword, Slot::Count},
                [](S &s, A a) { return s.searchJobDescriptions(a.ecu, a.keyword, a.count); })
            .done(),

        Row("readEcuDescription", C::ReadsFiles)
            .mcp("morva_read_ecu_description",
                QStringLiteral("Top-level metadata for an ECU (variant, name, comments) parsed "
                               "from the PRG. "
                               "Use this first to orient yourself when the user mentions an ECU "
                               "you haven't seen before."),
                {mcpEcuExample})
            .ai("readEcuDescription", QStringLiteral("Read ECU description text"), {aiEcu})
            .script(QStringLiteral("{ok, result: {ecu, ecuDescription, prgDescription}}"), {ecu})
            .runner(QStringLiteral("string"), {ecu},
                [](R &r, A a) { return QJsonValue(r.readEcuDescription(a.ecu)); })
            .call({Slot::Ecu}, [](S &s, A a) { return s.readEcuDescription(a.ecu); })
            .done(),

        Row("getJobDef", C::ReadsFiles)
            .mcp("morva_describe_job",
                QStringLiteral(
                    "Get detailed metadata for one job: arguments, expected result fields, and "
                    "any human-readable description from the PRG."),
                {mcpEcu,
                    textParam("job", Slot::Job, true, QStringLiteral("Job name, e.g. 'IDENT'"))})
            .ai("getJobDef",
                QStringLiteral("Get one job's result fields (name, type, unit, description), "
                               "arguments and comments"),
                {aiEcu, textParam("jobName", Slot::Job, true, kJobName)})
            .script(QStringLiteral("{ok, result: {ecu, jobName, fields[], fieldCount}}"),
                {ecu, jobName})
            .call({Slot::Ecu, Slot::Job}, [](S &s, A a) { return s.getJobDef(a.ecu, a.job); })
            .done(),

        Row("execJob", C::ChangesVehicle)
            .mcp("morva_run_job",
                QStringLiteral("Execute one EDIABAS job on an ECU and return its result set. "
                               "This talks to the vehicle and may take a few seconds. "
                               "The job's expected arguments come from morva_describe_job. "
                               "For jobs that take positional semicolon-delimited arguments "
                               "(e.g. STATUS_MESSWERTBLOCK_LESEN), pass {\"_raw\": "
                               "\"3;0x1609;0x15FF\"} instead of key/value pairs. "
                               "Numbers are in the user's unit system, each with its unit; a "
                               "converted one also gives the value as measured (\"measured\")."),
                {mcpEcuExample,
                    textParam("job", Slot::Job, true,
                        QStringLiteral("Job name, e.g. 'STATUS_MESSWERTBLOCK_LESEN'")),
                    CommandParameter{QStringLiteral("params"), Slot::Params, Type::Object, false, 0,
                        QStringLiteral("Job arguments as key/value pairs (see "
                                       "morva_describe_job). "
                                       "Use {\"_raw\": \"...\"} for raw EDIABAS argument "
                                       "strings.")}})
            .ai("execJob",
                QStringLiteral("Execute an EDIABAS job on the connected ECU and return results, "
                               "numbers in the user's units (say the unit given with each "
                               "value)"),
                {aiEcu, textParam("jobName", Slot::Job, true, kJobName),
                    CommandParameter{QStringLiteral("params"), Slot::Params, Type::Object, false, 0,
                        QStringLiteral("Optional parameters as JSON object")}})
            .script(QStringLiteral("{ok, result: {ecu, jobName, apiState, sets[], setCount}} | "
                                   "{ok: false, error: {...}}"),
                {ecu, jobName, object("params")})
            .runner(QStringLiteral("{ecu, jobName, state, sets[], setCount, error?}"),
                {ecu, jobName, object("params")},
                [](R &r, A a) { return QJsonValue(r.execJob(a.ecu, a.job, a.params)); })
            .call({Slot::Ecu, Slot::Job, Slot::Params},
                [](S &s, A a) {
                    // The caller's name goes along with the job, so the service knows on whose
                    // behalf it runs. The caller and the cancellation do not come from the JSON:
                    // readArguments does not fill them, so they have to be set before the call.
                    return s.execJobFor(CommandSafety::callerName(a.caller), a.ecu, a.job,
                        a.params, a.cancellation);
                })
            .runsJob()
            .done(),

        Row("readFaultCodes", C::ReadsEcu)
            .mcp("morva_read_fault_codes",
                QStringLiteral("Read stored fault codes (DTCs) from an ECU. "
                               "Returns normalised list with codes, descriptions, frequency and "
                               "environmental data (numbers in the user's unit system, as "
                               "morva_run_job gives them)."),
                {mcpEcu,
                    numberParam("detailed", Slot::Detailed, Type::Flag, 1,
                        QStringLiteral("Try FS_LESEN_DETAIL first; falls back to FS_LESEN"))})
            .ai("readFaultCodes",
                QStringLiteral("Read stored fault codes (DTCs) from an ECU. "
                               "Wraps FS_LESEN_DETAIL (or FS_LESEN as fallback) and returns a "
                               "normalized list with code, description, frequency, and any "
                               "environmental data the ECU exposes. "
                               "Requires live vehicle connection."),
                {aiEcu,
                    numberParam("detailed", Slot::Detailed, Type::Flag, 1,
                        QStringLiteral("If true (default), use FS_LESEN_DETAIL for richer info; "
                                       "if false, use FS_LESEN"))})
            .script(QStringLiteral("{ok, result: {ecu, jobUsed, faultCount, faults[]}}"),
                {ecu, numberParam("detailed", Slot::Detailed, Type::Flag, 1, QString())})
            .call({Slot::Ecu, Slot::Detailed},
                [](S &s, A a) {
                    // The row has neither runsJob() nor fixedJob(), so it is decided by its class
                    // alone and with an empty job name. The detailed flag is true when the client
                    // leaves it out, as its default is 1.
                    return s.readFaultCodesFor(
                        CommandSafety::callerName(a.caller), a.ecu, a.detailed, a.cancellation);
                })
            .done(),

        Row("clearFaultCodes", C::ChangesVehicle)
            .mcp("morva_clear_fault_codes",
                QStringLiteral("Clear stored fault codes (FS_LOESCHEN). Modifies ECU state. "
                               "Confirm with user before invoking."),
                {mcpEcu})
            .ai("clearFaultCodes",
                QStringLiteral("Clear stored fault codes (FS_LOESCHEN). "
                               "Requires live vehicle connection. "
                               "WARNING: destructive \u2014 only call when the user explicitly "
                               "asks to clear faults."),
                {aiEcu})
            .script(QStringLiteral("{ok, result: {ecu, cleared}}"), {ecu})
            .call({Slot::Ecu},
                [](S &s, A a) {
                    // The client sends just an ECU. The fixed job named after this call gives the
                    // decision a job name to look at, which the arguments could not supply.
                    return s.clearFaultCodesFor(
                        CommandSafety::callerName(a.caller), a.ecu, a.cancellation);
                })
            .fixedJob("FS_LOESCHEN")
            .done(),

        Row("getApiState", C::ReadsFiles)
            .mcp("morva_api_state",
                QStringLiteral(
                    "Get current EDIABAS API state (busy/ready/error) and any error text."),
                {})
            .ai("getApiState", QStringLiteral("Get current EDIABAS API state and error info"), {})
            .script(QStringLiteral("{ok, result: {state, stateName, errorText, isReady}}"), {})
            .call({}, [](S &s, A) { return s.getApiState(); })
            .done(),

        Row("setConfig", C::ChangesEdiabas)
            .ai("setConfig",
                QStringLiteral("Set an EDIABAS configuration value (e.g. EcuPath, Interface)"),
                {textParam("key", Slot::Key, true, QStringLiteral("Config key")),
                    textParam("value", Slot::Value, true, QStringLiteral("Config value"))})
            .script(QStringLiteral("{ok, result: {key, value, success}}"),
                {text("key", Slot::Key), text("value", Slot::Value)})
            .runner(QStringLiteral("bool"), {text("key", Slot::Key), text("value", Slot::Value)},
                [](R &r, A a) { return QJsonValue(r.setConfig(a.key, a.value)); })
            .call({Slot::Key, Slot::Value}, [](S &s, A a) { return s.setConfig(a.key, a.value); })
            .done(),

        Row("getCustomJobs", C::ReadsFiles)
            .ai("getCustomJobs",
                QStringLiteral("Get all custom jobs for an ECU from customjobs.xml"),
                {textParam(
                    "ecu", Slot::Ecu, false, QStringLiteral("ECU name (optional, empty for all)"))})
            .script(QStringLiteral("{ok, result: {ecu, jobs[], count}}"),
                {text("ecu", Slot::Ecu, false)})
            .call({Slot::Ecu}, [](S &s, A a) { return s.getCustomJobs(a.ecu); })
            .done(),

        Row("addCustomJob", C::ChangesSettings)
            .ai("addCustomJob", QStringLiteral("Add a new custom job to customjobs.xml"),
                {aiEcu, textParam("jobname", Slot::Job, true, QStringLiteral("EDIABAS job name")),
                    textParam("virtualname", Slot::VirtualName, true,
                        QStringLiteral("Virtual name for display")),
                    textParam("comment", Slot::Comment, true, QStringLiteral("Description")),
                    textParam(
                        "argument", Slot::Argument, true, QStringLiteral("Job argument string"))})
            .script(QStringLiteral("{ok, result: {...}}"),
                {ecu, text("jobname", Slot::Job), text("virtualname", Slot::VirtualName),
                    text("comment", Slot::Comment), text("argument", Slot::Argument)})
            .call({Slot::Ecu, Slot::Job, Slot::VirtualName, Slot::Comment, Slot::Argument},
                [](S &s, A a) {
                    // All five values are texts, so the compiler would not notice two of them
                    // swapped; the order has to match that of the service's parameters. The
                    // comment and the argument must be present but may be empty.
                    return s.addCustomJob(a.ecu, a.job, a.virtualName, a.comment, a.argument);
                })
            .done(),

        Row("deleteCustomJob", C::ChangesSettings)
            .ai("deleteCustomJob", QStringLiteral("Delete a custom job from customjobs.xml"),
                {aiEcu, textParam("jobname", Slot::Job, true, kJobName),
                    textParam(
                        "virtualname", Slot::VirtualName, true, QStringLiteral("Virtual name"))})
            .script(QStringLiteral("{ok, result: {...}}"),
                {ecu, text("jobname", Slot::Job), text("virtualname", Slot::VirtualName)})
            .call({Slot::Ecu, Slot::Job, Slot::VirtualName},
                [](S &s, A a) { return s.deleteCustomJob(a.ecu, a.job, a.virtualName); })
            .done(),

        Row("getSession", C::ReadsFiles)
            .mcp("morva_get_session",
                QStringLiteral(
                    "Get time-series samples for an ECU/job (most-recent session by default)."),
                {mcpEcu, textParam("job", Slot::Job, true, kJobName),
                    textParam("field", Slot::Field, false,
                        QStringLiteral("Optional: restrict to one result field")),
                    numberParam("limit", Slot::Count, Type::Limit, 100,
                        QStringLiteral("Max samples (default 100, at most %1)").arg(maxLimit))})
            .ai("getSession",
                QStringLiteral("Query historical time-series data from today's database (latest "
                               "session only)"),
                {aiEcu, textParam("jobName", Slot::Job, true, kJobName),
                    textParam("fieldName", Slot::Field, false, kAiOptionalField),
                    numberParam("limit", Slot::Count, Type::Limit, 100, kAiMaxSamples)})
            .script(QStringLiteral("{ok, result: {ecu, jobName, samples[], count}}"),
                {ecu, jobName, text("fieldName", Slot::Field, false), limit(100)})
            .call({Slot::Ecu, Slot::Job, Slot::Field, Slot::Count},
                [](S &s, A a) { return s.getSession(a.ecu, a.job, a.field, a.count); })
            .done(),

        Row("listSessions", C::ReadsFiles)
            .mcp("morva_list_sessions",
                QStringLiteral("List logged sessions (recordings) from Morva's database. "
                               "Both `ecu` and `job` are optional filters \u2014 omit both to "
                               "see ALL sessions, pass only `ecu` to see every session for that "
                               "ECU regardless of job, or pass both for the narrowest match. "
                               "Results are sorted most-recent first; each session has a "
                               "sessionId you can pass to morva_get_session to fetch the "
                               "samples, and its caller: who asked for its job (queue, mcp, ai, "
                               "websocket, script or console; empty in older files)."),
                {textParam("ecu", Slot::Ecu, false,
                     QStringLiteral(
                         "Optional: filter to this ECU (e.g. 'MSD80'). Omit for all ECUs.")),
                    textParam("job", Slot::Job, false,
                        QStringLiteral("Optional: filter to this job name. Omit for all jobs.")),
                    numberParam("limit", Slot::Count, Type::Limit, 50,
                        QStringLiteral("Max number of sessions to return (default 50, max "
                                       "practical ~500, at most %1)")
                            .arg(maxLimit))})
            .ai("listSessions",
                QStringLiteral("List all historical sessions for an ECU/job across all "
                               "databases. "
                               "Returns session IDs that can be used with getSessionById, each "
                               "with its caller: who asked for its job (queue, mcp, ai, "
                               "websocket, script or console; empty in older files)."),
                {aiEcu,
                    textParam("jobName", Slot::Job, false,
                        QStringLiteral("Job name (optional, empty for all jobs)")),
                    numberParam("limit", Slot::Count, Type::Limit, 20,
                        QStringLiteral("Max sessions to return (default 20)"))})
            .script(QStringLiteral("{ok, result: {sessions[], count}}"),
                {text("ecu", Slot::Ecu, false), text("jobName", Slot::Job, false), limit(20)})
            .call({Slot::Ecu, Slot::Job, Slot::Count},
                [](S &s, A a) { return s.listSessions(a.ecu, a.job, a.count); })
            .done(),

        Row("getSessionById", C::ReadsFiles)
            .ai("getSessionById",
                QStringLiteral("Query historical time-series data for a specific session by its "
                               "session ID and optional date. "
                               "Use this when the user references a specific session # from the "
                               "job history. "
                               "If the user says 'session #12345 from 2026-04-14', provide both "
                               "sessionId and date."),
                {numberParam("sessionId", Slot::SessionId, Type::Integer, 0,
                     QStringLiteral("Session ID number (e.g. 12345)"), true),
                    textParam("date", Slot::Date, false,
                        QStringLiteral("Date in yyyy-MM-dd format (optional, e.g. 2026-04-14). "
                                       "Required if session ID is not from today.")),
                    textParam("fieldName", Slot::Field, false, kAiOptionalField),
                    numberParam("limit", Slot::Count, Type::Limit, 100, kAiMaxSamples)})
            .script(QStringLiteral("{ok, result: {sessionId, samples[], count}}"),
                {whole("sessionId", Slot::SessionId, 0, true), text("date", Slot::Date, false),
                    text("fieldName", Slot::Field, false), limit(100)})
            .call({Slot::SessionId, Slot::Date, Slot::Field, Slot::Count},
                [](S &s, A a) { return s.getSessionById(a.sessionId, a.date, a.field, a.count); })
            .done(),

        Row("watchLiveValues", C::ReadsFiles)
            .mcp("morva_watch_live_values",
                QStringLiteral("Watch the live values of the jobs running in Morva's job queue "
                               "for a few seconds and return the latest result of each (ECU, "
                               "job, result, value, unit, time). Values are in the user's unit "
                               "system, each with its unit; a converted one also gives the "
                               "value as measured (\"measured\"). Talks to nothing: it reads "
                               "what the queue already runs. Filter by ECU, job and result "
                               "names to keep the answer small."),
                watchParameters("job"))
            .ai("watchLiveValues",
                QStringLiteral("Watch the live values of the jobs running in the job queue for N "
                               "seconds and return the latest result of each, in the user's "
                               "units (say the unit given with each value). Use this when the "
                               "user asks what a running measurement shows now."),
                watchParameters("jobName"))
            .script(QStringLiteral("{ok, result: {seconds, rowCount, rows[]}}, the latest value "
                                   "of each result the job queue runs, watched seconds (1 to "
                                   "%1)")
                        .arg(ScriptingService::MaxWatchSeconds),
                {text("ecu", Slot::Ecu, false), text("jobName", Slot::Job, false),
                    text("results", Slot::Field, false), whole("seconds", Slot::Count, 5)})
            .call({Slot::Ecu, Slot::Job, Slot::Field, Slot::Count},
                [](S &s, A a) {
                    // Here a.count holds seconds, not a number of rows, and a.field holds the
                    // result names. The cancellation and the progress are handed on because the
                    // call lasts as long as the watch.
                    return s.watchLiveValuesFor(
                        a.ecu, a.job, a.field, a.count, a.cancellation, a.progress);
                })
            .done(),

        Row("runScript", C::RunsScript)
            .mcp("morva_run_script",
                QStringLiteral("Execute a JavaScript snippet in Morva's scripting context. "
                               "The scripting context has full access to Morva's APIs (apiInit, "
                               "apiJob, etc.) so this is broadly powerful \u2014 use the "
                               "structured tools above instead unless you genuinely need "
                               "scripting."),
                {textParam(
                    "code", Slot::Code, true, QStringLiteral("JavaScript source to execute"))})
            .script(QStringLiteral("{ok, result: {returnValue, consoleOutput[], errors[], "
                                   "executionTimeMs}}"),
                {text("code", Slot::Code)})
            .call({Slot::Code},
                [](S &s, A a) {
                    // The outside flag picks the way to run: calls from outside also pass the
                    // cancellation and the progress, the other path takes the code alone. The flag
                    // has to be set by whoever fills the arguments, as readArguments does not
                    // touch it.
                    return a.outside ? s.runScriptForOutside(a.code, a.cancellation, a.progress)
                                     : s.runScript(a.code);
                })
            .recordedOutcome(scriptRunOutcome)
            .done(),

        // The EDIABAS set-up as an assistant needs it to find out why an ECU does not answer and
        // which ECU names are valid. They only read files and the process's module list: off the
        // caller's thread.
        Row("getLoadedLibrary", C::ReadsFiles)
            .mcp("morva_get_loaded_dll",
                QStringLiteral("Inspect the currently-loaded EDIABAS library (libapi64.so). "
                               "Returns the path, version, copyright, and detected "
                               "implementation (BMW or EdiabasLib)."),
                {})
            .call({}, [](S &, A) { return EdiabasSetupReader::loadedDll(); })
            .done(),

        Row("getEdiabasConfig", C::ReadsFiles)
            .mcp("morva_get_ediabas_config",
                QStringLiteral("Full picture of the currently-loaded EDIABAS implementation, "
                               "including the identity of its library (libapi64.so) AND its "
                               "active configuration (Interface, COM port / ENET host, ECU "
                               "path, config file paths). "
                               "For BMW EDIABAS this reads ediabas.ini + obd.ini. "
                               "For EdiabasLib it reads EdiabasLib.config. "
                               "Use this when diagnosing 'why isn't the ECU responding?' \u2014 "
                               "Interface type and port often hold the answer."),
                {})
            .call({}, [](S &, A) { return EdiabasSetupReader::ediabasConfig(); })
            .done(),

        Row("listEcus", C::ReadsFiles)
            .mcp("morva_list_ecus",
                QStringLiteral("List every ECU (.prg file) available to EDIABAS \u2014 i.e. the "
                               "set of ecu names you can pass to morva_run_job / "
                               "morva_list_jobs. "
                               "Pulls from whichever directory the loaded EDIABAS "
                               "implementation actually reads (EdiabasLib's config EcuPath or "
                               "BMW's ediabas.ini EcuPath). "
                               "Use this first when you don't know an ECU name; faster and "
                               "cheaper than guessing."),
                {textParam("filter", Slot::Keyword, false,
                    QStringLiteral("Optional case-insensitive substring filter on ECU name (e.g. "
                                   "'msd' finds MSD80, MSD81, ...). Empty returns all."))})
            .call({Slot::Keyword}, [](S &, A a) { return EdiabasSetupReader::listEcus(a.keyword); })
            .done(),

        // The WebSocket server's commands, on the client's own jobs (its queue jobs, its
        // one-shots, which the server's JobControl keeps). Starting a job and running one once
        // are job runs, decided by the job's name; stopping ends a job of the queue and starts
        // nothing.
        Row("startJob", C::ChangesVehicle)
            .webSocket("startjob",
                QStringLiteral(
                    "Start a job in the WebSocket clients' job queue; its results are pushed."),
                {wsPrg, wsJob, wsArg,
                    textParam("virtual", Slot::VirtualName, false,
                        QStringLiteral("Virtual name for display")),
                    textParam("requestorId", Slot::RequestorId, false,
                        QStringLiteral("Who asked, shown with the job"))})
            .call({Slot::Ecu, Slot::Job, Slot::Argument, Slot::VirtualName, Slot::RequestorId},
                [](S &, A a) {
                    return requestorAnswer(a, QStringLiteral("startjob"), [&a](RequestorJobs &r) {
                        // Five texts in a row, in the order ECU, job, argument, virtual name,
                        // requestor. A swap would still compile. The three optional ones are empty
                        // strings when the client left them out.
                        return r.startJob(
                            JobStartParams{a.ecu, a.job, a.argument, a.virtualName, a.requestorId});
                    });
                })
            .runsJob()
            .done(),

        Row("stopJob", C::ReadsFiles)
            .webSocket("stopjob", QStringLiteral("Stop a job of the WebSocket clients' job queue."),
                {wsPrg, wsJob})
            .call({Slot::Ecu, Slot::Job},
                [](S &, A a) {
                    // The queue job is named by ECU and job together. The argument it was started
                    // with takes no part, as this command does not declare one.
                    return requestorAnswer(a, QStringLiteral("stopjob"),
                        [&a](RequestorJobs &r) { return r.stopJob(a.ecu, a.job); });
                })
            .done(),

        Row("runJobOnce", C::ChangesVehicle)
            .webSocket("runjobonce",
                QStringLiteral("Run one job once through the runner and answer its result to "
                               "the client whose socketId the command carries."),
                {wsPrg, wsJob, wsArg}, {QStringLiteral("socketId")})
            .call({Slot::Ecu, Slot::Job, Slot::Argument},
                [](S &, A a) {
                    return requestorAnswer(a, QStringLiteral("runjobonce"), [&a](RequestorJobs &r) {
                        // a.requestor is not the requestorId text that startjob takes: no
                        // parameter fills it, so it has to be set beside the requestor's jobs. The
                        // socketId is declared only as an identifier, so it does not pass through
                        // readArguments either.
                        return r.runOnce(a.requestor, a.ecu, a.job, a.argument, a.progress);
                    });
                })
            .runsJob()
            .done(),

        Row("listQueueJobs", C::ReadsFiles)
            .webSocket("listjobs",
                QStringLiteral("List the jobs of the WebSocket clients' job queue."), {})
            .call({},
                [](S &, A a) {
                    // The client's word is "listjobs" while the operation is listQueueJobs; the
                    // operation listJobs is a different row that lists the jobs of an ECU. The
                    // lambda captures nothing because the call needs no arguments.
                    return requestorAnswer(a, QStringLiteral("listjobs"),
                        [](RequestorJobs &r) { return r.listJobs(); });
                })
            .done(),

        Row("ping", C::ReadsFiles)
            .webSocket(
                "ping", QStringLiteral("Ask the server to answer, to see that it is there."), {})
            .call({},
                [](S &, A) {
                    // Answers without the service and without the requestor's jobs, so it works
                    // even when neither has anything to give.
                    return QJsonObject{{QStringLiteral("ok"), true}};
                })
            .notRecorded()
            .done(),

        // The operations only scripts reach.
        Row("apiInit", C::ChangesEdiabas)
            .script(QStringLiteral("{ok, result: {success, apiState}}"), {})
            .runner(QStringLiteral("bool"), {}, [](R &r, A) { return QJsonValue(r.apiInit()); })
            .call({}, [](S &s, A) { return s.apiInit(); })
            .done(),

        Row("apiEnd", C::ChangesEdiabas)
            .script(QStringLiteral("{ok, result: {success}}"), {})
            .runner(QStringLiteral("nothing; ends the EDIABAS session"), {},
                [](R &r, A) {
                    r.apiEnd();
                    // A runner call has to return a value, so a method without a result answers
                    // Undefined. That is distinct from null, which would be a value of its own.
                    return QJsonValue(QJsonValue::Undefined);
                })
            .call({}, [](S &s, A) { return s.apiEnd(); })
            .done(),

        Row("applyConfig", C::ChangesSettings)
            .script(QStringLiteral("{ok, result: {applied[], errors[]}}"), {object("config", true)})
            .call({Slot::Params},
                [](S &s, A a) { return s.applyConfig(QJsonObject::fromVariantMap(a.params)); })
            .done(),

        Row("runScriptFile", C::RunsScript)
            .script(QStringLiteral("same as runScript, the code read from a .js file of the "
                                   "scripts folder"),
                {text("filePath", Slot::Path)})
            .call({Slot::Path}, [](S &s, A a) { return s.runScriptFile(a.path); })
            .recordedOutcome(scriptRunOutcome)
            .done(),

        Row("runJob", C::ChangesVehicle)
            .runner(QStringLiteral("string"), {ecu, jobName, priority, object("params")},
                [](R &r, A a) { return QJsonValue(r.runJob(a.ecu, a.job, a.count, a.params)); })
            .runsJob()
            .done(),

        Row("runJobAsync", C::ChangesVehicle)
            .runner(QStringLiteral("nothing; callback(error, text) runs after the script ended"),
                {ecu, jobName, priority, object("params"),
                    whole("callback", Slot::Callback, 0, true)},
                [](R &r, A a) {
                    // The callback arrives as a whole number, not as a function, and is required,
                    // so the default of 0 does not stand in for a missing one. As in runJob,
                    // a.count is the priority.
                    r.runJobAsyncForHost(a.ecu, a.job, a.count, a.params, quint64(a.callback));
                    return QJsonValue(QJsonValue::Undefined);
                })
            .runsJob()
            .done(),

        Row("simpleJob", C::ReadsFiles)
            .runner(QStringLiteral("nothing; logs the message"),
                {text("message", Slot::Value, false)},
                [](R &r, A a) {
                    // The message sits in the Value slot, which is not a name slot, and it is
                    // optional, so calling without a message logs an empty text.
                    r.simpleJob(a.value);
                    return QJsonValue(QJsonValue::Undefined);
                })
            .done(),

        Row("calculate", C::ReadsFiles)
            .runner(QStringLiteral("a + b"),
                {whole("a", Slot::Count, 0, true), whole("b", Slot::Second, 0, true)},
                [](R &r, A a) { return QJsonValue(r.calculate(a.count, a.second)); })
            .done(),

        Row("apiState", C::ReadsFiles)
            .runner(QStringLiteral("int"), {}, [](R &r, A) { return QJsonValue(r.apiState()); })
            .done(),

        Row("apiErrorText", C::ReadsFiles)
            .runner(
                QStringLiteral("string"), {}, [](R &r, A) { return QJsonValue(r.apiErrorText()); })
            .done(),

        Row("readDescription", C::ReadsFiles)
            .runner(QStringLiteral("string"), {ecu},
                [](R &r, A a) { return QJsonValue(r.readDescription(a.ecu)); })
            .done(),

        Row("getJobInfos", C::ReadsFiles)
            .runner(QStringLiteral("[{name, address}, ...]"), {ecu},
                [](R &r, A a) { return QJsonValue(r.getJobInfos(a.ecu)); })
            .done(),
        Row("writeFile", C::WritesScriptFiles)
            .runner(QStringLiteral("true; the file below the scripts folder, else throws why"),
                {text("path", Slot::Path), text("content", Slot::Content, false)},
                [](R &r, A a) {
                    QString why;
                    // The condition is evaluated first, so writeFile has filled why before the
                    // refusal is built from it. The refusal is wrapped because a plain text would
                    // look like an ordinary answer of the method.
                    return r.writeFile(a.path, a.content, &why)
                        ? QJsonValue(true)
                        : ScriptCommandTable::runnerRefusal(why);
                })
            .done(),

        Row("startHeadlessJob", C::ChangesVehicle)
            .runner(QStringLiteral("bool"),
                {ecu, jobName, text("jobArgument", Slot::Argument, false),
                    text("virtualName", Slot::VirtualName, false),
                    numberParam("keep", Slot::Keep, Type::Flag, 0, QString())},
                [](R &r, A a) {
                    // keep is a flag with the default 0, so a script that leaves it out passes
                    // false. The argument and the virtual name arrive as empty texts in the same
                    // case.
                    return QJsonValue(
                        r.startHeadlessJob(a.ecu, a.job, a.argument, a.virtualName, a.keep));
                })
            .runsJob()
            .done(),

        // Ends a queue job and starts nothing, as a WebSocket client's stopjob does.
        Row("stopHeadlessJob", C::ReadsFiles)
            .runner(QStringLiteral("bool"), {ecu, jobName},
                [](R &r, A a) { return QJsonValue(r.stopHeadlessJob(a.ecu, a.job)); })
            .done(),

        Row("getJobResults", C::ReadsFiles)
            .runner(QStringLiteral("JSON object"), {ecu, jobName},
                [](R &r, A a) { return QJsonValue(r.getJobResults(a.ecu, a.job)); })
            .done(),

    };
}

// Turns a face into a JSON schema, in one of two styles. The MCP style closes the object against
// undeclared members and leaves out an empty "required"; the AI style says nothing about further
// members and lists "required" even when it is empty.
QJsonObject commandSchema(const CommandFace &face, bool mcp)
{
    QJsonObject properties;
    QJsonArray required;
    for (const CommandParameter &parameter : face.parameters) {
        // Only the type and the description are told. Defaults and limits reach a client through
        // the wording of the description.
        QJsonObject property{{QStringLiteral("type"), commandSchemaType(parameter.type)},
            {QStringLiteral("description"), parameter.description}};
        // The members of a job's params depend on the job, so this object has to stay open
        // although the object around it is closed.
        if (mcp && parameter.type == Type::Object)
            property.insert(QStringLiteral("additionalProperties"), true);
        // The insert stores the property as it is at this moment, so it has to follow the addition
        // above.
        properties.insert(parameter.name, property);
        if (parameter.required)
            required.append(parameter.name);
    }
    QJsonObject schema{{QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), properties}};
    if (mcp) {
        // This tells the client what to send; it is not the check itself. readArguments looks up
        // the declared names and passes over others.
        schema.insert(QStringLiteral("additionalProperties"), false);
        if (!required.isEmpty())
            schema.insert(QStringLiteral("required"), required);
    } else {
        // An operation without parameters, such as getApiState, therefore gets "required": [] in
        // the AI style.
        schema.insert(QStringLiteral("required"), required);
    }
    return schema;
}

} // namespace

// Gives the job name that the safety decision is about. clearFaultCodes gives FS_LOESCHEN, execJob
// called with the job IDENT gives IDENT. getJobDef gives an empty string although it has a job
// argument, since it only describes the job and does not run it.
QString ScriptCommand::decidedJob(const CommandArguments &arguments) const
{
    if (!fixedJob.isEmpty())
        return fixedJob;
    return runsJob ? arguments.job : QString();
}

// Judged by the class of the row alone. runScript gives false whatever its code goes on to call,
// and so do the rows that change the EDIABAS set-up.
bool ScriptCommand::talksToEcu() const
{
    return safety == CommandClass::ReadsEcu || safety == CommandClass::ChangesVehicle;
}

// Works on what the arguments hold now, so readArguments has to have filled them; before that the
// job of an execJob would be empty. Nothing is changed or remembered, so it can be asked again
// with other grants.
CommandDecision ScriptCommand::decide(
    const CommandArguments &arguments, CommandCaller caller, const CommandGrants &grants) const
{
    // A fixed job is decided by its name too: a user who listed FS_LOESCHEN among the jobs that
    // only read has said so for every caller.
    return CommandSafety::decide(
        safety, runsJob || !fixedJob.isEmpty(), decidedJob(arguments), caller, grants);
}

namespace ScriptCommandTable {

// There is one table for the whole program, and it is not changed after it is built. The pointers
// that the find functions return point into it and stay good until the program ends.
const QList<ScriptCommand> &commands()
{
    // Built by the first call; the language makes other threads wait until it is complete. The
    // rows copy the description constants at the top of the file, so the first call has to come
    // after this file's statics are set up.
    static const QList<ScriptCommand> table = buildCommandTable();
    return table;
}

// Finds the row by the exact MCP name, with case counting. Null means that no row offers this
// tool, which includes operations that exist under another face only.
const ScriptCommand *findMcp(const QString &toolName)
{
    for (const ScriptCommand &command : commands()) {
        // Rows without an MCP face have an empty name. Without the first test an empty tool name
        // would match the first of them.
        if (!command.mcp.name.isEmpty() && command.mcp.name == toolName)
            return &command;
    }
    return nullptr;
}

// The AI names are a separate set: "listJobs" is found here, "morva_list_jobs" only by findMcp.
const ScriptCommand *findAi(const QString &toolName)
{
    for (const ScriptCommand &command : commands()) {
        if (!command.ai.name.isEmpty() && command.ai.name == toolName)
            return &command;
    }
    return nullptr;
}

// Finds a row by the object and the method a script used. The result does not say which of the two
// faces matched; scriptFace answers that from the same object name.
const ScriptCommand *findScript(const QString &object, const QString &method)
{
    // Every call a script makes asks here: one look-up by object and method.
    static const QHash<QString, QHash<QString, const ScriptCommand *>> faces = [] {
        QHash<QString, QHash<QString, const ScriptCommand *>> all;
        for (const ScriptCommand &command : commands()) {
            // A row with both faces is entered twice, under "scripting" and under "jobRunner", and
            // both entries point to the same command.
            for (const CommandFace *face : {&command.script, &command.runner}) {
                // The name is cut at its first dot: "jobRunner.runJob" gives the object
                // "jobRunner" and the method "runJob". Faces that were not set are left out, so no
                // empty key gets into the hash.
                if (!face->name.isEmpty())
                    all[face->name.section(QLatin1Char('.'), 0, 0)].insert(
                        face->name.section(QLatin1Char('.'), 1), &command);
            }
        }
        return all;
    }();
    // value() gives an empty inner hash for an unknown object and a null pointer for an unknown
    // method, so both cases end as null without a test of their own.
    return faces.value(object).value(method);
}

// Any object other than "scripting" gets the runner face, so the object should be one that
// findScript has accepted for this command. For another it may return a face with an empty name.
const CommandFace &scriptFace(const ScriptCommand &command, const QString &object)
{
    return object == QLatin1String("scripting") ? command.script : command.runner;
}

// Scripts call by position, readArguments reads by name; this joins the two. Arguments a script
// leaves off at the end are simply missing from the object and get their defaults or are refused
// as required.
QJsonObject positionalArguments(const CommandFace &face, const QJsonArray &arguments)
{
    QJsonObject named;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Arguments beyond the declared ones get a name counted from 1. listJobs("MSD80", 5)
        // becomes ecu "MSD80" and argument2 5. readArguments then passes over argument2, but the
        // object still shows that it was sent.
        const QString name = i < face.parameters.size() ? face.parameters.at(i).name
                                                        : QStringLiteral("argument%1").arg(i + 1);
        named.insert(name, arguments.at(i));
    }
    return named;
}

// Compares the client's word, not the operation: "startjob" finds the row startJob, while
// "startJob" finds nothing.
const ScriptCommand *findWebSocket(const QString &command)
{
    for (const ScriptCommand &row : commands()) {
        if (!row.webSocket.name.isEmpty() && row.webSocket.name == command)
            return &row;
    }
    return nullptr;
}

// Finds a row whatever faces it has. The empty-name test of the other look-ups is not needed, as
// the Row constructor gives each row its operation.
const ScriptCommand *findOperation(const QString &operation)
{
    for (const ScriptCommand &row : commands()) {
        if (row.operation == operation)
            return &row;
    }
    return nullptr;
}

// Makes the slot mapping available outside this file. The result is null for a slot that is not
// text, so it has to be tested, and a text written through it does not pass the checks of
// readArguments.
QString *textSlot(CommandArguments *values, CommandSlot slot)
{
    return commandTextSlot(values, slot);
}

// Writes the help from the same faces that the look-ups use, so a method appears in it exactly
// when its face is set. The lines begin with "//", which keeps the text a comment within
// JavaScript source.
QString scriptHelp()
{
    QString help;
    // The pointer to member picks which face of each row to print, so one piece of code serves
    // both sections.
    const auto section = [&help](const QString &title, const CommandFace ScriptCommand::*face) {
        help += QStringLiteral("// ---- ") + title + QStringLiteral(" ----\n");
        for (const ScriptCommand &command : commands()) {
            const CommandFace &method = command.*face;
            if (method.name.isEmpty())
                continue;
            QStringList arguments;
            // A question mark marks an optional argument. The session query becomes
            // "scripting.getSession(ecu, jobName, fieldName?, limit?)", followed by the arrow and
            // the answer's shape.
            for (const CommandParameter &parameter : method.parameters)
                arguments << parameter.name + QLatin1String(parameter.required ? "" : "?");
            help += QStringLiteral("// ") + method.name + QLatin1Char('(')
                + arguments.join(QStringLiteral(", ")) + QStringLiteral(") -> ")
                + method.description + QLatin1Char('\n');
        }
    };
    section(QStringLiteral("scripting (structured JSON API)"), &ScriptCommand::script);
    help += QStringLiteral("//\n");
    section(QStringLiteral("jobRunner (low-level EDIABAS; ecu is the same object)"),
        &ScriptCommand::runner);
    return help;
}

// An empty result means that the name passes; otherwise it is the message to show. readArguments
// applies this to whatever parameter fills the Ecu slot, under any name.
QString checkEcuName(const QString &ecu)
{
    return commandNameRefusal(ecu, "ECU");
}

// Same rules as for an ECU, only the word in the message differs. It does not check that the job
// exists.
QString checkJobName(const QString &job)
{
    return commandNameRefusal(job, "job");
}

// Reads a whole number that may come as a number or as text. Three outcomes have to be kept apart:
// a missing or null value gives the default, a usable one its number, and anything else nullopt,
// which readArguments turns into a refusal.
std::optional<int> readInteger(const QJsonValue &value, int defaultValue)
{
    if (value.isUndefined() || value.isNull())
        return defaultValue;
    if (value.isDouble()) {
        const double number = value.toDouble();
        // JSON numbers are doubles here, so 3.0 passes as 3, while 3.5 and 2147483648 are refused.
        // The range has to be tested before the cast, because converting a double that does not
        // fit into an int is undefined behaviour.
        if (!std::isfinite(number) || std::trunc(number) != number
            || number < std::numeric_limits<qint32>::min()
            || number > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return static_cast<int>(number);
    }
    if (value.isString()) {
        bool ok = false;
        // Base 10 is fixed, so " 42 " gives 42 and "0x10" fails. The text "3.0" fails as well,
        // although the number 3.0 is accepted above. toInt also clears ok when the number does not
        // fit.
        const int number = value.toString().trimmed().toInt(&ok, 10);
        if (ok)
            return number;
    }
    // Booleans, arrays, objects and texts that hold no whole number end here. A true is not taken
    // as 1.
    return std::nullopt;
}

// The counterpart of readInteger for flags, with the same three outcomes. The result is an
// optional of bool, so a caller has to test that it holds something before reading the flag: an
// optional holding false is still a valid answer.
std::optional<bool> readFlag(const QJsonValue &value, bool defaultValue)
{
    if (value.isUndefined() || value.isNull())
        return defaultValue;
    if (value.isBool())
        return value.toBool();
    // Numbers stop here: a JSON 1 is refused, while the text "1" is read as true further down.
    if (!value.isString())
        return std::nullopt;
    // Spaces around the word and its case do not count, so " Yes" is read as true.
    const QString word = value.toString().trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1") || word == QLatin1String("yes")
        || word == QLatin1String("on"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("0") || word == QLatin1String("no")
        || word == QLatin1String("off"))
        return false;
    return std::nullopt;
}

std::optional<QJsonObject> readArguments(
    const CommandFace &face, const QJsonObject &arguments, CommandArguments *values)
{
    // Returns the error envelope of the first parameter that fails, or nullopt when all are good,
    // so a result that holds something means refusal. Parameters before the failing one are
    // already stored by then, so values must not be used after a refusal. Members the face does
    // not declare are passed over.
    for (const CommandParameter &parameter : face.parameters) {
        const QJsonValue value = arguments.value(parameter.name);
        // A null sent by the client counts the same as a member that was not sent.
        const bool absent = value.isUndefined() || value.isNull();
        switch (parameter.type) {
        case Type::Text: {
            // Text is not converted from other types: an ECU given as the number 5 is refused and
            // not read as "5".
            if (!absent && !value.isString())
                return invalidArgs(parameter.name + QStringLiteral(" must be a string"));
            const QString text = value.toString();
            // An empty text fails only for a required parameter in a name slot. An empty optional
            // ECU goes through, which getCustomJobs documents as asking for all, and an empty
            // required keyword goes through as well.
            if (parameter.required
                && (absent || (text.isEmpty() && commandSlotIsName(parameter.slot))))
                return invalidArgs(parameter.name + QStringLiteral(" is required"));
            QString refusal;
            // The slot decides which check applies, not the parameter's name, so "prg", "jobname"
            // and "jobName" are covered alike. Texts in other slots are not checked as names here.
            if (parameter.slot == Slot::Ecu)
                refusal = checkEcuName(text);
            else if (parameter.slot == Slot::Job)
                refusal = checkJobName(text);
            if (!refusal.isEmpty()) {
                // The refusal can end with the name as it was sent, because the last check in
                // commandNameRefusal appends it. That is why it goes through maskedLeft and
                // escapeForLog before it reaches the log.
                MLOG_WARN("scripting",
                    face.name + QStringLiteral(": ")
                        + morva::escapeForLog(platform::SecretValues::maskedLeft(refusal, 200)));
                return invalidArgs(refusal);
            }
            // An optional text that is missing is stored too, as an empty one, so a value left in
            // the structure from earlier does not survive for a declared parameter.
            if (QString *slot = commandTextSlot(values, parameter.slot))
                *slot = text;
            break;
        }
        case Type::Integer:
        case Type::Limit: {
            // This has to come before readInteger, which would turn the missing value into the
            // default: a missing sessionId would otherwise ask for session 0.
            if (parameter.required && absent)
                return invalidArgs(parameter.name + QStringLiteral(" is required"));
            const std::optional<int> number = readInteger(value, parameter.defaultValue);
            if (!number)
                return invalidArgs(parameter.name + QStringLiteral(" must be a whole number"));
            // A limit out of range is brought into it and not refused: -5 becomes 0, and a number
            // above MaxSessionLimit becomes MaxSessionLimit. Other integers keep the value they
            // were sent with.
            const int kept
                = parameter.type == Type::Limit ? qBound(0, *number, MaxSessionLimit) : *number;
            // Numbers without a slot of their own here go to count: limits, row maxima, seconds
            // and priorities. Two integers of one face need different slots or the second
            // overwrites the first; calculate(2, 3) works because a goes to count and b to second.
            // A new number slot needs a branch here.
            if (parameter.slot == Slot::SessionId)
                values->sessionId = kept;
            else if (parameter.slot == Slot::Second)
                values->second = kept;
            else if (parameter.slot == Slot::Callback)
                values->callback = kept;
            else
                values->count = kept;
            break;
        }
        case Type::Flag: {
            // The default is stored as an int, so any number but 0 means true. Below, only the
            // Keep slot goes to keep; a flag in another slot ends in detailed.
            const std::optional<bool> flag = readFlag(value, parameter.defaultValue != 0);
            if (!flag)
                return invalidArgs(parameter.name + QStringLiteral(" must be true or false"));
            (parameter.slot == Slot::Keep ? values->keep : values->detailed) = *flag;
            break;
        }
        case Type::Object:
            if (!absent && !value.isObject())
                return invalidArgs(parameter.name + QStringLiteral(" must be an object"));
            // A missing object gives an empty map, so the lambdas can read params without a test.
            values->params = value.toObject().toVariantMap();
            break;
        }
    }
    return std::nullopt;
}

// Lists the names a call may carry, those of its parameters first and then its identifiers. For
// runjobonce that is prg, job, arg, requestId and socketId. answerUnrun uses the list to say which
// arguments belong to the row.
QStringList declaredNames(const CommandFace &face)
{
    QStringList names;
    for (const CommandParameter &parameter : face.parameters)
        names << parameter.name;
    return names + face.identifiers;
}

// The schema closed against undeclared members, for a row's MCP face. It takes any face, so the
// caller has to pass the MCP one.
QJsonObject mcpSchema(const CommandFace &face)
{
    return commandSchema(face, true);
}

// The looser style, with "required" present even when empty, for a row's AI face.
QJsonObject aiSchema(const CommandFace &face)
{
    return commandSchema(face, false);
}

// The one shape of a failed answer. outcome() below reads the code back from it, so both have to
// change together.
QJsonObject errorEnvelope(const QString &code, const QString &message)
{
    return QJsonObject{
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
        {QStringLiteral("ok"), false}};
}

// Keeps the code for a refused permission in one place, so it is recorded under the same word
// wherever it is used.
QJsonObject deniedEnvelope(const QString &message)
{
    return errorEnvelope(QStringLiteral("PERMISSION_DENIED"), message);
}

namespace {
// The member of a runner's answer that holds its refusal; no plain value of a runner call has it.
const QString RefusalMember = QStringLiteral("\u0001refused");
} // namespace

// A runner's answer is a plain value without "ok", so a refusal needs a form that cannot be
// mistaken for one. The reason must not be empty, because refusalReason returns an empty text for
// "not refused".
QJsonValue runnerRefusal(const QString &reason)
{
    return QJsonObject{{RefusalMember, reason}};
}

// Undoes runnerRefusal. An ordinary answer, object or not, gives an empty string, so the caller
// can tell a refusal just by testing for text.
QString refusalReason(const QJsonValue &answer)
{
    return answer.isObject() ? answer.toObject().value(RefusalMember).toString() : QString();
}

// Shortens an envelope to the word kept in the record: "ok" for success, otherwise the error's
// code. A missing "ok" counts as failure.
QString outcome(const QJsonObject &envelope)
{
    if (envelope.value(QStringLiteral("ok")).toBool())
        return QStringLiteral("ok");
    const QJsonValue code
        = envelope.value(QStringLiteral("error")).toObject().value(QStringLiteral("code"));
    // A code may be text or a number. The text is taken as it is and 7 becomes "7"; an envelope
    // without any code is recorded as "0".
    return code.isString() ? code.toString() : QString::number(code.toInt());
}

// Passes the call on to the log of outside actions. The declared names are optional, so leaving
// them out is something different from an empty list, which says that none of the arguments
// belongs to a known row.
void recordCall(CommandCaller caller, const QString &name, const QJsonObject &arguments,
    const QString &outcome, qint64 elapsedMs, const std::optional<QStringList> &declared)
{
    // What the user types in the console is not an outside action, so it is left out here and
    // callers need not test for it.
    if (caller != CommandCaller::Console)
        OutsideActionLog::instance()->record(caller, name, arguments, outcome, elapsedMs, declared);
}

// For a call that was refused before it ran: it is recorded and its envelope is returned
// unchanged, so the caller can return this result directly. The name is looked up again here, so
// the function also serves names that no row has.
QJsonObject answerUnrun(CommandCaller caller, const QString &name, const QJsonObject &arguments,
    const QJsonObject &envelope)
{
    // A name the table has keeps the arguments its row declares; any other is recorded by names only.
    const ScriptCommand *command = caller == CommandCaller::Ai ? findAi(name)
        : caller == CommandCaller::WebSocket                   ? findWebSocket(name)
                                                               : findMcp(name);
    // Has to pick the face by the same caller as the look-up above, or the names would be those of
    // another face. A caller that is neither AI nor WebSocket is treated as MCP in both places.
    const QStringList declared = !command    ? QStringList()
        : caller == CommandCaller::Ai        ? declaredNames(command->ai)
        : caller == CommandCaller::WebSocket ? declaredNames(command->webSocket)
                                             : declaredNames(command->mcp);
    // The elapsed time is 0 because nothing was run. The outcome is the envelope's error code,
    // such as PERMISSION_DENIED.
    recordCall(caller, name, arguments, outcome(envelope), 0, declared);
    return envelope;
}

} // namespace ScriptCommandTable
