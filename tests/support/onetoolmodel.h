#pragma once
// A language model that asks for one tool call and, once it has the result, answers with a
// text; counts the requests it was sent. Header-only; for tests that link the AI library.

#include "ai/llmclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>

class OneToolModel : public LLMClient
{
public:
    explicit OneToolModel(QJsonObject call)
        : LLMClient("ai.test", nullptr)
        , m_call(std::move(call))
    {
    }
    int chats = 0;

    void setModel(const QString &) override { }
    void setSystemPrompt(const QString &) override { }
    void setTools(const QJsonArray &) override { }
    void listModels() override { }
    QString providerName() const override { return QStringLiteral("one tool"); }
    void cancel() override { }
    void chat(const QList<LLMMessage> &) override
    {
        const LLMAssistantReply reply = chats++ == 0
            ? LLMAssistantReply{QString(), QJsonArray{m_call}}
            : LLMAssistantReply{QStringLiteral("done"), {}};
        QMetaObject::invokeMethod(
            this, [this, reply] { emit responseReceived(reply); }, Qt::QueuedConnection);
    }

private:
    QJsonObject m_call;
};
