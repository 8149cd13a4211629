#pragma once
// One entry of a chat history as the chat panel keeps it and hands it to LLMClient::chat. A plain
// copyable value; any thread.

#include <QJsonArray>
#include <QList>
#include <QMetaType>
#include <QString>

struct LLMMessage
{
    QString role; // "user", "assistant", "tool" or "system"
    QString content; // for a "tool" entry: the compact JSON text of the tool's result object
    QJsonArray toolCalls; // on an "assistant" entry that asked for tools: its tool-call objects
    QString toolCallId; // on a "tool" entry: the "id" of the call it answers
    QString name; // on a "tool" entry: the tool that ran
};

Q_DECLARE_METATYPE(LLMMessage)
