#pragma once
// Who may be served by the MCP HTTP server, decided once for both readers of a request. judge()
// holds every rule (a Host that is not this machine's loopback name while the server listens on
// loopback, an Origin the user did not allow, a path the server does not serve, a method the
// endpoint does not take, a missing or wrong bearer token, a body that is not JSON, of unknown
// length or over the body bound); the endpoint's route applies it to the request as the HTTP
// server parsed it, and a gate per connection applies it to the raw bytes before the server
// buffers a body. The gate also bounds the head and refuses (400) every head whose shape it cannot
// read exactly as the HTTP server does: only CRLF line ends, no bare CR or LF, no folded lines, no
// control bytes, a plain request line. It follows request after request on a kept-alive
// connection by their Content-Length, up to a request that ends the connection: one of HTTP/1.0
// or with "Connection: close". Nothing after that one is let through; the connection is to be
// closed once it is answered. A plain value per connection; the thread that owns it.
//
//   McpHttpGate gate(rules);
//   if (const auto refusal = gate.feed(bytes)) { socket->write(McpHttpGate::responseText(*refusal)); ... }

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class McpHttpGate
{
public:
    using Fields = QList<QPair<QByteArray, QByteArray>>;

    struct Rules
    {
        QByteArray endpointPath = "/mcp";
        QByteArray healthPath = "/health";
        QString bearerToken; // empty: the endpoint takes no token
        bool loopbackOnly = true; // the server listens on loopback: Host must name it
        QStringList allowedOrigins; // browser origins the user allowed; none by default
        qint64 maxBodyBytes = 1024 * 1024;
        qsizetype maxHeadBytes = 16 * 1024;
    };

    struct Refusal
    {
        int status = 400;
        QByteArray error; // the text of {"error": ...}
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    // Fewer fields than the HTTP server's own parser takes, so that a head judged here is never
    // one it drops (it would then read the body as the next request).
    static constexpr int MaxFields = 64;

    explicit McpHttpGate(Rules rules);

    // The one judgement of a request: its method, its path (without the query) and its header
    // fields in order (names in any letter case, values trimmed). On success bodyLength (when
    // given) is the body's length from Content-Length, 0 without one.
    static std::optional<Refusal> judge(const Rules &rules, const QByteArray &method,
        const QByteArray &path, const Fields &fields, qint64 *bodyLength = nullptr);

    // The next bytes received. A refusal ends the connection's service: every later call answers
    // nothing and the connection is to be closed once the refusal is sent.
    std::optional<Refusal> feed(const QByteArray &bytes);

    // True once after a head with "Expect: 100-continue" was let through: the client waits for
    // "HTTP/1.1 100 Continue" before it sends the body.
    bool takeContinue();
    bool refused() const { return m_state == State::Refused; }
    // Where the request that ends the connection ends (passedEnd once it is through), -1 while
    // none came.
    qint64 closeAt() const { return m_closeAt; }
    // Whether a request head asks to close the connection after its answer: HTTP/1.0, or a
    // Connection field that names "close".
    static bool endsConnection(const QByteArray &version, const Fields &fields);
    // Whether a request has begun and is not complete yet (part of a head or of a body is in).
    bool inRequest() const { return m_state == State::Body || !m_head.isEmpty(); }
    bool inBody() const { return m_state == State::Body; }
    // Bytes fed so far up to the end of the last request let through (its body included): what
    // the HTTP server may read. A refused request and anything after it lie beyond.
    qint64 passedEnd() const { return m_passedEnd; }

    // The whole response of a refusal: status line, JSON body {"error": ...}, "Connection: close".
    static QByteArray responseText(const Refusal &refusal);

private:
    // Closing: the request that ends the connection is through; later bytes are never looked at.
    enum class State { Head, Body, Refused, Closing };

    std::optional<Refusal> judgeHead(const QByteArray &head);
    std::optional<Refusal> refuse(
        int status, const char *error, QList<QPair<QByteArray, QByteArray>> headers = {});

    Rules m_rules;
    State m_state = State::Head;
    QByteArray m_head;
    qsizetype m_headChecked = 0; // bytes of m_head whose line ends were checked
    qint64 m_bodyLeft = 0;
    qint64 m_fed = 0;
    qint64 m_passedEnd = 0;
    bool m_continue = false;
    bool m_closeRequested = false; // the request in its body ends the connection
    qint64 m_closeAt = -1;
};
