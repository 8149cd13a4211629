#include "remote/mcpaccess.h"

#include "core/morvalog.h"
#include "core/secretmigration.h"
#include "platform/secretstore.h"

#include <QRandomGenerator>
#include <QUrl>

namespace {

const char *const Log = "mcp";
constexpr int TokenBytes = 32;

QString randomToken()
{
    QByteArray random(TokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString storeNew(QString *error)
{
    const QString made = randomToken();
    QString storeError;
    if (platform::SecretStore::instance().set(McpAccess::tokenSecretName(), made, &storeError)) {
        MLOG_INFO(Log, "MCP bearer token made and stored in the secret store");
    } else {
        MLOG_WARN(Log, QStringLiteral("MCP bearer token made but not stored (it holds until the program ends): %1")
                           .arg(storeError));
        if (error)
            *error = storeError;
    }
    return made;
}

bool isLoopbackName(QString host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    host = host.toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

} // namespace

QString McpAccess::tokenSecretName()
{
    return SecretMigration::mcpBearerTokenName();
}

QString McpAccess::storedToken(QString *error)
{
    if (error)
        error->clear();
    QString migrationError;
    if (!SecretMigration::moveToStore(SettingsKeys::McpBearerToken, nullptr, &migrationError))
        MLOG_WARN(Log, migrationError);
    QString storeError;
    const std::optional<QString> stored = platform::SecretStore::instance().get(tokenSecretName(), &storeError);
    if (!storeError.isEmpty()) {
        MLOG_WARN(Log, QStringLiteral("MCP bearer token could not be read from the secret store: %1").arg(storeError));
        if (error)
            *error = storeError;
    }
    return stored.value_or(QString());
}

QString McpAccess::ensureToken(QString *error)
{
    QString readError;
    const QString stored = storedToken(&readError);
    if (!stored.isEmpty())
        return stored;
    // A store that failed to answer may still hold a token: a new one would replace it, so it is
    // made for this run only when the store said it has none.
    if (!readError.isEmpty()) {
        if (error)
            *error = readError;
        return randomToken();
    }
    return storeNew(error);
}

QString McpAccess::newToken(QString *error)
{
    if (error)
        error->clear();
    return storeNew(error);
}

bool McpAccess::authorizationMatches(const QByteArray &headerValue, const QString &token)
{
    if (token.isEmpty())
        return false;
    const QByteArray expected = QByteArrayLiteral("Bearer ") + token.toUtf8();
    if (headerValue.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected.at(i) ^ headerValue.at(i));
    return difference == 0;
}

bool McpAccess::isLoopbackHost(const QByteArray &host)
{
    // "host", "host:port", "[v6]", "[v6]:port"; anything else (user info, a path) is refused.
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setAuthority(QString::fromLatin1(host.trimmed()), QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || host.trimmed().isEmpty())
        return false;
    return isLoopbackName(url.host());
}

bool McpAccess::isAllowedOrigin(const QByteArray &origin)
{
    const QUrl url(QString::fromLatin1(origin.trimmed()), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    if (!url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return false;
    return isLoopbackName(url.host());
}
