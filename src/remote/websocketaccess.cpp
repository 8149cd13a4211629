/*
 * Keeps the process's access token and decides, from it and the browser's Origin, who is let in.
 * The token state is one shared KeptToken: readStore fills it and makeToken replaces it, both
 * under a mutex their callers hold, while the generation count is read without the lock. decide()
 * joins the origin check with tokenMatches and expects a list prepared by parseOrigins;
 * tokenOfRequest and tokenOfMessage extract what a client offers. pageUrl and pairingAddress work
 * the other way and write the token into addresses to hand out.
 */
#include "remote/websocketaccess.h"

#include "core/morvalog.h"
#include "platform/secretstore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <atomic>
#include <mutex>

namespace {

const char *const WebSocketAccessLog = "websocket";
constexpr qint64 MissRetryMs = 1000;
constexpr int WsTokenBytes = 32;

// The mutex guards token and sinceMiss. generation is atomic so that it can be polled without
// waiting behind a slow secret store.
struct KeptToken
{
    std::mutex mutex;
    QString token;
    QElapsedTimer sinceMiss; // invalid until the store was asked and had none
    std::atomic<quint64> generation{0};
};

KeptToken &kept()
{
    static KeptToken instance;
    return instance;
}

// Under kept().mutex.
QString readStore(KeptToken &state)
{
    if (!state.token.isEmpty())
        return state.token;
    // After a miss at 0 ms, a call at 400 ms returns empty without asking, and one at 1000 ms asks
    // again. isValid comes first because an unstarted timer has no meaningful elapsed time.
    if (state.sinceMiss.isValid() && state.sinceMiss.elapsed() < MissRetryMs)
        return QString();
    QString error;
    const std::optional<QString> stored
        = platform::SecretStore::instance().get(WebSocketAccess::tokenSecretName(), &error);
    // An empty stored text counts as a miss, so it never becomes the token.
    if (stored && !stored->isEmpty()) {
        state.token = *stored;
        return state.token;
    }
    if (!error.isEmpty())
        MLOG_WARN(WebSocketAccessLog,
            QStringLiteral("WebSocket access token could not be read from the secret store: %1")
                .arg(error));
    // Started after failed reads as well as plain misses, which also limits how often the warning
    // above is logged.
    state.sinceMiss.start();
    return QString();
}

} // namespace

QString WebSocketAccess::tokenSecretName()
{
    return QStringLiteral("websocket/token");
}

QString WebSocketAccess::token()
{
    KeptToken &state = kept();
    std::lock_guard<std::mutex> lock(state.mutex);
    return readStore(state);
}

// Under kept().mutex: a new random token, stored when the store takes it and kept either way.
static QString makeToken(KeptToken &state, QString *error, const char *what)
{
    QByteArray random(WsTokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    // 32 bytes give 43 characters without padding. The URL-safe alphabet lets the token stand
    // unescaped in a fragment or query.
    const QString made = QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QString storeError;
    if (platform::SecretStore::instance().set(
            WebSocketAccess::tokenSecretName(), made, &storeError)) {
        MLOG_INFO(WebSocketAccessLog,
            QStringLiteral("WebSocket access token %1 and stored in the secret store")
                .arg(QLatin1String(what)));
    } else {
        MLOG_WARN(WebSocketAccessLog,
            QStringLiteral(
                "WebSocket access token %1 but not stored (it holds until the program ends): %2")
                .arg(QLatin1String(what), storeError));
        if (error)
            *error = storeError;
    }
    // Set even when storing failed, so readStore keeps answering with this token and does not go
    // back to the store.
    state.token = made;
    return made;
}

QString WebSocketAccess::ensureToken(QString *error)
{
    if (error)
        error->clear();
    KeptToken &state = kept();
    // Held from the lookup to the making, so two callers arriving together get the same token.
    std::lock_guard<std::mutex> lock(state.mutex);
    // Forces a real look at the store: a miss remembered from the last second could otherwise lead
    // to a new token replacing one stored since.
    state.sinceMiss.invalidate();
    const QString existing = readStore(state);
    if (!existing.isEmpty())
        return existing;
    return makeToken(state, error, "made");
}

QString WebSocketAccess::renewToken(QString *error)
{
    if (error)
        error->clear();
    KeptToken &state = kept();
    std::lock_guard<std::mutex> lock(state.mutex);
    const QString made = makeToken(state, error, "renewed");
    // Raised after the token is replaced and under the same lock, so whoever sees the new count
    // also gets the new token from token().
    state.generation.fetch_add(1, std::memory_order_acq_rel);
    return made;
}

quint64 WebSocketAccess::tokenGeneration()
{
    return kept().generation.load(std::memory_order_acquire);
}

bool WebSocketAccess::tokenMatches(const QString &given)
{
    const QByteArray expected = token().toUtf8();
    const QByteArray offered = given.toUtf8();
    // Without a token nothing matches, not even an empty offer. Equal sizes also keep the loop
    // below within both arrays.
    if (expected.isEmpty() || offered.size() != expected.size())
        return false;
    unsigned char difference = 0;
    // Differences are collected without leaving early: 'a' (0x61) against 'c' (0x63) sets 0x02,
    // and later equal bytes cannot clear it.
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ offered[i]);
    return difference == 0;
}

namespace {

// The program's own pages are local files: browsers send "null" or "file://" for them.
bool isOwnPageOrigin(const QString &origin)
{
    return origin == QLatin1String("null") || origin == QLatin1String("file://");
}

QString comparable(const QString &origin)
{
    QString text = origin.trimmed().toLower();
    while (text.endsWith(QLatin1Char('/')) && !text.endsWith(QLatin1String("://")))
        text.chop(1);
    return text;
}

} // namespace

WebSocketAccess::Verdict WebSocketAccess::decide(
    const QString &origin, const std::optional<QString> &token, const QStringList &allowedOrigins)
{
    if (!origin.isEmpty()) {
        const QString sent = comparable(origin);
        // An exact comparison, so the list must already be in the form comparable() gives.
        if (!isOwnPageOrigin(sent) && !allowedOrigins.contains(sent))
            return Verdict::RefuseOrigin;
    }
    // Only a client with an Origin may still send its token later. One that was offered and is
    // wrong is refused at once, page or not.
    if (!token)
        return origin.isEmpty() ? Verdict::RefuseToken : Verdict::AwaitToken;
    return tokenMatches(*token) ? Verdict::Admit : Verdict::RefuseToken;
}

int WebSocketAccess::originHeaderCount(const QByteArray &head)
{
    int count = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < head.size(); ++i) {
        // A CR LF pair yields an extra empty line, which has no colon and is skipped. Text after
        // the last line end is not counted: "Origin: a\r\nOrigin: b" gives 1.
        if (head.at(i) != '\n' && head.at(i) != '\r')
            continue;
        const QByteArrayView line = QByteArrayView(head).sliced(start, i - start);
        start = i + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toByteArray().toLower();
        if (name == "origin" || name == "sec-websocket-origin")
            ++count;
    }
    return count;
}

QStringList WebSocketAccess::parseOrigins(const QString &setting)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    QStringList origins;
    for (const QString &part : setting.split(separators, Qt::SkipEmptyParts)) {
        const QString origin = comparable(part);
        if (!origin.isEmpty() && !origins.contains(origin))
            origins << origin;
    }
    return origins;
}

std::optional<QString> WebSocketAccess::tokenOfRequest(const QUrl &requestUrl)
{
    const QUrlQuery query(requestUrl);
    const QString key = QStringLiteral("token");
    if (!query.hasQueryItem(key))
        return std::nullopt;
    const QString value = query.queryItemValue(key, QUrl::FullyDecoded);
    // "?token=" counts as no token, so decide() lets a page wait for its message instead of
    // refusing it.
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString WebSocketAccess::tokenOfMessage(const QString &message)
{
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    // Text that is not valid JSON gives no object, and a token that is not a JSON string, such as
    // a number, reads as empty.
    return document.isObject() ? document.object().value(QLatin1String("token")).toString()
                               : QString();
}

QUrl WebSocketAccess::pageUrl(const QString &pagePath, const QString &token, quint16 port)
{
    QUrl url = QUrl::fromLocalFile(pagePath);
    QStringList parts;
    if (!token.isEmpty())
        parts << QStringLiteral("token=") + token;
    if (port != 0)
        parts << QStringLiteral("port=%1").arg(port);
    if (!parts.isEmpty())
        url.setFragment(parts.join(QLatin1Char('&')));
    return url;
}

QString WebSocketAccess::pairingAddress(const QString &host, quint16 port, const QString &token)
{
    const QString name = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    // The token goes in last, so a percent sequence in it, such as "%2B", cannot be taken for a
    // placeholder by a later arg().
    return QStringLiteral("ws://%1:%2/?token=%3")
        .arg(name)
        .arg(port)
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(token)));
}

// Clears the miss time too, or the next read could be held off for up to a second. The generation
// stays, since no token was renewed.
void WebSocketAccess::forgetKeptToken()
{
    KeptToken &state = kept();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.token.clear();
    state.sinceMiss.invalidate();
}
