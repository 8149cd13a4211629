/*
 * Takes clients in by two stages, each with its own table. An accepted TCP connection stands in
 * m_handshaking until QWebSocketServer has finished its handshake; onNewConnection then finds its
 * entry again, and judge admits the client, refuses it or puts it in m_awaitingToken until its
 * first message. Both tables carry the accept time and one common place in line, so makeRoom and
 * sweep treat them as a single queue. A socket leaves its table before it is closed, because
 * closing can call back into this object. No timer here runs sweep: the owner has to call it for
 * the deadlines to take effect.
 */
#include "remote/wsgate.h"

#include "core/morvalog.h"
#include "platform/secretvalues.h"
#include "remote/websocketaccess.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <limits>
#include <type_traits>

namespace {

const char *const GateLog = "websocket";
// At most one refusal line a second: a flood of connections must not flood the log.
constexpr qint64 RefusalLogIntervalMs = 1000;
// How much of a text from outside (an Origin header) the log shows.
constexpr qsizetype LoggedTextChars = 120;

} // namespace

WsGate::WsGate(QObject *parent)
    : QObject(parent)
    , m_heldElsewhere([] { return qsizetype(0); })
{
    // Arrival times are elapsed() of this clock, which is undefined until it is started, so it
    // runs before a connection can be stamped.
    m_clock.start();
}

QString WsGate::printable(const QString &text)
{
    const QString shown
        = morva::escapeForLog(platform::SecretValues::maskedLeft(text, LoggedTextChars));
    // The length of the original text decides, since masking and escaping may change that of
    // shown: 120 characters get no ellipsis, 121 do.
    return text.size() > LoggedTextChars ? shown + QStringLiteral("…") : shown;
}

QHostAddress WsGate::bindAddress(const QString &setting)
{
    const QString host = setting.trimmed();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    // QHostAddress parses literal addresses and looks up no names, which is why "localhost" has
    // its own case above. A host name or an empty setting gives a null address and falls back to
    // loopback.
    const QHostAddress address(host);
    if (address.isNull()) {
        MLOG_WARN(GateLog,
            QStringLiteral(
                "services/websocket/bindHost \"%1\" is not an address; listening on 127.0.0.1")
                .arg(host));
        return QHostAddress(QHostAddress::LocalHost);
    }
    return address;
}

quint16 WsGate::open(const QHostAddress &host, quint16 port, const QStringList &allowedOrigins)
{
    // Kept in a local until a port is bound: on failure the members stay as they were and isOpen()
    // does not turn true.
    auto *listener = new QTcpServer(this);
    if (!listener->listen(host, port)) {
        const quint16 next = quint16(port + 1);
        MLOG_WARN(GateLog,
            QStringLiteral("WebSocket server FAILED on port %1, error=%2 — trying %3")
                .arg(port)
                .arg(listener->errorString())
                .arg(next));
        qWarning() << "WebSocket server FAILED on port" << port << "— trying" << next;
        if (!listener->listen(host, next)) {
            MLOG_ERROR(GateLog,
                QStringLiteral("WebSocket server FAILED on both ports: %1")
                    .arg(listener->errorString()));
            qWarning() << "WebSocket server FAILED on both ports:" << listener->errorString();
            listener->deleteLater();
            return 0;
        }
    }
    // Asked of the listener, not taken from port or next: with port 0 the system picks the number.
    const quint16 bound = listener->serverPort();
    MLOG_INFO(GateLog, QStringLiteral("WebSocket server listening on port %1").arg(bound));
    if (!host.isLoopback()) {
        MLOG_WARN(GateLog,
            QStringLiteral("WebSocket server listens on %1 (services/websocket/bindHost): other "
                           "hosts of the network can "
                           "reach it; every client needs the access token")
                .arg(host.toString()));
    }
    m_listener = listener;
    m_allowedOrigins = allowedOrigins;
    // It never listens itself: it reads the handshakes of the connections the listener accepted
    // and counted, and asks onOriginCheck before it answers one.
    m_server = new QWebSocketServer(QStringLiteral("Morva"), QWebSocketServer::NonSecureMode, this);
    // newConnection comes from the event loop, so onTcpConnection does not run before open has
    // returned and m_server is set.
    connect(m_listener, &QTcpServer::newConnection, this, &WsGate::onTcpConnection);
    connect(m_server, &QWebSocketServer::newConnection, this, &WsGate::onNewConnection);
    // The WebSocket server reads the authenticator as soon as the signal returns; a queued slot
    // would answer too late.
    connect(m_server, &QWebSocketServer::originAuthenticationRequired, this, &WsGate::onOriginCheck,
        Qt::DirectConnection);
    return bound;
}

void WsGate::close()
{
    // Copied and emptied before the first abort: abort emits disconnected while it runs, and
    // whatever that reaches must find inside() without these connections.
    const QList<QTcpSocket *> handshaking = m_handshaking.keys();
    m_handshaking.clear();
    for (QTcpSocket *tcp : handshaking) {
        tcp->disconnect(this);
        tcp->abort();
    }
    if (m_server) {
        // deleteLater, since close may be called from within one of the server's own signals, for
        // example by a receiver of admitted. The null pointer then ends the loop in
        // onNewConnection.
        m_server->disconnect();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Its connections go with it; those past their handshake are closed by their owners.
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    const QList<QWebSocket *> awaiting = m_awaitingToken.keys();
    m_awaitingToken.clear();
    for (QWebSocket *socket : awaiting)
        closeAndRelease(socket, QWebSocketProtocol::CloseCodeNormal, QString());
    emit insideChanged();
}

bool WsGate::hasRoom() const
{
    // With maxClients 64, 10 inside and 53 held elsewhere make 63, so one more fits; with 54 held
    // the door is full. Sockets in m_closing are not part of inside().
    return inside() + m_heldElsewhere() < m_limits.maxClients;
}

void WsGate::onTcpConnection()
{
    // One signal may stand for several connections, so the queue is drained. m_listener is tested
    // each round because a receiver of insideChanged may call close().
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *tcp = m_listener->nextPendingConnection();
        if (!tcp)
            return;
        // makeRoom runs only when there is no room, and its one eviction pays for this one
        // newcomer.
        if (!hasRoom() && !makeRoom()) {
            noteRefusal(QStringLiteral("%1 clients connected already, %2 refused")
                            .arg(m_limits.maxClients)
                            .arg(tcp->peerAddress().toString()));
            tcp->abort();
            tcp->deleteLater();
            continue;
        }
        // What a handshake may take; a longer head is never read and times out.
        tcp->setReadBufferSize(m_limits.maxHandshakeBytes);
        m_handshaking.insert(tcp, arrivalNow());
        // Runs on disconnected and again on destroyed; the result of remove lets only the first
        // emit. By the time of destroyed, tcp is no longer a usable socket, so it serves as a key
        // and is not dereferenced.
        auto forget = [this, tcp] {
            if (m_handshaking.remove(tcp))
                emit insideChanged();
        };
        connect(tcp, &QAbstractSocket::disconnected, this, forget);
        connect(tcp, &QObject::destroyed, this, forget);
        emit insideChanged();
        // Connected before the WebSocket server's own reading, so every byte it reads was
        // looked at here first.
        connect(tcp, &QIODevice::readyRead, this, [this, tcp] { checkOrigins(tcp); });
        // Bytes that came before readyRead was connected raise no signal for it, hence this direct
        // look. A refused connection must not reach the WebSocket server.
        if (checkOrigins(tcp))
            m_server->handleConnection(tcp);
    }
}

bool WsGate::checkOrigins(QTcpSocket *tcp)
{
    // peek leaves the bytes for the WebSocket server. Each readyRead looks at the whole head
    // again, so a second Origin split over two packets is found once it is complete. A connection
    // that has left the table passes unexamined.
    if (!m_handshaking.contains(tcp)
        || WebSocketAccess::originHeaderCount(tcp->peek(m_limits.maxHandshakeBytes)) <= 1)
        return true;
    // Out of the table before abort, so that forget finds nothing and insideChanged goes out once.
    m_handshaking.remove(tcp);
    noteRefusal(
        QStringLiteral("more than one Origin header from %1").arg(tcp->peerAddress().toString()));
    tcp->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // abort discards whatever is still in the write buffer, so the 403 is pushed to the system
    // first.
    tcp->flush();
    // Its head goes unread with it.
    tcp->abort();
    tcp->deleteLater();
    emit insideChanged();
    return false;
}

void WsGate::onOriginCheck(QWebSocketCorsAuthenticator *authenticator)
{
    // Before the handshake is answered: a refused Origin gets 403 and never a WebSocket.
    if (WebSocketAccess::decide(authenticator->origin(), std::nullopt, m_allowedOrigins)
        == WebSocketAccess::Verdict::RefuseOrigin) {
        // The authenticator allows the Origin unless told otherwise, so the other verdicts need no
        // call; a missing token is no reason to refuse yet. The entry in m_handshaking stays until
        // the socket disconnects or sweep takes it.
        authenticator->setAllowed(false);
        noteRefusal(
            QStringLiteral("Origin \"%1\" is not allowed").arg(printable(authenticator->origin())));
    }
}

void WsGate::onNewConnection()
{
    while (m_server) {
        QWebSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            return;
        // Its connection leaves the handshakes; its time runs on from the accept.
        Arrival accepted = arrivalNow();
        // QWebSocket does not give out its QTcpSocket, so the two are paired by the client's port
        // and address. Without a match, the time counts from now.
        for (auto it = m_handshaking.begin(); it != m_handshaking.end(); ++it) {
            QTcpSocket *tcp = it.key();
            if (tcp->peerPort() == socket->peerPort()
                && tcp->peerAddress() == socket->peerAddress()) {
                accepted = it.value();
                m_handshaking.erase(it);
                // Drops forget and checkOrigins, which concern the handshake: what follows are
                // frames, not a head.
                tcp->disconnect(this);
                // 0 means unlimited in Qt. The handshake's bound ends here, and the message and
                // frame limits below take its place.
                tcp->setReadBufferSize(0);
                // What the client sends arrives here first, pings and pongs too, which the
                // WebSocket answers and reads without a signal of its own.
                connect(
                    tcp, &QIODevice::readyRead, socket, [this, socket] { emit received(socket); });
                break;
            }
        }
        // Ours, not the WebSocket server's: closing the door deletes that one and closes the
        // clients itself.
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(m_limits.maxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(m_limits.maxMessageBytes);
        // Connected before judge, which cuts these again when it admits or refuses the socket.
        connect(socket, &QWebSocket::textMessageReceived, this, &WsGate::onFirstMessage);
        connect(socket, &QWebSocket::disconnected, this, &WsGate::onGone);
        judge(socket, accepted, WebSocketAccess::tokenOfRequest(socket->requestUrl()), QString());
    }
}

void WsGate::onFirstMessage(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    // A message from a socket that is not waiting is ignored. The entry goes before judge, which
    // may insert it again with the same accept time, so a message does not extend the deadline.
    const auto waiting = m_awaitingToken.find(socket);
    if (waiting == m_awaitingToken.end())
        return;
    // Its first message: the token, and maybe a command besides.
    const Arrival accepted = waiting.value();
    m_awaitingToken.erase(waiting);
    judge(socket, accepted, WebSocketAccess::tokenOfMessage(message), message);
}

void WsGate::onGone()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    // Admitted and refused sockets are disconnected from this slot, so what ends here is a client
    // that left while its token was awaited.
    if (socket && m_awaitingToken.remove(socket)) {
        socket->deleteLater();
        emit insideChanged();
    }
}

void WsGate::judge(QWebSocket *socket, Arrival accepted, const std::optional<QString> &token,
    const QString &firstMessage)
{
    // Read before the token is checked: a renewal in between only closes this client once more.
    const quint64 generation = WebSocketAccess::tokenGeneration();
    switch (WebSocketAccess::decide(socket->origin(), token, m_allowedOrigins)) {
    case WebSocketAccess::Verdict::Admit:
        // Later messages belong to the new owner. received goes on, because its connection has the
        // socket as receiver, not this object. The socket stays a child of this object unless the
        // owner gives it another parent.
        socket->disconnect(this);
        // Before insideChanged, so that a directly connected owner holds the client by the time
        // the counts are read.
        emit admitted(socket, generation, firstMessage);
        emit insideChanged();
        return;
    case WebSocketAccess::Verdict::AwaitToken:
        m_awaitingToken.insert(socket, accepted);
        emit insideChanged();
        return;
    case WebSocketAccess::Verdict::RefuseOrigin:
        refuse(socket,
            QStringLiteral("Origin \"%1\" is not allowed").arg(printable(socket->origin())));
        return;
    case WebSocketAccess::Verdict::RefuseToken:
        refuse(socket, QStringLiteral("no valid access token"));
        return;
    }
}

void WsGate::refuse(QWebSocket *socket, const QString &why)
{
    // The caller has already taken socket out of m_awaitingToken; closeAndRelease cuts onGone,
    // which would otherwise do it. The address is read while the connection still has one.
    noteRefusal(QStringLiteral("%1 from %2").arg(why, socket->peerAddress().toString()));
    closeAndRelease(socket, QWebSocketProtocol::CloseCodePolicyViolated, why);
    emit insideChanged();
}

void WsGate::noteRefusal(const QString &why)
{
    // Counted before the time is checked: after one logged refusal, four more within the second
    // are only counted, and the next one after it logs "(5 refused since the last report)" with
    // its own reason. A count held back waits for that next refusal.
    ++m_refusalsUnlogged;
    if (m_sinceRefusalLog.isValid() && m_sinceRefusalLog.elapsed() < RefusalLogIntervalMs)
        return;
    MLOG_WARN(GateLog,
        QStringLiteral("WebSocket connection refused: %1%2")
            .arg(why)
            .arg(m_refusalsUnlogged > 1
                    ? QStringLiteral(" (%1 refused since the last report)").arg(m_refusalsUnlogged)
                    : QString()));
    m_refusalsUnlogged = 0;
    m_sinceRefusalLog.start();
}

bool WsGate::makeRoom()
{
    QTcpSocket *oldestHandshake = nullptr;
    QWebSocket *oldestWaiting = nullptr;
    quint64 oldest = std::numeric_limits<quint64>::max();
    for (auto it = m_handshaking.cbegin(); it != m_handshaking.cend(); ++it) {
        // Compared by order, not ms, as equal times would leave the choice to the hash. With
        // handshakes 7 and 9 and a waiting client 5, the client goes.
        if (it.value().order < oldest) {
            oldest = it.value().order;
            oldestHandshake = it.key();
        }
    }
    for (auto it = m_awaitingToken.cbegin(); it != m_awaitingToken.cend(); ++it) {
        if (it.value().order < oldest) {
            oldest = it.value().order;
            // At most one candidate stays set, so the branches below close a single connection.
            oldestHandshake = nullptr;
            oldestWaiting = it.key();
        }
    }
    if (oldestHandshake) {
        // Removed first, so forget finds nothing when abort emits disconnected. insideChanged is
        // left to onTcpConnection, which emits it after inserting the newcomer.
        m_handshaking.remove(oldestHandshake);
        noteRefusal(QStringLiteral("%1 closed in its handshake to make room")
                        .arg(oldestHandshake->peerAddress().toString()));
        oldestHandshake->abort();
        return true;
    }
    if (oldestWaiting) {
        m_awaitingToken.remove(oldestWaiting);
        refuse(
            oldestWaiting, QStringLiteral("closed to make room before it sent the access token"));
        return true;
    }
    // Both tables are empty: every place is held by clients that proved themselves.
    return false;
}

void WsGate::sweep()
{
    const qint64 now = m_clock.elapsed();
    // Taken out of their table first: closing them may call back into it.
    auto takeLate = [this, now](auto &table) {
        QList<typename std::decay_t<decltype(table)>::key_type> late;
        for (auto it = table.begin(); it != table.end();) {
            // Accepted at 5000 with a timeout of 10000, a connection is late from 15000 on, that
            // moment included.
            if (now - it.value().ms >= m_limits.handshakeTimeoutMs) {
                late << it.key();
                it = table.erase(it);
            } else {
                ++it;
            }
        }
        return late;
    };
    for (QTcpSocket *tcp : takeLate(m_handshaking)) {
        noteRefusal(QStringLiteral("no WebSocket handshake within %1 ms from %2")
                        .arg(m_limits.handshakeTimeoutMs)
                        .arg(tcp->peerAddress().toString()));
        tcp->abort();
    }
    for (QWebSocket *socket : takeLate(m_awaitingToken))
        refuse(socket,
            QStringLiteral("no access token within %1 ms").arg(m_limits.handshakeTimeoutMs));
    // Emitted on each sweep, late connections or not.
    emit insideChanged();
}

void WsGate::closeAndRelease(QWebSocket *socket, quint16 code, const QString &reason)
{
    // Cuts onFirstMessage and onGone. On a second call it also drops the destroyed connection made
    // below, which is then made anew, so there is one at a time.
    socket->disconnect(this);
    // Its unsent data still counts against the bound of all clients until it goes.
    m_closing.insert(socket);
    connect(socket, &QObject::destroyed, this, [this, socket] { m_closing.remove(socket); });
    // The socket is its own receiver here, so disconnect(this) does not remove this connection.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCode(code), reason);
    socket->flush();
    // A client that does not answer the close (or reads nothing) is cut after the grace time.
    QTimer::singleShot(m_limits.closeGraceMs, socket, [socket] {
        // The socket is the timer's context, so this does not run once it is deleted. deleteLater
        // is needed besides abort for a socket already disconnected, which emits no further
        // signal.
        socket->abort();
        socket->deleteLater();
    });
}
