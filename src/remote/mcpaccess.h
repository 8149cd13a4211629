#pragma once
// Who may drive the MCP endpoint. A bearer token kept in the secret store under "mcp/bearerToken"
// (a value older versions left in morva.ini is moved there first), made the first time the server
// starts without one; the Host and Origin rules that keep a web page of another site from driving
// a server on 127.0.0.1 (DNS rebinding, cross-site POSTs); and the constant-time comparison of the
// Authorization header. Nothing here writes the token to a log. Any thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

class McpAccess
{
public:
    // The secret store's name of the token.
    static QString tokenSecretName();

    // The stored token, or an empty text when none is stored or the store failed (error says why).
    static QString storedToken(QString *error = nullptr);
    // The stored token, made and stored first when none exists. When the store cannot keep a new
    // one, it is still returned (error says why it is not kept), so the server never runs open.
    static QString ensureToken(QString *error = nullptr);
    // A new random token in place of the stored one; the same failure rule as ensureToken.
    static QString newToken(QString *error = nullptr);

    // Whether the Authorization header value is exactly "Bearer " and the token (UTF-8), compared
    // in constant time for headers of the right length. False for an empty token.
    static bool authorizationMatches(const QByteArray &headerValue, const QString &token);

    // Whether a Host header names this machine's loopback interface: 127.0.0.1, localhost or
    // [::1], in any letter case, with or without a port.
    static bool isLoopbackHost(const QByteArray &host);
    // Whether an Origin header may drive the server (with the token, which it still needs): a
    // page served from this machine's loopback over http, at any port ("http://localhost:*",
    // "http://127.0.0.1:*", "http://[::1]:*", as MCP's reference servers take them: a page of
    // another site reaches the server only through a name of its own, never these), or a site
    // the user named in allowed (each "scheme://host[:port]", compared without letter case and
    // with the scheme's own port made explicit). "null" and every other Origin are refused.
    // Requests without an Origin are not browser pages.
    static bool isAllowedOrigin(const QByteArray &origin, const QStringList &allowed);
    // Whether origin is a page served over http from this machine's loopback address.
    static bool isLoopbackOrigin(const QByteArray &origin);
    // The allowed origins of the settings ("mcp/allowedOrigins": a list, or one text of entries
    // split by commas or blanks); none by default.
    static QStringList configuredOrigins();
};
