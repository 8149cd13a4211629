// The arguments of a tool call as a language model writes them (the text of a JSON object, or
// anything else), read as the chat's executor reads them: every integer and boolean argument, and
// the permission question of every tool with both boxes ticked, which must still ask for clearing
// the fault memory, for changing the EDIABAS configuration, and for any job that may change the
// vehicle, whenever the call's arguments are ones the command table takes.

#include "ai/aitoolexecutor.h"
#include "ai/llmclient.h"
#include "execution/jobsafety.h"
#include "fuzzsupport.h"
#include "scripting/scriptcommandtable.h"

#include <QJsonValue>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonObject arguments
        = LLMClient::argumentsObject(QJsonValue(QString::fromUtf8(fuzz::bytes(data, size))));
    for (auto it = arguments.constBegin(); it != arguments.constEnd(); ++it) {
        fuzz::check(AiToolExecutor::argBool(arguments, it.key(), true)
            || AiToolExecutor::argBool(arguments, it.key(), false)
            || !AiToolExecutor::argBool(arguments, it.key(), true));
        AiToolExecutor::argInt(arguments, it.key(), 7);
    }
    const JobSafety safety;
    QStringList names{
        QStringLiteral("apiInit"), QStringLiteral("apiEnd"), QStringLiteral("applyConfig")};
    for (const QJsonValue &tool : AiToolExecutor::buildToolDefinitions())
        names << tool.toObject().value(QStringLiteral("name")).toString();
    for (const QString &name : names) {
        const AiToolExecutor::Question question
            = AiToolExecutor::permissionQuestion(name, arguments, true, true, safety);
        const ScriptCommand *command = ScriptCommandTable::findAi(name);
        CommandArguments values;
        const bool taken
            = command && !ScriptCommandTable::readArguments(command->ai, arguments, &values);
        const bool alwaysAsks = taken
            && (name == QLatin1String("clearFaultCodes") || name == QLatin1String("setConfig")
                || (name == QLatin1String("execJob") && !safety.isReadOnly(values.job)));
        fuzz::check((question.permission == AiToolExecutor::Permission::EveryTime) == alwaysAsks);
        fuzz::check(question.permission == AiToolExecutor::Permission::Free
            || question.text.startsWith(QStringLiteral("AI wants to ")));
    }
    return 0;
}
