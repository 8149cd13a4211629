#include "ai/llmclient.h"

#include "ai/chatstreamparser.h"
#include "core/appsettings.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Scheme, host and port: what a user recognises of an address, without a path or query that
// might carry more than that.
QString originText(const QUrl &url)
{
    return url
        .adjusted(
            QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

QString secondsText(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

// Beyond a day the setting is surely a typing error; the deadline must also fit an int of ms.
constexpr int LongestDeadlineSeconds = 24 * 60 * 60;

int configuredDeadlineMs()
{
    const int seconds = AppSettings::instance().get(SettingsKeys::AiRequestTimeoutSeconds);
    return qMin(seconds, LongestDeadlineSeconds) * 1000;
}

// The port a URL reaches: its own, or its scheme's.
int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443
            : scheme == QLatin1String("http")        ? 80
                                                     : -1);
}

} // namespace

LLMClient::LLMClient(QObject *parent)
    : LLMClient("ai", parent)
{
}

LLMClient::LLMClient(const char *loggerName, QObject *parent)
    : QObject(parent)
    , m_logger(morva::logger(loggerName))
    , m_deadlineMs(configuredDeadlineMs())
{
    qRegisterMetaType<LLMAssistantReply>();
    qRegisterMetaType<LLMMessage>();
}

LLMClient::~LLMClient()
{
    // The replies belong to the derived client's network manager, which is still alive here (a
    // child goes after this destructor); their handlers must not run on a half-destroyed client.
    const QList<QNetworkReply *> replies = m_pending.keys();
    for (QNetworkReply *reply : replies)
        drop(reply);
}

QString LLMClient::endpointWarning(const QUrl &endpoint)
{
    if (endpoint.isEmpty() || endpoint.host().isEmpty())
        return QString();
    if (endpoint.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        || isLoopbackHost(endpoint.host()))
        return QString();
    return tr(
        "%1 is neither an https address nor on this computer: requests to it, API key included, "
        "travel unencrypted.")
        .arg(originText(endpoint));
}

QString LLMClient::redirectRefusal(const QUrl &origin, const QUrl &target)
{
    // The key header goes with a followed redirect, so the target must be the very server the user
    // configured: another port on the same host is another program, perhaps another user's.
    if (target.host().compare(origin.host(), Qt::CaseInsensitive) != 0)
        return tr("The service redirected the request to another host (%1); it was not followed.")
            .arg(originText(target));
    if (target.scheme().compare(origin.scheme(), Qt::CaseInsensitive) != 0) {
        if (origin.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            return tr("The service redirected the request from https to plain http (%1); it was "
                      "not followed.")
                .arg(originText(target));
        return tr("The service redirected the request to another scheme (%1); it was not followed.")
            .arg(originText(target));
    }
    if (effectivePort(target) != effectivePort(origin))
        return tr("The service redirected the request to another port (%1); it was not followed.")
            .arg(originText(target));
    return QString();
}

QJsonObject LLMClient::argumentsObject(const QJsonValue &arguments)
{
    if (arguments.isObject())
        return arguments.toObject();
    if (arguments.isString()) {
        const std::optional<QJsonDocument> document = parseJson(arguments.toString().toUtf8());
        if (document && document->isObject())
            return document->object();
    }
    return QJsonObject();
}

void LLMClient::sortModelNames(QStringList &names)
{
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
}

void LLMClient::cancel()
{
    const QList<QNetworkReply *> replies = m_pending.keys();
    for (QNetworkReply *reply : replies) {
        if (m_pending.value(reply).purpose == Purpose::Chat)
            drop(reply);
    }
}

QNetworkRequest LLMClient::prepared(QNetworkRequest request, Purpose purpose) const
{
    request.setTransferTimeout(purpose == Purpose::Chat ? m_chatTimeoutMs : m_modelListTimeoutMs);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

void LLMClient::post(QNetworkAccessManager *network, QNetworkRequest request,
    const QByteArray &body, Purpose purpose, TransferHandler handler, StreamHandler stream)
{
    request = prepared(request, purpose);
    track(network->post(request, body), request.url(), purpose, request.transferTimeout(),
        std::move(handler), std::move(stream));
}

void LLMClient::get(QNetworkAccessManager *network, QNetworkRequest request, Purpose purpose,
    TransferHandler handler)
{
    request = prepared(request, purpose);
    track(network->get(request), request.url(), purpose, request.transferTimeout(),
        std::move(handler));
}

void LLMClient::track(QNetworkReply *reply, const QUrl &origin, Purpose purpose, int timeoutMs,
    TransferHandler handler, StreamHandler stream)
{
    Pending pending;
    pending.purpose = purpose;
    pending.timeoutMs = timeoutMs;
    pending.deadlineMs = m_deadlineMs;
    m_pending.insert(reply, pending);

    // The transfer time-out counts only silence; this counts from the start. The timer goes with
    // the reply, and its connection with this client.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, reply] { cutShort(reply, Cut::Deadline); });
    deadline->start(m_deadlineMs);

    connect(reply, &QNetworkReply::redirected, this, [this, reply, origin](const QUrl &target) {
        const QString why = redirectRefusal(origin, target);
        if (why.isEmpty())
            reply->redirectAllowed();
        else
            cutShort(reply, Cut::Redirect, why);
    });
    // The body stays in the reply until it ends; an announced length over the bound ends the
    // transfer at once, a received one as soon as it passes the bound. (downloadProgress is no
    // use here: the transport emits it at most every so often, and not at all for a last chunk
    // that arrives soon after the one before.)
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MaxReplyBytes)
            cutShort(reply, Cut::TooLarge);
    });
    connect(reply, &QNetworkReply::readyRead, this,
        [this, reply, stream = std::move(stream)] { onReadyRead(reply, stream); });
    connect(reply, &QNetworkReply::finished, this,
        [this, reply, handler = std::move(handler)] { finish(reply, handler); });
}

void LLMClient::onReadyRead(QNetworkReply *reply, const StreamHandler &stream)
{
    const auto it = m_pending.find(reply);
    if (it == m_pending.end())
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!stream || status < 200 || status > 299) {
        if (it->received.size() + reply->bytesAvailable() > MaxReplyBytes)
            cutShort(reply, Cut::TooLarge);
        return;
    }
    const QByteArray bytes = reply->readAll();
    if (it->received.size() + bytes.size() > MaxReplyBytes) {
        cutShort(reply, Cut::TooLarge);
        return;
    }
    it->received.append(bytes);
    stream(bytes);
}

void LLMClient::cutShort(QNetworkReply *reply, Cut cut, const QString &why)
{
    const auto it = m_pending.find(reply);
    if (it == m_pending.end() || it->cut != Cut::None)
        return;
    it->cut = cut;
    it->why = why;
    reply->abort(); // finishes the reply at once, through finish()
}

void LLMClient::finish(QNetworkReply *reply, const TransferHandler &handler)
{
    const auto it = m_pending.constFind(reply);
    if (it == m_pending.constEnd())
        return;
    const Pending pending = *it;
    m_pending.erase(it);
    reply->deleteLater();

    Transfer transfer;
    switch (pending.cut) {
    case Cut::None:
        transfer.failed = reply->error() != QNetworkReply::NoError;
        transfer.body = pending.received;
        if (reply->isOpen())
            transfer.body += reply->readAll();
        // This client aborts a transfer only when it cuts it short or drops it (and then this
        // handler is gone); a cancelled transfer that still ends here is the transfer time-out,
        // which the transport reports only as "Operation canceled".
        if (reply->error() == QNetworkReply::OperationCanceledError && pending.timeoutMs > 0) {
            transfer.body.clear();
            transfer.error = tr("The request timed out: nothing was received for %1 s.")
                                 .arg(secondsText(pending.timeoutMs));
        } else if (transfer.failed) {
            transfer.error = reply->errorString();
        }
        break;
    case Cut::TooLarge:
        transfer.failed = true;
        transfer.error = tr("The reply is larger than %1 MiB; it was not read.")
                             .arg(MaxReplyBytes / (1024 * 1024));
        break;
    case Cut::Redirect:
        transfer.failed = true;
        transfer.error = pending.why;
        break;
    case Cut::Deadline:
        transfer.failed = true;
        transfer.error
            = tr("The request did not finish within its deadline of %1 s and was stopped.")
                  .arg(secondsText(pending.deadlineMs));
        break;
    }
    handler(transfer);
}

void LLMClient::drop(QNetworkReply *reply)
{
    m_pending.remove(reply);
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

std::optional<QJsonDocument> LLMClient::parseJson(const QByteArray &body)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

QPair<QString, QString> LLMClient::errorTypeAndMessage(const QByteArray &body)
{
    const std::optional<QJsonDocument> document = parseJson(body);
    if (!document || !document->isObject())
        return {};
    const QJsonObject error = document->object().value(QLatin1String("error")).toObject();
    return {error.value(QLatin1String("type")).toString(),
        error.value(QLatin1String("message")).toString()};
}

QJsonArray LLMClient::functionTools(const QJsonArray &tools)
{
    QJsonArray wrapped;
    for (const QJsonValue &tool : tools) {
        const QJsonObject definition = tool.toObject();
        QJsonObject function;
        function.insert(QLatin1String("name"), definition.value(QLatin1String("name")));
        function.insert(
            QLatin1String("description"), definition.value(QLatin1String("description")));
        function.insert(QLatin1String("parameters"), definition.value(QLatin1String("parameters")));
        wrapped.append(QJsonObject{{QLatin1String("type"), QLatin1String("function")},
            {QLatin1String("function"), function}});
    }
    return wrapped;
}

QString LLMClient::failureText(
    const Transfer &transfer, const QString &providerText, const QString &secret)
{
    return masked(providerText.isEmpty() ? transfer.error : providerText, secret);
}

LLMClient::StreamHandler LLMClient::textStream(const std::shared_ptr<ChatStreamParser> &parser)
{
    return [this, parser](const QByteArray &bytes) {
        const QString text = parser->feed(bytes);
        if (!text.isEmpty())
            emit textReceived(text);
    };
}

LLMClient::ChatParse LLMClient::streamedOrWhole(ChatStreamParser &parser, const QByteArray &body,
    const std::function<ChatParse(const QByteArray &)> &readWhole)
{
    if (std::optional<ChatParse> streamed = parser.finish(body))
        return *streamed;
    return readWhole(body);
}

void LLMClient::deliver(const ChatParse &parsed)
{
    if (parsed.error.isEmpty())
        emit responseReceived(parsed.reply);
    else
        emit errorOccurred(parsed.error);
}

QString LLMClient::masked(QString text, const QString &secret)
{
    // A key this short is no real key, and masking it would garble the text around it.
    if (secret.size() >= 8)
        text.replace(secret, QLatin1String("[API key]"));
    return text;
}

void LLMClient::warnAboutEndpoint(const QUrl &endpoint)
{
    const QString warning = endpointWarning(endpoint);
    if (warning.isEmpty())
        return;
    const QString origin = originText(endpoint);
    if (m_warnedEndpoints.contains(origin))
        return;
    m_warnedEndpoints.insert(origin);
    logWarn(warning);
}

void LLMClient::log(log4cplus::LogLevel level, const QString &text) const
{
    if (m_logger.isEnabledFor(level))
        m_logger.forcedLog(level, morva::toLogText(morva::escapeForLog(text)), __FILE__, __LINE__);
}
