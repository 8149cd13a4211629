#pragma once
// The diagnostic tools the chat offers a language model, and their executor: the operations of
// the command table that have an AI name (ScriptCommandTable), offered as the catalogue of twenty
// tool definitions handed to every client and run by the same rows, so that what is offered is
// exactly what runs; the permission class of each tool name, and the question to put to the user
// before a call may run, from the one safety decision (CommandSafety).
//
// Permission: class 0 tools run freely; class 1 touches the ECU, class 2 writes configuration.
// A Yes for the session (the panel's "Allow ECU exec" / "Allow config write" boxes) covers reading
// the ECU (fault codes, jobs that only read) and changing the program's settings (custom jobs);
// a job that may change the vehicle, clearing the fault memory and changing the EDIABAS
// configuration (EcuPath and the like) ask every time.
//
// Everything here is called on the GUI thread; dispatchLater runs every tool through the command
// bus, off that thread, and answers back on it.

#include "scripting/commandbus.h"
#include "scripting/scriptcommandtable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class JobSafety;
class QObject;
class ScriptingService;

class AiToolExecutor
{
public:
    // How a call may run before its operation is called.
    enum class Permission {
        Free, // class 0, or a class whose box is ticked and that the box covers
        Session, // ask; a Yes for the session ticks the class's box
        EveryTime, // ask; only this call may be allowed, whatever the boxes say
    };

    // What a tool may touch, numbered as toolPermissionClass answers.
    enum class PermissionClass {
        Free = 0, // runs without asking
        Ecu = 1, // touches the ECU: the "Allow ECU exec" box
        Config = 2, // writes configuration: the "Allow config write" box
    };

    struct Question
    {
        Permission permission = Permission::Free;
        PermissionClass permissionClass = PermissionClass::Free;
        QString title;
        QString text;
    };

    // The most samples or sessions a session query answers, whatever the model asks for.
    static constexpr int MaxSessionLimit = ScriptCommandTable::MaxSessionLimit;

    // operations go to service (none: ScriptingService::instance() when a call runs).
    explicit AiToolExecutor(ScriptingService *service = nullptr);

    // The twenty tool definitions, in catalogue order: {"name", "description", "parameters": the
    // schema with "required" always present}.
    static QJsonArray buildToolDefinitions();

    // 1 for the ECU tools, 2 for the configuration tools, else 0 (PermissionClass); the name
    // compared exactly.
    static int toolPermissionClass(const QString &name);
    // The names of the tools offered in that permission class, in catalogue order.
    static QStringList toolsOfClass(PermissionClass permissionClass);

    // What to ask before the call runs, given which boxes are ticked and which jobs only read.
    static Question permissionQuestion(const QString &name, const QJsonObject &arguments,
        bool allowEcu, bool allowConfig, const JobSafety &jobSafety);
    // The same with the jobs that only read as the settings name them now.
    static Question permissionQuestion(
        const QString &name, const QJsonObject &arguments, bool allowEcu, bool allowConfig);

    // {"ok": false, "error": {"code": "PERMISSION_DENIED", ...}} for a call the user refused; the
    // refusal goes into the record of outside actions.
    static QJsonObject deniedResult(const QString &name, const QJsonObject &arguments);

    // A boolean and an integer argument by the command table's rule; the default for a value the
    // rule refuses (the tool call itself answers INVALID_ARGS for it).
    static bool argBool(const QJsonObject &arguments, const QString &key, bool defaultValue);
    static int argInt(const QJsonObject &arguments, const QString &key, int defaultValue);

    // Runs the tool through the command bus, without asking anything (the panel asked), and
    // records it; done gets the operation's envelope, INVALID_ARGS for arguments the table
    // refuses, or UNKNOWN_TOOL (at once), on context's thread, the calling one, while context
    // lives. cancellation (may be null) stops the call's work.
    void dispatchLater(const QString &name, const QJsonObject &arguments, QObject *context,
        CommandBus::Answer done, const CommandCancellationPtr &cancellation = nullptr) const;

private:
    ScriptingService *m_service;
};
