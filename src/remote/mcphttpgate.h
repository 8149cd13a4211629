#pragma once
// Watches the bytes of one HTTP connection to the MCP server before the HTTP server parses them,
// and refuses a request as soon as its head shows that it must not be served, before its body is
// read: a Host that is not this machine's loopback name (while the server listens on loopback), a
// foreign Origin, a path the server does not serve, a method the endpoint does not take, a missing
// or wrong bearer token, a body that is not JSON, of unknown length or over the body bound, or a
// head over the head bound. It follows request after request on a kept-alive connection by their
// Content-Length. A plain value per connection; the thread that owns the connection.
//
//   McpHttpGate gate(rules);
//   if (const auto refusal = gate.feed(bytes)) { socket->write(McpHttpGate::responseText(*refusal)); ... }

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class McpHttpGate
{
public:
    struct Rules
    {
        QByteArray endpointPath = "/mcp";
        QByteArray healthPath = "/health";
        QString bearerToken;      // empty: the endpoint takes no token
        bool loopbackOnly = true; // the server listens on loopback: Host must name it
        qint64 maxBodyBytes = 1024 * 1024;
        qsizetype maxHeadBytes = 16 * 1024;
    };

    struct Refusal
    {
        int status = 400;
        QByteArray error; // the text of {"error": ...}
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    explicit McpHttpGate(Rules rules);

    // The next bytes received. A refusal ends the connection's service: every later call answers
    // nothing and the connection is to be closed once the refusal is sent.
    std::optional<Refusal> feed(const QByteArray &bytes);

    // True once after a head with "Expect: 100-continue" was let through: the client waits for
    // "HTTP/1.1 100 Continue" before it sends the body.
    bool takeContinue();
    bool refused() const { return m_state == State::Refused; }

    // The whole response of a refusal: status line, JSON body {"error": ...}, "Connection: close".
    static QByteArray responseText(const Refusal &refusal);

private:
    enum class State { Head, Body, Refused };

    std::optional<Refusal> judgeHead(const QByteArray &head);
    std::optional<Refusal> refuse(int status, const char *error, QList<QPair<QByteArray, QByteArray>> headers = {});

    Rules m_rules;
    State m_state = State::Head;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    bool m_continue = false;
};
