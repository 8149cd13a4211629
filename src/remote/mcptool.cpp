/*
 * Builds the JSON-RPC notifications a working tool sends its client and the description of a tool
 * that clients list. McpToolCall sends through the notify and asker functions put into it: without
 * notify, progress and log do nothing, while ask without an asker still replies, with an error.
 */
#include "remote/mcptool.h"

const QStringList &McpToolCall::levels()
{
    // The order carries meaning: log compares positions in this list to decide which message is
    // severe enough.
    static const QStringList all{QStringLiteral("debug"), QStringLiteral("info"),
        QStringLiteral("notice"), QStringLiteral("warning"), QStringLiteral("error"),
        QStringLiteral("critical"), QStringLiteral("alert"), QStringLiteral("emergency")};
    return all;
}

void McpToolCall::progress(double done, double total, const QString &message) const
{
    // Both an undefined and a null token count as none; a token of 0 or an empty string is still a
    // token and is sent back as it came.
    if (!notify || progressToken.isUndefined() || progressToken.isNull())
        return;
    QJsonObject params{{QStringLiteral("progressToken"), progressToken},
        {QStringLiteral("progress"), done}, {QStringLiteral("total"), total}};
    if (!message.isEmpty())
        params.insert(QStringLiteral("message"), message);
    notify(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QStringLiteral("notifications/progress")},
        {QStringLiteral("params"), params}});
}

void McpToolCall::ask(const QString &method, const QJsonObject &params, const Answer &answer) const
{
    if (asker) {
        asker(method, params, answer);
        return;
    }
    // The error has the shape of a client's own error reply, so a tool handles both in one place
    // and is not left without an answer.
    answer(QJsonObject{{QStringLiteral("error"),
        QJsonObject{{QStringLiteral("code"), -32603},
            {QStringLiteral("message"), QStringLiteral("the client cannot be asked")}}}});
}

void McpToolCall::log(const QString &level, const QJsonValue &data) const
{
    const qsizetype rank = levels().indexOf(level);
    // With logLevel "info" (position 1), "debug" (0) is dropped and "warning" (3) is sent. An
    // unknown level has rank -1 and is dropped; an unknown logLevel gives -1 as the bound, so all
    // eight levels pass.
    if (!notify || rank < 0 || rank < levels().indexOf(logLevel))
        return;
    notify(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QStringLiteral("notifications/message")},
        {QStringLiteral("params"),
            QJsonObject{{QStringLiteral("level"), level},
                {QStringLiteral("logger"), QStringLiteral("morva")},
                {QStringLiteral("data"), data}}}});
}

QString McpTool::safetyText(McpToolSafety safety)
{
    switch (safety) {
    case McpToolSafety::Read:
        return QStringLiteral("read");
    case McpToolSafety::Write:
        return QStringLiteral("write");
    case McpToolSafety::Vehicle:
        return QStringLiteral("vehicle");
    case McpToolSafety::Dangerous:
        return QStringLiteral("dangerous");
    }
    return QStringLiteral("unknown");
}

QJsonObject McpTool::toJson() const
{
    // The text and the hints can differ: the tool that runs scripts is registered as Write with
    // destructive set, so it shows "write", readOnlyHint false and destructiveHint true.
    const QJsonObject annotations{
        {QStringLiteral("morva"), QJsonObject{{QStringLiteral("safety"), safetyText(safety)}}},
        {QStringLiteral("readOnlyHint"), safety == McpToolSafety::Read},
        {QStringLiteral("destructiveHint"), safety == McpToolSafety::Dangerous || destructive},
    };
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"), inputSchema},
        {QStringLiteral("annotations"), annotations},
    };
}

McpTool::Handler McpTool::answeringNow(
    std::function<QJsonObject(const QJsonObject &arguments)> answer)
{
    // reply is called before the handler returns, on the caller's thread; the call object is left
    // unnamed, so such a tool reports no progress.
    return [answer = std::move(answer)](const QJsonObject &arguments, const McpToolCall &,
               const Reply &reply) { reply(answer(arguments)); };
}
