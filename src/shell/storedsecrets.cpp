#include "shell/storedsecrets.h"

#include "ai/aiconfigfiles.h"
#include "core/secretmigration.h"
#include "logging/sessionstoresettings.h"
#include "mqtt/mqttsettings.h"
#include "platform/secretstore.h"
#include "remote/mcpaccess.h"
#include "remote/relaysettings.h"
#include "remote/websocketaccess.h"

QStringList StoredSecrets::names()
{
    // Straight from the store: McpAccess::storedToken and AiApiKeys::read first move a secret
    // left in the settings file into the store (a write), and WebSocketAccess::token holds a miss
    // back for a while, which would delay a client that comes soon after a token is made.
    QStringList names{McpAccess::tokenSecretName(), WebSocketAccess::tokenSecretName(),
        RelaySettings::secretName(), MqttSettings::passwordSecretName(),
        SessionStoreSettings::passwordSecretName()};
    // The chat panel's providers: Claude's built-in id, and those of the providers file.
    QStringList providers{QStringLiteral("claude")};
    for (const ProviderConfig &provider : AiConfigFiles::readProviders(providers).providers)
        providers << provider.id;
    for (const QString &id : std::as_const(providers))
        names << SecretMigration::aiApiKeyName(id);
    return names;
}

void StoredSecrets::noteAll()
{
    platform::SecretStore &store = platform::SecretStore::instance();
    for (const QString &name : names()) {
        QString error;
        store.get(name, &error);
    }
}
