#pragma once
// Who may connect to the WebSocket server. Every client proves itself before it gets anything (no
// greeting, push, tick or reply): a browser page by an Origin that is the program's own pages
// ("null" or "file://", as browsers send for local files) or one the user listed in
// services/websocket/allowedOrigins, and every client, pages, phones and local processes alike, by
// the access token, in the address it connects to ("ws://127.0.0.1:33333/?token=..."); a browser
// page may send it as "token" in its first message instead. A client that is no page (no Origin)
// and brings no token in its address is refused as soon as its handshake is read, so it never
// holds a place while it waits. decide() is the one rule; the server asks it at each step.
//
// The token is a random text kept in the secret store under "websocket/token", made the first time
// a page the program ships is opened or a phone is paired; the page receives it in the fragment of
// the address its launcher opens ("file:///.../jobcontrol.html#token=...&port=..."), a phone in the
// pairing address the Phones window shows. A new token refuses the old one from then on: its
// generation count goes up, and the server closes the clients admitted with an older one.
// Nothing here writes the token to a log. Any thread.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class WebSocketAccess
{
public:
    enum class Verdict {
        Admit,
        // A page's handshake was fine so far; the token must come as its first message.
        AwaitToken,
        RefuseOrigin,
        RefuseToken,
    };

    // The secret store's name of the token.
    static QString tokenSecretName();

    // The token, or an empty text while none exists. Read once from the secret store and then
    // kept; while there is none the store is asked again at most once a second.
    static QString token();
    // The token, made and stored first when none exists. When the store cannot keep it, the new
    // token still holds until the program ends (error then says why it is not kept).
    static QString ensureToken(QString *error = nullptr);
    // A new token in place of the old one, which is refused from now on; the same failure rule as
    // ensureToken.
    static QString renewToken(QString *error = nullptr);
    // Goes up by one with every renewToken.
    static quint64 tokenGeneration();
    // Whether given is the token, compared in constant time; false while there is none.
    static bool tokenMatches(const QString &given);

    // The rule: origin is the handshake's Origin header (empty: none sent); token what the client
    // offered so far (none: nothing yet, which only the handshake may leave open). allowedOrigins
    // as parseOrigins gives them.
    static Verdict decide(const QString &origin, const std::optional<QString> &token,
        const QStringList &allowedOrigins);
    // The origins of the setting services/websocket/allowedOrigins (separated by commas, semicolons
    // or blanks), in the form compared: lower case, without a trailing "/".
    static QStringList parseOrigins(const QString &setting);
    // How many Origin headers (and Sec-WebSocket-Origin, its name in older drafts) the head of a
    // handshake read so far holds, in its complete lines. A line ends at a line feed or a carriage
    // return, either alone: whatever a parser of the head takes for a header line, this counts
    // too, so a head it calls one Origin is one here. More than one is refused: which of them a
    // parser keeps is its own choice, and a page must not choose it ("Origin: null" followed by
    // its own).
    static int originHeaderCount(const QByteArray &head);

    // The token a client put in the address it connected to (its "token" query item); none when
    // the address holds none.
    static std::optional<QString> tokenOfRequest(const QUrl &requestUrl);
    // The "token" of a message that is a JSON object; empty when it holds none.
    static QString tokenOfMessage(const QString &message);

    // The address a launcher opens for a page the program ships: the local file with
    // "#token=<token>&port=<port>" (the fragment never leaves the browser); each part only when
    // given (token not empty, port not 0).
    static QUrl pageUrl(const QString &pagePath, const QString &token, quint16 port = 0);
    // The address a phone connects to: "ws://<host>:<port>/?token=<token>" (an IPv6 host in
    // brackets).
    static QString pairingAddress(const QString &host, quint16 port, const QString &token);

    // Tests: forgets the kept token, so the next call reads the (test's) store again.
    static void forgetKeptToken();
};
