#pragma once
// What one chat request came back with: the model's text and the tools it asked for. A plain
// copyable value carried by LLMClient::responseReceived; any thread.
//
// A tool-call object is the same for every provider: {"id": string, "name": string,
// "arguments": object}.

#include <QJsonArray>
#include <QMetaType>
#include <QString>

struct LLMAssistantReply
{
    QString content; // empty when the model answered only with tool calls
    QJsonArray toolCalls; // in the provider's order; empty when none
};

Q_DECLARE_METATYPE(LLMAssistantReply)
