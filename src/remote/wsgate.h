#pragma once
// The door of the WebSocket server: it takes the connections the server's listener accepts, up to
// the client cap (when full, the oldest connection that has not proved itself makes room, and when
// every one has, the new one is cut at once), has QWebSocketServer read their HTTP handshakes and
// refuses a foreign Origin there (403) before one is answered, and a head with more than one
// Origin before it reads it (WebSocketAccess::originHeaderCount), and waits for the access token: in
// the address, else as the first message. A client that proves itself is handed to the server
// (admitted); any other is closed with 1008 before it is sent anything. A connection has
// handshakeTimeoutMs from its accept to its token. Refusals reach the log at most once a second,
// the rest counted in the next line. Lives on the server's thread.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QHostAddress;
class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

class WsGate : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        // Connections at once, the server's clients (heldElsewhere) included.
        int maxClients = 64;
        int handshakeTimeoutMs = 10000;
        qint64 maxHandshakeBytes = 64 * 1024;
        quint64 maxMessageBytes = 64 * 1024;
        // Time a closed connection has to take its close frame before it is cut.
        int closeGraceMs = 2000;
    };

    explicit WsGate(QObject *parent = nullptr);

    void setLimits(const Limits &limits) { m_limits = limits; }
    // How many connections the server holds besides the ones in the door.
    void setHeldElsewhere(std::function<qsizetype()> held) { m_heldElsewhere = std::move(held); }

    // Listens on host at port, else at port + 1 (logged), and takes the connections from then on;
    // allowedOrigins: the origins besides the program's own that may connect. The port bound, 0
    // when neither port could be had.
    quint16 open(const QHostAddress &host, quint16 port, const QStringList &allowedOrigins);
    bool isOpen() const { return m_listener != nullptr; }
    // Stops listening, cuts the connections in their handshake and closes those waiting for their
    // token (1000).
    void close();
    // The address of services/websocket/bindHost: "localhost" and anything that is not an
    // address (logged) are 127.0.0.1.
    static QHostAddress bindAddress(const QString &setting);
    // Connections in the door: in their handshake or waiting for their token.
    qsizetype inside() const { return m_handshaking.size() + m_awaitingToken.size(); }
    bool hasRoom() const;
    // Handshakes and token waits past their deadline are refused.
    void sweep();
    // Closes socket with code and reason, gives it closeGraceMs for the close frame and then cuts
    // and deletes it; its unsent data is counted in closing() until it goes.
    void closeAndRelease(QWebSocket *socket, quint16 code, const QString &reason);
    const QSet<QWebSocket *> &closing() const { return m_closing; }
    // A refusal for the log.
    void noteRefusal(const QString &why);
    // Text from outside fit for one log line.
    static QString printable(const QString &text);

signals:
    // socket proved itself, with the token generation it proved; firstMessage is the message that
    // carried its token (which may hold a command besides), empty when it came in the address.
    void admitted(QWebSocket *socket, quint64 tokenGeneration, const QString &firstMessage);
    // The connections in the door changed.
    void insideChanged();
    // Bytes came in from socket's client: any frame, pings, pongs and close frames included.
    // Emitted for every connection past its HTTP handshake, admitted or not.
    void received(QWebSocket *socket);

private:
    void onTcpConnection();
    // The head tcp holds so far, before the WebSocket server reads it: a second Origin header is
    // refused (403) and the head discarded unread. False when tcp was refused.
    bool checkOrigins(QTcpSocket *tcp);
    void onNewConnection();
    void onOriginCheck(QWebSocketCorsAuthenticator *authenticator);
    void onFirstMessage(const QString &message);
    void onGone();
    // When a connection came: its time on m_clock, and its place in line (several may share a
    // millisecond, and the oldest must still be the first to make room).
    struct Arrival
    {
        qint64 ms = 0;
        quint64 order = 0;
    };
    Arrival arrivalNow() { return Arrival{m_clock.elapsed(), ++m_arrivals}; }

    void judge(QWebSocket *socket, Arrival accepted, const std::optional<QString> &token,
        const QString &firstMessage);
    void refuse(QWebSocket *socket, const QString &why);
    bool makeRoom();

    Limits m_limits;
    std::function<qsizetype()> m_heldElsewhere;
    QStringList m_allowedOrigins;
    QTcpServer *m_listener = nullptr;
    QWebSocketServer *m_server = nullptr;
    QElapsedTimer m_clock;
    quint64 m_arrivals = 0;
    // Accepted connections in their HTTP handshake, with their accept time (m_clock).
    QHash<QTcpSocket *, Arrival> m_handshaking;
    // Past the handshake, waiting for their token as the first message, with their accept time.
    QHash<QWebSocket *, Arrival> m_awaitingToken;
    // Closed, with their close frame on its way until they go.
    QSet<QWebSocket *> m_closing;
    // Refusals not yet in the log, and when the last line was written.
    int m_refusalsUnlogged = 0;
    QElapsedTimer m_sinceRefusalLog;
};
