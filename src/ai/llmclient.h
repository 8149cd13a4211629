#pragma once
// The one interface through which the chat panel talks to a language model. A client turns the
// whole chat history into its provider's request, sends it, and answers each chat call with
// exactly one responseReceived or errorOccurred, and each listModels call with exactly one
// modelsReceived or modelsError. It keeps no conversation: the panel hands it the whole history
// every turn. Clients are created, called and destroyed on the GUI thread; their answers come
// from its event loop, except that a refused precondition (no API key, say) answers before chat
// returns.
//
// The transport rules all clients share are kept here, in send():
//  - a reply body is read up to MaxReplyBytes; a longer one ends the transfer as a failure;
//  - a transfer that receives nothing for its time-out ends as a failure that says so (a stalled
//    stream, a server that never answers);
//  - a transfer that has not ended by its deadline (ai/requestTimeoutSeconds, counted from the
//    start) ends as a failure that says so, however steadily bytes keep coming: the time-out alone
//    never ends a service that sends one byte a second;
//  - a redirect is followed only to the same scheme, host and port, so a key header (x-api-key,
//    Authorization) never travels to a server the user did not configure, nor leaves TLS;
//  - cancel() ends the chat requests in flight, and none of them answers afterwards; a client
//    destroyed with requests in flight answers none of them either.
// Keys are held in memory only; error texts and log lines pass through masked() first. A log
// line carries texts of the service (its error messages), so its control characters are escaped.

#include "ai/llmassistantreply.h"
#include "ai/llmmessage.h"
#include "core/morvalog.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ChatStreamParser;
class QNetworkAccessManager;
class QNetworkReply;

class LLMClient : public QObject
{
    Q_OBJECT

public:
    // A fake or a client without a program-log name of its own logs as "ai".
    explicit LLMClient(QObject *parent = nullptr);
    ~LLMClient() override;

    // The most of a reply body a client reads; a longer reply is a failed transfer.
    static constexpr qint64 MaxReplyBytes = 8 * 1024 * 1024;

    // Empty for an https endpoint and for one on this computer (localhost, a loopback address);
    // otherwise a warning for the user that requests to it, API key included, travel unencrypted.
    static QString endpointWarning(const QUrl &endpoint);

    // Empty when a redirect from origin to target may be followed with the request's headers
    // (the same scheme, host and port; a port left out is the scheme's own); otherwise why it is
    // not followed, naming the target.
    static QString redirectRefusal(const QUrl &origin, const QUrl &target);

    // Transfer time-outs in ms: a transfer that receives nothing for this long fails. 0: none.
    int chatTimeout() const { return m_chatTimeoutMs; }
    void setChatTimeout(int ms) { m_chatTimeoutMs = ms; }
    int modelListTimeout() const { return m_modelListTimeoutMs; }
    void setModelListTimeout(int ms) { m_modelListTimeoutMs = ms; }
    // The deadline in ms of every request sent from now on, from its start to its end; from
    // ai/requestTimeoutSeconds when the client is made. Always set: a value below 1 ms is taken
    // as 1 ms.
    int deadline() const { return m_deadlineMs; }
    void setDeadline(int ms) { m_deadlineMs = qMax(1, ms); }

    // What a chat reply body comes to: the reply, or the error text for the user.
    struct ChatParse
    {
        QString error; // empty when the body gave a reply
        LLMAssistantReply reply;
        QString stopReason; // where the provider says why it stopped
    };
    // What a model-list body comes to: the names, or the error text.
    struct ModelsParse
    {
        QString error;
        QStringList models;
    };

    // The common arguments object of a tool call from a provider's form: an object as it is, the
    // text of a JSON object parsed, anything else an empty object.
    static QJsonObject argumentsObject(const QJsonValue &arguments);
    // Model names sorted without regard to case (names equal but for case: by case, so the order
    // never depends on the provider's).
    static void sortModelNames(QStringList &names);

public slots:
    // Store their argument for the following requests; nothing is checked and nothing is sent.
    virtual void setModel(const QString &model) = 0;
    virtual void setSystemPrompt(const QString &prompt) = 0;
    virtual void setTools(const QJsonArray &tools) = 0;
    // Sends one request built from the whole history.
    virtual void chat(const QList<LLMMessage> &history) = 0;
    virtual void listModels() = 0;
    virtual QString providerName() const = 0;
    // Ends every chat request in flight; none of them answers afterwards. Model-list requests go
    // on. The next chat starts afresh.
    virtual void cancel();

signals:
    void responseReceived(const LLMAssistantReply &reply);
    void errorOccurred(const QString &error);
    // A piece of the reply's text as it arrives, before the request's responseReceived (whose
    // content is the whole text); never after cancel(). Not every reply comes in pieces.
    void textReceived(const QString &text);
    void modelsReceived(const QStringList &models);
    void modelsError(const QString &error);

protected:
    LLMClient(const char *loggerName, QObject *parent);

    enum class Purpose {
        Chat,
        ModelList,
    };

    // How one transfer ended.
    struct Transfer
    {
        bool failed = false; // no connection, a time-out, the deadline, an HTTP error status, a
            // refused redirect or an oversized body
        QByteArray body; // the whole body; empty when the transfer was cut short
        QString error; // when failed: the transport's description, for the user
    };
    using TransferHandler = std::function<void(const Transfer &)>;
    // The bytes of a successful reply as they arrive (the body of a failed one is not streamed).
    using StreamHandler = std::function<void(const QByteArray &)>;

    // Send the request under the rules above, with the time-out of its purpose. The handler runs
    // once, from the event loop, when the transfer ends; never after cancel() (chat requests) or
    // the client's end.
    // With a stream handler the body is handed on as it arrives, and still given whole to the
    // handler at the end.
    void post(QNetworkAccessManager *network, QNetworkRequest request, const QByteArray &body,
        Purpose purpose, TransferHandler handler, StreamHandler stream = {});
    void get(QNetworkAccessManager *network, QNetworkRequest request, Purpose purpose,
        TransferHandler handler);

    // A body parsed as JSON; nothing when it is not JSON.
    static std::optional<QJsonDocument> parseJson(const QByteArray &body);
    // The strings "type" and "message" of the object "error" of a JSON object body; empty when
    // the body is not one or they are missing.
    static QPair<QString, QString> errorTypeAndMessage(const QByteArray &body);
    // Tool definitions wrapped as functions: {"type": "function", "function": {"name",
    // "description", "parameters"}} each, in order.
    static QJsonArray functionTools(const QJsonArray &tools);

    // A stream handler that reads the bytes with parser and signals the text they bring.
    StreamHandler textStream(const std::shared_ptr<ChatStreamParser> &parser);
    // The reply of a successful chat transfer: as the parser reads it when the body was streamed,
    // else as readWhole reads the one JSON document.
    static ChatParse streamedOrWhole(ChatStreamParser &parser, const QByteArray &body,
        const std::function<ChatParse(const QByteArray &)> &readWhole);

    // The text of a failed transfer for the user: the provider's own text when it gave one, else
    // the transport's description; either with secret masked.
    static QString failureText(
        const Transfer &transfer, const QString &providerText, const QString &secret = QString());
    // Emits the parsed reply, or its error.
    void deliver(const ChatParse &parsed);

    // The text with every occurrence of secret replaced, for error texts and log lines (a
    // service may echo the key it was given).
    static QString masked(QString text, const QString &secret);
    // Logs endpointWarning() once per endpoint and client.
    void warnAboutEndpoint(const QUrl &endpoint);

    void logDebug(const QString &text) const { log(log4cplus::DEBUG_LOG_LEVEL, text); }
    void logWarn(const QString &text) const { log(log4cplus::WARN_LOG_LEVEL, text); }
    void logError(const QString &text) const { log(log4cplus::ERROR_LOG_LEVEL, text); }

private:
    enum class Cut {
        None,
        TooLarge,
        Redirect,
        Deadline,
    };
    struct Pending
    {
        Purpose purpose = Purpose::Chat;
        int timeoutMs = 0;
        int deadlineMs = 0;
        Cut cut = Cut::None;
        QString why; // of a refused redirect
        QByteArray received; // what was streamed so far
    };

    QNetworkRequest prepared(QNetworkRequest request, Purpose purpose) const;
    void track(QNetworkReply *reply, const QUrl &origin, Purpose purpose, int timeoutMs,
        TransferHandler handler, StreamHandler stream = {});
    void onReadyRead(QNetworkReply *reply, const StreamHandler &stream);
    void cutShort(QNetworkReply *reply, Cut cut, const QString &why = QString());
    void finish(QNetworkReply *reply, const TransferHandler &handler);
    // Abandons a transfer: its handler never runs.
    void drop(QNetworkReply *reply);
    void log(log4cplus::LogLevel level, const QString &text) const;

    log4cplus::Logger m_logger;
    int m_chatTimeoutMs = 0;
    int m_modelListTimeoutMs = 0;
    int m_deadlineMs = 0;
    QHash<QNetworkReply *, Pending> m_pending;
    QSet<QString> m_warnedEndpoints;
};
