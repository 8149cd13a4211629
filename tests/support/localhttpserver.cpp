#include "localhttpserver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return status < 300 ? "OK" : "Error";
    }
}

} // namespace

QByteArray LocalHttpServer::Request::route() const
{
    const int query = path.indexOf('?');
    return query < 0 ? path : path.left(query);
}

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
}

LocalHttpServer::~LocalHttpServer()
{
    // Connections still open (replies never sent or stalled) go with the listening socket, after
    // this object's other members: their handlers must not run then.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
        disconnect(socket, nullptr, this, nullptr);
}

bool LocalHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LocalHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void LocalHttpServer::setResponse(int status, const QByteArray &body, const QByteArray &contentType)
{
    m_defaultReply = Reply();
    m_defaultReply.status = status;
    m_defaultReply.body = body;
    m_defaultReply.contentType = contentType;
}

void LocalHttpServer::queueReply(const QByteArray &route, const Reply &reply)
{
    m_queues[route].append(reply);
}

quint16 LocalHttpServer::unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void LocalHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_open;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] {
            m_buffers.remove(socket);
            m_spoken.remove(socket);
            --m_open;
        });
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    m_spoken.insert(socket);
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0) {
            const Header header{
                lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()};
            request.headerList.append(header);
            request.headers.insert(header.first.toLower(), header.second);
        }
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - (headerEnd + 4) < length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    m_buffers.remove(socket);
    // One request per connection: whatever else arrives on it is not read.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    m_requests.append(request);

    QList<Reply> &queue = m_queues[request.route()];
    const Responder responder = m_responders.value(request.route());
    const Reply reply = !queue.isEmpty() ? queue.takeFirst()
        : responder                      ? responder(request)
                                         : m_defaultReply;
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] { send(socket, reply); });
    else
        send(socket, reply);
    emit requestReceived();
}

void LocalHttpServer::send(QTcpSocket *socket, const Reply &reply)
{
    if (reply.ending == Ending::NoAnswer)
        return;
    const bool withBody = reply.status != 204;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
        + reasonPhrase(reply.status) + "\r\n";
    if (withBody)
        response += "Content-Type: " + reply.contentType + "\r\n";
    for (const Header &header : reply.headers)
        response += header.first + ": " + header.second + "\r\n";
    if (reply.ending == Ending::Stalled) {
        response += "Transfer-Encoding: chunked\r\n\r\n";
        if (!reply.body.isEmpty())
            response += QByteArray::number(reply.body.size(), 16) + "\r\n" + reply.body + "\r\n";
        socket->write(response); // and the final chunk never comes
        return;
    }
    if (withBody)
        response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    if (withBody && reply.dripMs > 0) {
        socket->write(response);
        drip(socket, reply.body, reply.dripMs);
        return;
    }
    if (withBody)
        response += reply.body;
    socket->write(response);
    socket->disconnectFromHost();
}

void LocalHttpServer::drip(QTcpSocket *socket, const QByteArray &body, int intervalMs)
{
    // The timer goes with the socket when the client hangs up first.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(intervalMs);
}
