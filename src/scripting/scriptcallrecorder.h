#pragma once
// The record of the calls a script makes on its `scripting` object when an outside caller had it
// run (an MCP client's morva_run_script): each one goes into the record of outside actions as a
// call of caller RemoteScript, "scripting.<operation>", its arguments under the names the
// scripting service gives them, its envelope's outcome ("ok" or the error code) and its time.
// Scripts of the user at the window are never wrapped: only a script runner made to record calls
// puts the wrapper (WrapperScript) around the object, so their calls cost nothing more.
//
// Lives on the script thread and is called there by the wrapper.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

class ScriptCallRecorder : public QObject
{
    Q_OBJECT

public:
    // Script code that, called with the recorder, puts a wrapper around the global `scripting`:
    // every method called through it is timed and handed to record, its answer or its exception
    // passed on unchanged.
    static const QString WrapperScript;

    using QObject::QObject;

    // One call of operation with its positional arguments, the answer it gave (an envelope, or
    // nothing when it threw) and its duration.
    Q_INVOKABLE void record(const QString &operation, const QVariantList &arguments,
        const QVariant &answer, double durationMs);

    // The arguments of a call of the scripting service's operation under their parameter names
    // ({"ecu": ..., "jobName": ...}); a value beyond the declared parameters as "argument<n>".
    static QJsonObject namedArguments(const QString &operation, const QVariantList &arguments);
};
