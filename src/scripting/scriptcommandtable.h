#pragma once
// Every operation of the scripting service that an outside caller or a script reaches, written
// once, as one row: its names (the MCP tool, the AI tool, the WebSocket command, the script's
// `scripting` and `jobRunner` methods, where each offers it), the arguments under each name with
// their types and JSON Schema, one rule for reading them, the operation's safety class, its help
// text and the call it makes. The MCP tools, the AI tool executor, the script thread serving its
// host, the console's help and the WebSocket message codec are loops over this table; what they
// offer is what they run, and they run it through the command bus (CommandBus), which runs every
// row off the caller's thread: the WebSocket server's commands too.
//
// A script passes its arguments by position: the face's parameters, in order, name them, and from
// there they are read by the same rule as a caller's named ones. What `jobRunner` answers is a
// plain value (its row's runnerCall), handed back in the envelope's "result".
//
// Reading arguments, the same for every caller:
// - a text is a JSON string; a missing or null one is empty;
// - a whole number is a JSON number with a whole value within 32 bits, or a text holding a
//   base-10 integer with blanks around; missing or null gives the default;
// - a limit is a whole number kept within 0..MaxSessionLimit;
// - a flag is a JSON boolean, or the text true/1/yes/on or false/0/no/off in any case with blanks
//   around; missing or null gives the default;
// - an object is a JSON object; missing or null gives the empty one;
// - a required argument must be there; a required name (ECU, job, table, key, code, virtual name)
//   must not be empty.
// Anything else is refused with INVALID_ARGS and a message naming the argument as the caller
// spells it ("job is required", "maxRows must be a whole number"), before any safety question.
//
// ECU and job names are checked for every operation (checkEcuName, checkJobName): a name that could
// leave the ECU folder or reach EDIABAS as something other than a name is refused with
// INVALID_ARGS.
//
// The table is built once (thread-safe) and only read; any thread.

#include "core/commandcancellation.h"
#include "scripting/commandprogress.h"
#include "scripting/commandsafety.h"
#include "scripting/requestorjobs.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class JobRunner;
class ScriptingService;

// Which value of a call an argument fills.
enum class CommandSlot {
    Ecu,
    Job,
    Table,
    Keyword,
    Field,
    Date,
    Key,
    Value,
    VirtualName,
    Comment,
    Argument,
    Code,
    Count, // maxRows, maxResults, limit
    SessionId,
    Detailed,
    Params,
    Path, // a file of the scripts folder
    Content, // the text written to a file
    Second, // the second number of a calculation
    Callback, // the script's number of an asynchronous run's callback
    Keep, // a queue job a script starts stays after the script
    RequestorId, // who asked, as the caller names itself, shown with the job
};

enum class CommandArgType { Text, Integer, Limit, Flag, Object };

// The values of one call, read from its arguments.
struct CommandArguments
{
    QString ecu, job, table, keyword, field, date, key, value, virtualName, comment, argument, code;
    int count = 0;
    int sessionId = 0;
    bool detailed = true;
    QVariantMap params;
    QString path, content;
    int second = 0;
    int callback = 0;
    bool keep = false;
    QString requestorId; // as the caller names itself; requestor (below) is who it is
    // Called by an outside caller (a script it had run is recorded as such).
    bool outside = false;
    // Who called: kept on the jobs the call runs, so the day database says who asked.
    CommandCaller caller = CommandCaller::Console;
    // The call's cancellation (may be null): work that waits or runs long stops with it.
    CommandCancellationPtr cancellation;
    // Where long work tells how far it came (may be empty); any thread.
    CommandProgress progress;
    // The requestor's own jobs and who it is, for the rows its door runs them through (the
    // WebSocket commands); null for every other caller.
    std::shared_ptr<RequestorJobs> requestorJobs;
    RequestorJobs::Requestor requestor;
};

struct CommandParameter
{
    QString name; // as this caller spells it
    CommandSlot slot;
    CommandArgType type;
    bool required = false;
    int defaultValue = 0; // Integer and Limit; a Flag's default is non-zero for true
    QString description;
};

// How one caller offers an operation; an empty name: not offered to that caller. A script's
// face's description is what the console's help says the call answers.
struct CommandFace
{
    QString name;
    QString description;
    QList<CommandParameter> parameters;
    // Members that say whom the answer is for (a WebSocket command's "requestId" and "socketId"):
    // read by the door, never by the call, and kept in the record as sent.
    QStringList identifiers;
};

struct ScriptCommand
{
    using Call = std::function<QJsonObject(ScriptingService &, const CommandArguments &)>;
    // A call of the script's `jobRunner`: the plain value it answers (undefined for none).
    using RunnerCall = std::function<QJsonValue(JobRunner &, const CommandArguments &)>;

    QString operation; // the scripting service's operation, e.g. "execJob"
    CommandClass safety = CommandClass::ReadsFiles;
    // A job run: its class follows the job (JobSafety), read from the Job slot.
    bool runsJob = false;
    // The EDIABAS job the operation always runs (FS_LOESCHEN): decided like a job run of it.
    QString fixedJob;
    CommandFace mcp;
    CommandFace ai;
    // A script's `scripting.<operation>` ("scripting.execJob"), its arguments by position.
    CommandFace script;
    // A script's `jobRunner.<method>` ("jobRunner.execJob"), served by runnerCall.
    CommandFace runner;
    // How a WebSocket client sends it: the command word of its "cmd" member and the members it
    // carries. The server hands each command to the bus like every other door; the row's call acts
    // on the client's own jobs (CommandArguments::requestorJobs).
    CommandFace webSocket;
    Call call;
    // A call of it goes into the record of outside actions; a WebSocket ping does not (it only
    // asks whether the server is there, as a page does every few seconds).
    bool recorded = true;
    // The slots call reads its values from: what every face offering call must fill.
    QList<CommandSlot> reads;
    RunnerCall runnerCall;
    // The outcome the record of outside actions gives a call of it, when the envelope's own ("ok"
    // or the error code) does not tell it (a script's run).
    std::function<QString(const QJsonObject &)> recordedOutcome;

    // The job the decision is about: the fixed one or the Job slot of a job run; else empty.
    QString decidedJob(const CommandArguments &arguments) const;
    // Runs EDIABAS jobs (the fault-memory operations and job runs).
    bool talksToEcu() const;
    // The decision for this call.
    CommandDecision decide(
        const CommandArguments &arguments, CommandCaller caller, const CommandGrants &grants) const;
};

namespace ScriptCommandTable {
// The most sessions or samples one session query answers, whatever limit a caller asks for.
inline constexpr int MaxSessionLimit = 10000;
// The longest ECU or job name taken.
inline constexpr int MaxNameLength = 255;

// Every operation, in the order of the AI catalogue (operations the AI does not offer last).
const QList<ScriptCommand> &commands();
// The operation the MCP tool or AI tool of exactly that name runs, or null.
const ScriptCommand *findMcp(const QString &toolName);
const ScriptCommand *findAi(const QString &toolName);
// The operation a script's call of object ("scripting" or "jobRunner") and method runs, or null.
const ScriptCommand *findScript(const QString &object, const QString &method);
// The face through which a script's object offers command.
const CommandFace &scriptFace(const ScriptCommand &command, const QString &object);
// A script's arguments, given by position, under the names of face's parameters in order; those
// beyond them as "argument<n>" (n from 1), read by no parameter.
QJsonObject positionalArguments(const CommandFace &face, const QJsonArray &arguments);
// The row of the WebSocket command of exactly that command word ("startjob"), or null.
const ScriptCommand *findWebSocket(const QString &command);
// The row of exactly that operation ("execJob"), or null.
const ScriptCommand *findOperation(const QString &operation);
// The text value of slot in values, or null for a slot that holds no text.
QString *textSlot(CommandArguments *values, CommandSlot slot);
// The console's help of every method a script's objects offer, one comment line each
// ("// scripting.listJobs(ecu) -> ..."), optional arguments marked with "?", in sections per
// object.
QString scriptHelp();

// Reads the arguments of face into *values; on a refusal the INVALID_ARGS envelope to answer.
// Names are checked here too.
std::optional<QJsonObject> readArguments(
    const CommandFace &face, const QJsonObject &arguments, CommandArguments *values);

// Why the name is refused as an ECU name or job name, or an empty text when it may be used. An
// empty name is not refused here (required arguments are checked where they are read).
QString checkEcuName(const QString &ecu);
QString checkJobName(const QString &job);

// The value readers of the rule above; nothing for a value the rule refuses.
std::optional<int> readInteger(const QJsonValue &value, int defaultValue);
std::optional<bool> readFlag(const QJsonValue &value, bool defaultValue);

// The schema of a face's arguments: {"type": "object", "properties": {name: {"type",
// "description"}}, "required": [...]}. The MCP form omits an empty "required", forbids further
// properties and lets an object argument hold any; the AI form always has "required".
QJsonObject mcpSchema(const CommandFace &face);
QJsonObject aiSchema(const CommandFace &face);

// The argument names a face declares, its identifiers included; what a call passes beyond them
// is recorded by name only, since it may be anything.
QStringList declaredNames(const CommandFace &face);

// The envelopes every caller answers with.
QJsonObject errorEnvelope(const QString &code, const QString &message);
// {"ok": false, "error": {"code": "PERMISSION_DENIED", "message"}}.
QJsonObject deniedEnvelope(const QString &message);

// What an envelope says happened: "ok", or its error's code.
QString outcome(const QJsonObject &envelope);
// A runner call's answer when it refused what it was asked, with the reason: its caller gets the
// error REFUSED with that reason, and the record says "refused".
QJsonValue runnerRefusal(const QString &reason);
// The reason in an answer runnerRefusal made; empty for any other answer.
QString refusalReason(const QJsonValue &answer);
// The one place a call of an outside caller goes into the record of outside actions, whichever
// door it came through (this table's rows, the WebSocket commands, the calls of a script an outside
// caller had run): the name as that caller spells it, its arguments, the outcome and its time. The
// user's own calls at the window are not recorded. declared: the argument names the operation
// takes; the others are recorded by name only (none given: every argument, masked as any is).
void recordCall(CommandCaller caller, const QString &name, const QJsonObject &arguments,
    const QString &outcome, qint64 elapsedMs,
    const std::optional<QStringList> &declared = std::nullopt);

// envelope, the answer to a call that runs no row (a name the table does not have, a call the
// user refused, a WebSocket command of a connection that did not prove itself), recorded as a
// row's call is.
QJsonObject answerUnrun(CommandCaller caller, const QString &name, const QJsonObject &arguments,
    const QJsonObject &envelope);
} // namespace ScriptCommandTable
