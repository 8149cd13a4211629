#pragma once
// One OpenAI-compatible chat service as the providers file describes it; given to
// OpenAICompatibleClient::setConfig. A plain copyable value; any thread.

#include <QString>
#include <QStringList>

struct ProviderConfig
{
    QString id; // also the client's providerName and the stem of its API-key name
    QString label; // shown to the user and used in error texts
    QString endpoint; // full URL of the chat-completions endpoint (POST)
    QString modelsEndpoint; // full URL of the model list (GET); empty when the service has none
    QStringList models; // offered when the service cannot list its own
    QString defaultModel; // used until setModel chooses another
};
