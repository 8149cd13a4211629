#pragma once
// Stands in front of the HTTP server on one MCP connection. It sees every byte first (its slot is
// connected before the server's) and feeds an McpHttpGate; a second slot, connected after the
// server's, notes how far the server has read, so every byte is judged once and the server never
// reads past the last request the gate let through. When the gate refuses a request, the server
// is cut off there: the requests before it on the connection are answered first, then the refusal
// is sent and the connection closed, and nothing more of it is read. A request that ends the
// connection (HTTP/1.0, "Connection: close") is served like the others, nothing after it is read,
// and the connection is closed once its answer is written. It also times the
// connection: a head not complete within the head time, a body that stalls, an idle kept-alive
// connection, and a refusal the client does not take, each end it. A child of its socket; the
// socket's thread.

#include "remote/mcphttpgate.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class QTcpSocket;

// The times, the count and the body size that bound the connections of one MCP server.
struct McpConnectionLimits
{
    int headMs = 10000; // from a head's first byte (or the connection's start) to its end
    int bodyStallMs = 10000; // the longest pause within a body
    int idleMs = 60000; // a kept-alive connection with no request
    int closeWaitMs = 2000; // for a refusal to be written before the connection is cut
    int maxConnections = 64;
    qint64 maxBodyBytes = 1024 * 1024;
};

class McpConnectionGuard : public QObject
{
    Q_OBJECT

public:
    // gone runs from the destructor (the socket is being deleted). Without judge the gate only
    // times the connection and lets every byte through (tests of the route's own check).
    McpConnectionGuard(QTcpSocket *socket, McpHttpGate::Rules rules, McpConnectionLimits limits,
        bool judge, std::function<void(McpConnectionGuard *)> gone);
    ~McpConnectionGuard() override;

    // The guard of a socket, or null.
    static McpConnectionGuard *of(QTcpSocket *socket);

    // Once the HTTP server has connected its own reader: from now on the guard follows its reads.
    void followServerReads();

    // An answer to a request of this connection is on its way / was written (or dropped).
    void answerPending();
    void answerDone();

    // Whether the request the server has just read is the last of the connection: its answer
    // says "Connection: close".
    bool closesAfterAnswer() const;

    // The route found a request the gate let through to be refused: the same as a gate refusal.
    void refuse(const McpHttpGate::Refusal &refusal);

    // Whether the connection may be closed to make room: it waits for no answer of its own.
    bool mayBeClosed() const { return m_answersPending == 0 && !m_refusal; }
    // Whether it is between requests; idle ones make room first. A new connection is not: it owes
    // its first head from the moment it was accepted, whether or not its first bytes were read.
    bool isIdle() const { return m_phase == Phase::Idle; }
    // When its present state (idle, head, body) began, in monotonic milliseconds.
    qint64 stateSince() const { return m_stateSince; }
    // Ends the connection at once.
    void close();

    // Sends status with {"error": text} on a connection the HTTP server never saw, reads nothing
    // more of it, and closes it once the answer is written (at the latest after closeWaitMs).
    static void refuseNow(QTcpSocket *socket, int status, const QByteArray &error, int closeWaitMs);

    // The connection ends once the answer pending now has been written, and no further request
    // of it is read (an answer sent as an event stream has no length of its own).
    void endAfterAnswer() { closeWhenAnswered(); }

private:
    enum class Phase { Idle, Head, Body };

    void beforeServer();
    void afterServer();
    // Cuts the server off once it has read all the requests before the refused one.
    void cutServerOffWhenDue();
    // The server reads no more of this connection; the refusal goes once the answers before it have.
    void cutServerOff();
    void sendRefusalWhenDue();
    // After the request that ends the connection: the server reads no more, and the connection
    // closes once its answer is out.
    void closeWhenAnswered();
    qint64 serverAt() const;
    void updatePhase();
    void arm(qint64 deadline);
    void onTimer();
    static void stopReading(QTcpSocket *socket);
    static void closeAfterWrite(QTcpSocket *socket, int closeWaitMs);

    QTcpSocket *m_socket;
    McpHttpGate m_gate;
    McpConnectionLimits m_limits;
    std::function<void(McpConnectionGuard *)> m_gone;
    QTimer m_timer;
    qint64 m_fed = 0; // bytes of the connection given to the gate
    qint64 m_serverUnread = 0; // of those, still unread by the server after its last turn
    qint64 m_deadline = -1;
    qint64 m_stateSince = 0;
    Phase m_phase = Phase::Head; // a new connection owes its first head
    int m_answersPending = 0;
    bool m_judge = true;
    bool m_serverCut = false;
    bool m_refusalSent = false;
    bool m_closing = false; // the last request is read; closed once it is answered
    std::optional<McpHttpGate::Refusal> m_refusal;
};
