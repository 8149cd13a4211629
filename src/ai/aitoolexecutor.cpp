#include "ai/aitoolexecutor.h"

#include "scripting/scriptingservice.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace {

QString aiCompactText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

AiToolExecutor::PermissionClass aiPermissionClass(CommandClass cls)
{
    switch (cls) {
    case CommandClass::ReadsEcu:
    case CommandClass::ChangesVehicle:
        return AiToolExecutor::PermissionClass::Ecu;
    case CommandClass::WritesScriptFiles:
    case CommandClass::ChangesSettings:
    case CommandClass::ChangesEdiabas:
    case CommandClass::RunsScript:
        return AiToolExecutor::PermissionClass::Config;
    case CommandClass::ReadsFiles:
        break;
    }
    return AiToolExecutor::PermissionClass::Free;
}

} // namespace

AiToolExecutor::AiToolExecutor(ScriptingService *service)
    : m_service(service)
{
}

QJsonArray AiToolExecutor::buildToolDefinitions()
{
    QJsonArray tools;
    for (const ScriptCommand &command : ScriptCommandTable::commands()) {
        if (command.ai.name.isEmpty())
            continue;
        tools.append(QJsonObject{{QStringLiteral("name"), command.ai.name},
            {QStringLiteral("description"), command.ai.description},
            {QStringLiteral("parameters"), ScriptCommandTable::aiSchema(command.ai)}});
    }
    return tools;
}

int AiToolExecutor::toolPermissionClass(const QString &name)
{
    const ScriptCommand *command = ScriptCommandTable::findAi(name);
    return int(command ? aiPermissionClass(command->safety) : PermissionClass::Free);
}

QStringList AiToolExecutor::toolsOfClass(PermissionClass permissionClass)
{
    QStringList names;
    for (const ScriptCommand &command : ScriptCommandTable::commands()) {
        if (!command.ai.name.isEmpty() && aiPermissionClass(command.safety) == permissionClass)
            names.append(command.ai.name);
    }
    return names;
}

AiToolExecutor::Question AiToolExecutor::permissionQuestion(const QString &name,
    const QJsonObject &arguments, bool allowEcu, bool allowConfig, const JobSafety &jobSafety)
{
    Question question;
    question.title = QStringLiteral("AI Permission Request");
    const ScriptCommand *command = ScriptCommandTable::findAi(name);
    CommandArguments values;
    // An unknown tool or arguments the table refuses run nothing: the call answers the error.
    if (!command || ScriptCommandTable::readArguments(command->ai, arguments, &values))
        return question;

    CommandGrants grants;
    grants.ecuForSession = allowEcu;
    grants.settingsForSession = allowConfig;
    grants.jobSafety = jobSafety;
    const CommandDecision decision = command->decide(values, CommandCaller::Ai, grants);
    question.permissionClass = aiPermissionClass(command->safety);
    const bool config = question.permissionClass == PermissionClass::Config;
    const QString call = name + QLatin1Char('(') + aiCompactText(arguments) + QLatin1Char(')');
    const QString asks = config ? QStringLiteral("AI wants to modify config: %1")
                                : QStringLiteral("AI wants to execute: %1");
    switch (decision.verdict) {
    case CommandVerdict::Run:
        break;
    case CommandVerdict::AskForSession:
        question.permission = Permission::Session;
        question.text = asks.arg(call)
            + (config ? QStringLiteral("\n\nAllow config changes for this session?")
                      : QStringLiteral("\n\nAllow ECU execution for this session?"));
        break;
    case CommandVerdict::AskEveryTime:
    case CommandVerdict::Refuse:
        question.permission = Permission::EveryTime;
        question.text = asks.arg(call)
            + QStringLiteral("\n\n%1 It is asked every time.\n\nAllow this call?")
                  .arg(decision.reason);
        break;
    }
    return question;
}

AiToolExecutor::Question AiToolExecutor::permissionQuestion(
    const QString &name, const QJsonObject &arguments, bool allowEcu, bool allowConfig)
{
    return permissionQuestion(name, arguments, allowEcu, allowConfig,
        CommandSafety::grantsFromSettings(CommandCaller::Ai).jobSafety);
}

QJsonObject AiToolExecutor::deniedResult(const QString &name, const QJsonObject &arguments)
{
    // Recorded with what the model asked for, so the record says what the user refused.
    return ScriptCommandTable::answerUnrun(CommandCaller::Ai, name, arguments,
        ScriptCommandTable::deniedEnvelope(QStringLiteral("User denied permission for ") + name
            + QStringLiteral(". Do not retry. Explain what the tool would have done instead.")));
}

bool AiToolExecutor::argBool(const QJsonObject &arguments, const QString &key, bool defaultValue)
{
    return ScriptCommandTable::readFlag(arguments.value(key), defaultValue).value_or(defaultValue);
}

int AiToolExecutor::argInt(const QJsonObject &arguments, const QString &key, int defaultValue)
{
    return ScriptCommandTable::readInteger(arguments.value(key), defaultValue)
        .value_or(defaultValue);
}

void AiToolExecutor::dispatchLater(const QString &name, const QJsonObject &arguments,
    QObject *context, CommandBus::Answer done, const CommandCancellationPtr &cancellation) const
{
    const ScriptCommand *command = ScriptCommandTable::findAi(name);
    if (!command) {
        done(ScriptCommandTable::answerUnrun(CommandCaller::Ai, name, arguments,
            ScriptCommandTable::errorEnvelope(
                QStringLiteral("UNKNOWN_TOOL"), QStringLiteral("Unknown tool: ") + name)));
        return;
    }
    CommandBus::Call call;
    call.command = command;
    call.face = &command->ai;
    call.arguments = arguments;
    call.caller = CommandCaller::Ai;
    // No grants: the panel asked the user before the call came here.
    call.cancellation = cancellation;
    call.context = context;
    call.answerOnCallingThread = true;
    call.service = m_service;
    CommandBus::instance()->call(std::move(call), std::move(done));
}
