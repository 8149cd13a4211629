/*
 * Moves secrets out of the settings file one at a time. moveAll() first lists the candidate keys
 * and then hands each to moveToStore(), which reads the value, writes it to the store and only
 * then removes it from the file. Store and file know a secret by the same "group/key" name, which
 * the log messages use too.
 */
#include "core/secretmigration.h"

#include "core/morvalog.h"
#include "platform/secretstore.h"

namespace {

const QLatin1String ApiKeySuffix("ApiKey");

QString storedName(const QString &group, const QString &key)
{
    return group + QLatin1Char('/') + key;
}

} // namespace

QString SecretMigration::mcpBearerTokenName()
{
    return SettingsKeys::storedKey(SettingsKeys::McpBearerToken);
}

QString SecretMigration::aiApiKeyName(const QString &providerId)
{
    return storedName(QLatin1String(SettingsKeys::GroupAi), SettingsKeys::aiApiKeyKey(providerId));
}

// The check with contains() comes first, so a setting that is already gone counts as success and
// the store is not touched.
bool SecretMigration::moveToStore(
    const QString &group, const QString &key, platform::SecretStore *store, QString *error)
{
    AppSettings &settings = AppSettings::instance();
    if (!settings.contains(group, key))
        return true;
    const QString name = storedName(group, key);
    const QString value = settings.value(group, key).toString();
    // An empty value skips this block, so the store is neither opened nor asked and only the
    // removal below runs.
    if (!value.isEmpty()) {
        platform::SecretStore &target = store ? *store : platform::SecretStore::instance();
        QString storeError;
        if (!target.set(name, value, &storeError)) {
            const QString text
                = QStringLiteral("The setting %1 stays in %2: the secret store refused it: %3")
                      .arg(name, settings.path(), storeError);
            MLOG_WARN("secretstore", text);
            if (error)
                *error = text;
            return false;
        }
    }
    // When the removal fails after a successful set(), the secret is in both places; the next call
    // stores it again under the same name and retries the removal.
    if (!settings.remove(group, key)) {
        const QString text
            = QStringLiteral("The setting %1 cannot be removed from %2").arg(name, settings.path());
        MLOG_WARN("secretstore", text);
        if (error)
            *error = text;
        return false;
    }
    MLOG_INFO("secretstore",
        value.isEmpty()
            ? QStringLiteral("Removed the empty setting %1 from %2").arg(name, settings.path())
            : QStringLiteral("Moved the setting %1 from %2 into the secret store")
                  .arg(name, settings.path()));
    return true;
}

bool SecretMigration::moveToStore(
    const SettingsKeys::Key &key, platform::SecretStore *store, QString *error)
{
    return moveToStore(QLatin1String(key.group), QLatin1String(key.key), store, error);
}

QStringList SecretMigration::moveAll(platform::SecretStore *store)
{
    QList<QPair<QString, QString>> found;
    AppSettings &settings = AppSettings::instance();
    if (settings.contains(SettingsKeys::McpBearerToken))
        found.append({QLatin1String(SettingsKeys::GroupMcp),
            QLatin1String(SettingsKeys::McpBearerToken.key)});
    for (const QString &key : settings.childKeys(QLatin1String(SettingsKeys::GroupAi))) {
        // The size test skips a key that is just "ApiKey", with no provider id before it.
        if (key.endsWith(ApiKeySuffix) && key.size() > ApiKeySuffix.size())
            found.append({QLatin1String(SettingsKeys::GroupAi), key});
    }
    QStringList moved;
    for (const auto &[group, key] : found) {
        // A failure does not stop the loop; that name is left out of the result.
        if (moveToStore(group, key, store))
            moved.append(storedName(group, key));
    }
    return moved;
}
