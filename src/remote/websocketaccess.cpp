#include "remote/websocketaccess.h"

#include "core/morvalog.h"
#include "platform/secretstore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <mutex>

namespace {

const char *const Log = "websocket";
constexpr qint64 MissRetryMs = 1000;
constexpr int TokenBytes = 32;

struct KeptToken
{
    std::mutex mutex;
    QString token;
    QElapsedTimer sinceMiss; // invalid until the store was asked and had none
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
    if (state.sinceMiss.isValid() && state.sinceMiss.elapsed() < MissRetryMs)
        return QString();
    QString error;
    const std::optional<QString> stored =
        platform::SecretStore::instance().get(WebSocketAccess::tokenSecretName(), &error);
    if (stored && !stored->isEmpty()) {
        state.token = *stored;
        return state.token;
    }
    if (!error.isEmpty())
        MLOG_WARN(Log, QStringLiteral("WebSocket access token could not be read from the secret store: %1").arg(error));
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

QString WebSocketAccess::ensureToken(QString *error)
{
    if (error)
        error->clear();
    KeptToken &state = kept();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sinceMiss.invalidate();
    const QString existing = readStore(state);
    if (!existing.isEmpty())
        return existing;
    QByteArray random(TokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QString made =
        QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QString storeError;
    if (platform::SecretStore::instance().set(tokenSecretName(), made, &storeError)) {
        MLOG_INFO(Log, "WebSocket access token made and stored in the secret store");
    } else {
        MLOG_WARN(Log, QStringLiteral("WebSocket access token made but not stored (it holds until the program ends): %1")
                           .arg(storeError));
        if (error)
            *error = storeError;
    }
    state.token = made;
    return made;
}

bool WebSocketAccess::tokenMatches(const QString &given)
{
    const QByteArray expected = token().toUtf8();
    const QByteArray offered = given.toUtf8();
    if (expected.isEmpty() || offered.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ offered[i]);
    return difference == 0;
}

bool WebSocketAccess::needsToken(const QString &origin, const QHostAddress &peer)
{
    return !origin.isEmpty() || !peer.isLoopback();
}

QString WebSocketAccess::tokenOfRequest(const QUrl &requestUrl)
{
    return QUrlQuery(requestUrl).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

QUrl WebSocketAccess::pageUrl(const QString &pagePath, const QString &token)
{
    QUrl url = QUrl::fromLocalFile(pagePath);
    if (!token.isEmpty())
        url.setFragment(QStringLiteral("token=") + token);
    return url;
}

void WebSocketAccess::forgetKeptToken()
{
    KeptToken &state = kept();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.token.clear();
    state.sinceMiss.invalidate();
}
