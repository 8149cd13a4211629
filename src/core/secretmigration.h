#pragma once
// Moves the secrets that older versions kept in morva.ini into the secret store: the MCP bearer
// token ("mcp/bearerToken") and the API key of each AI provider ("ai/<id>ApiKey"). A value found
// there is stored under the same name and only then removed from the file, so a failure leaves it
// where it was (and says why, without the value). Once moved, nothing is left to move: running it
// again costs one read of the file. Any thread.
//
//   SecretMigration::moveToStore(SettingsKeys::McpBearerToken);      // before reading the token
//   const auto token = platform::SecretStore::instance().get(SecretMigration::mcpBearerTokenName());

#include "core/appsettings.h"

#include <QString>
#include <QStringList>

namespace platform {
class SecretStore;
}

class SecretMigration
{
public:
    // The names under which the store keeps them: the settings key's own "group/key".
    static QString mcpBearerTokenName(); // "mcp/bearerToken"
    static QString aiApiKeyName(const QString &providerId); // "ai/<id>ApiKey"

    // Moves group/key of morva.ini into the store (the process-wide one when store is null). True
    // when nothing is left in the file: moved, or there was nothing. An empty value is only removed.
    static bool moveToStore(const QString &group, const QString &key,
        platform::SecretStore *store = nullptr, QString *error = nullptr);
    static bool moveToStore(const SettingsKeys::Key &key, platform::SecretStore *store = nullptr,
        QString *error = nullptr);

    // Moves every such secret still in the file: mcp/bearerToken and each key of group ai that
    // ends in "ApiKey". The store is asked only when there is something to move. Returns the
    // names moved; a failure is logged and the value stays in the file.
    static QStringList moveAll(platform::SecretStore *store = nullptr);
};
