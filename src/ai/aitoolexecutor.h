#pragma once
// The diagnostic tools the chat offers a language model, and their executor: the catalogue of
// twenty tool definitions handed to every client, the permission class of each tool name, the
// question to put to the user before a call may run, and the dispatch of one tool call to one
// operation of the scripting service, whose envelope goes back to the model unchanged.
//
// Permission: class 0 tools run freely; class 1 touches the ECU, class 2 writes configuration.
// A Yes for the session (the panel's "Allow ECU exec" / "Allow config write" boxes) covers every
// class 2 call, but of class 1 only reading fault codes and jobs that only read (JobSafety): one
// Yes to reading the fault memory must not silently allow clearing it, any other job, or opening
// and ending the EDIABAS session for the rest of the session. Those ask every time.
//
// Everything here is called on the GUI thread (the operations run synchronously on it).

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class JobSafety;
class ScriptingService;

class AiToolExecutor
{
public:
    // One parameter of a tool while the catalogue is built: "string", "integer", "boolean" or
    // "object".
    struct Parameter
    {
        QString name;
        QString description;
        QString type = QStringLiteral("string");
    };

    // How a call may run before its operation is called.
    enum class Permission
    {
        Free,      // class 0, or a class whose box is ticked and that the box covers
        Session,   // ask; a Yes for the session ticks the class's box
        EveryTime, // ask; only this call may be allowed, whatever the boxes say
    };

    struct Question
    {
        Permission permission = Permission::Free;
        int permissionClass = 0;
        QString title;
        QString text;
    };

    // The most samples or sessions a session query answers, whatever the model asks for.
    static constexpr int MaxSessionLimit = 10000;

    // operations go to service (none: ScriptingService::instance() when a call runs).
    explicit AiToolExecutor(ScriptingService *service = nullptr);

    // The twenty tool definitions, in catalogue order.
    static QJsonArray buildToolDefinitions();
    static void addToolDefinition(QJsonArray &tools, const QString &name, const QString &description,
                                  const QJsonObject &schema);
    // {"type": "object", "properties": {name: {"type", "description"}}, "required": [...]} with
    // "required" always present.
    static QJsonObject makeToolSchema(const QList<Parameter> &parameters, const QStringList &required);

    // 1 for the ECU tools, 2 for the configuration tools, else 0; the name compared exactly.
    static int toolPermissionClass(const QString &name);

    // What to ask before the call runs, given which boxes are ticked and which jobs only read.
    static Question permissionQuestion(const QString &name, const QJsonObject &arguments, bool allowEcu,
                                       bool allowConfig, const JobSafety &jobSafety);
    // The same with the jobs that only read as the settings name them now.
    static Question permissionQuestion(const QString &name, const QJsonObject &arguments, bool allowEcu,
                                       bool allowConfig);

    // {"ok": false, "error": {"code": "PERMISSION_DENIED", ...}} for a refused call.
    static QJsonObject deniedResult(const QString &name);

    // A boolean argument: a JSON boolean, or a text of true/1/yes/on or false/0/no/off in any
    // case and with blanks around; otherwise the default.
    static bool argBool(const QJsonObject &arguments, const QString &key, bool defaultValue);
    // An integer argument: a JSON number (0 when not whole or out of range), or a text holding a
    // base-10 integer with blanks around; otherwise the default.
    static int argInt(const QJsonObject &arguments, const QString &key, int defaultValue);

    // Runs the tool, without asking anything: the operation's envelope, or UNKNOWN_TOOL.
    QJsonObject dispatch(const QString &name, const QJsonObject &arguments) const;

private:
    ScriptingService *m_service;
};
