#pragma once
// The record of the calls a script makes on its `scripting` and `jobRunner` objects when an outside
// caller had it run (an MCP client's morva_run_script): each one goes into the record of outside
// actions as a call of caller RemoteScript, "scripting.<operation>" or "jobRunner.<operation>",
// its arguments (under the names the scripting service gives them), its outcome ("ok", the
// envelope's error code, "error" for a failed job run, "refused" for a call refused before it ran)
// and its time. The calls of the user's own scripts are not recorded. Called on the script thread
// that served the call.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

class ScriptCallRecorder
{
public:
    // One call a script host served for a script an outside caller had run: object is
    // "scripting" or "jobRunner", answer the served answer ({"value"} or {"error"}), refusal the
    // outcome of a call the command table refused (empty when it ran).
    static void recordHostCall(const QString &object, const QString &method,
        const QJsonArray &arguments, const QJsonObject &answer, const QString &refusal,
        double durationMs);

    // The arguments of a call of the scripting service's operation under their parameter names
    // ({"ecu": ..., "jobName": ...}); a value beyond the declared parameters as "argument<n>".
    static QJsonObject namedArguments(const QString &operation, const QVariantList &arguments);
};
