#include "remote/mcpaccess.h"

#include "core/appsettings.h"
#include "core/morvalog.h"
#include "core/secretmigration.h"
#include "platform/secretstore.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace {

const char *const McpAccessLog = "mcp";
constexpr int TokenBytes = 32;

QString randomToken()
{
    QByteArray random(TokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString storeNew(QString *error)
{
    const QString made = randomToken();
    QString storeError;
    if (platform::SecretStore::instance().set(McpAccess::tokenSecretName(), made, &storeError)) {
        MLOG_INFO(McpAccessLog, "MCP bearer token made and stored in the secret store");
    } else {
        MLOG_WARN(McpAccessLog,
            QStringLiteral(
                "MCP bearer token made but not stored (it holds until the program ends): %1")
                .arg(storeError));
        if (error)
            *error = storeError;
    }
    return made;
}

// "scheme://host:port" of an origin in lower case with the port always written, or an empty text
// for anything that is not a plain http(s) origin ("null", user info, a path, a query).
QString originSite(const QString &origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return QString();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QString();
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return QString();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(port);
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
        MLOG_WARN(McpAccessLog, migrationError);
    QString storeError;
    const std::optional<QString> stored
        = platform::SecretStore::instance().get(tokenSecretName(), &storeError);
    if (!storeError.isEmpty()) {
        MLOG_WARN(McpAccessLog,
            QStringLiteral("MCP bearer token could not be read from the secret store: %1")
                .arg(storeError));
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

bool McpAccess::isLoopbackHost(const QByteArray &value)
{
    // Exactly "name", "name:port", "[::1]" or "[::1]:port"; anything else (user info, a path,
    // another spelling of the address) is refused. Read on every request, so without a URL parser.
    const QByteArray host = value.trimmed();
    const qsizetype nameEnd = host.startsWith('[') ? host.indexOf(']') + 1 : host.indexOf(':');
    const QByteArray name = (nameEnd <= 0 ? host : host.left(nameEnd)).toLower();
    const QByteArray port = nameEnd <= 0 ? QByteArray() : host.mid(nameEnd);
    if (!port.isEmpty()) {
        if (port.size() < 2 || port.size() > 6 || port.at(0) != ':')
            return false;
        for (qsizetype i = 1; i < port.size(); ++i) {
            if (port.at(i) < '0' || port.at(i) > '9')
                return false;
        }
    }
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool McpAccess::isLoopbackOrigin(const QByteArray &origin)
{
    const QString site = originSite(QString::fromLatin1(origin.trimmed()));
    if (!site.startsWith(QLatin1String("http://")))
        return false;
    const QString host = site.mid(7, site.lastIndexOf(QLatin1Char(':')) - 7);
    // QUrl gives an IPv6 host without its brackets.
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::1");
}

bool McpAccess::isAllowedOrigin(const QByteArray &origin, const QStringList &allowed)
{
    const QString site = originSite(QString::fromLatin1(origin.trimmed()));
    if (site.isEmpty())
        return false;
    if (isLoopbackOrigin(origin))
        return true;
    for (const QString &entry : allowed) {
        if (originSite(entry.trimmed()) == site)
            return true;
    }
    return false;
}

QStringList McpAccess::configuredOrigins()
{
    const QVariant value = AppSettings::instance().value(SettingsKeys::McpAllowedOrigins);
    QStringList origins;
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &item : value.toStringList()) {
        for (const QString &part : item.split(separators, Qt::SkipEmptyParts))
            origins << part;
    }
    return origins;
}
