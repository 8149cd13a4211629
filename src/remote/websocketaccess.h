#pragma once
// Who may drive the job queue through the WebSocket server. Browsers let a page of any site open a
// WebSocket to 127.0.0.1, so a connection whose handshake carries an Origin header (a sandboxed
// page's "null" included), or that comes from another host, may send job commands (start, stop,
// one-shot) only with the access token; loopback connections without an Origin (scripts, the
// program's own clients) need none. Pushes, ping and the job list stay open to everyone.
//
// The token is a random text kept in the secret store under "websocket/token", made the first
// time a page the program ships is opened; the page receives it in the fragment of the address
// its launcher opens ("file:///.../jobcontrol.html#token=...") and hands it on, either in the
// address it connects to ("ws://127.0.0.1:33333/?token=...") or as "token" in a command.
// Nothing here writes the token to a log. Any thread.

#include <QString>
#include <QUrl>

class QHostAddress;

class WebSocketAccess
{
public:
    // The secret store's name of the token.
    static QString tokenSecretName();

    // The token, or an empty text while none exists. Read once from the secret store and then
    // kept; while there is none the store is asked again at most once a second.
    static QString token();
    // The token, made and stored first when none exists. When the store cannot keep it, the new
    // token still holds until the program ends (error then says why it is not kept).
    static QString ensureToken(QString *error = nullptr);
    // Whether given is the token, compared in constant time; false while there is none.
    static bool tokenMatches(const QString &given);

    // Whether a connection with this Origin header (empty: none sent) from peer needs the token
    // for job commands.
    static bool needsToken(const QString &origin, const QHostAddress &peer);
    // The token a client put in the address it connected to (its "token" query item).
    static QString tokenOfRequest(const QUrl &requestUrl);

    // The address a launcher opens for a page the program ships: the local file with
    // "#token=<token>" (the fragment never leaves the browser); the bare file when token is empty.
    static QUrl pageUrl(const QString &pagePath, const QString &token);

    // Tests: forgets the kept token, so the next call reads the (test's) store again.
    static void forgetKeptToken();
};
