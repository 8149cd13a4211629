/*
 * Reads and writes provider keys through the platform secret store; a read first lets
 * SecretMigration move a key left in the settings.
 */
#include "ai/aiapikeys.h"

#include "core/appsettings.h"
#include "core/secretmigration.h"
#include "platform/secretstore.h"

QString AiApiKeys::read(const QString &providerId, QString *error)
{
    if (error)
        error->clear();
    // Must come before the lookup, so that a key moved just now is already found by it.
    SecretMigration::moveToStore(
        QLatin1String(SettingsKeys::GroupAi), SettingsKeys::aiApiKeyKey(providerId));
    QString storeError;
    const std::optional<QString> key = platform::SecretStore::instance().get(
        SecretMigration::aiApiKeyName(providerId), &storeError);
    if (error)
        *error = storeError;
    // A missing key and a failed lookup both come back empty.
    return key.value_or(QString());
}

bool AiApiKeys::save(const QString &providerId, const QString &key, QString *error)
{
    platform::SecretStore &store = platform::SecretStore::instance();
    const QString name = SecretMigration::aiApiKeyName(providerId);
    return key.isEmpty() ? store.remove(name, error) : store.set(name, key, error);
}
