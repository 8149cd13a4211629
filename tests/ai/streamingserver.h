#pragma once
// A loopback provider for the chat tests that streams its reply in two parts: the head of the
// body goes out as soon as the request is read, the tail only when the test says so (after it saw
// what the head brought), then the reply ends. Raw sockets on 127.0.0.1, chunked transfer as the
// services send it. GUI (test) thread.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class StreamingServer : public QObject
{
public:
    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    if (socket == m_answering)
                        m_closed = true;
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url(const QByteArray &path = QByteArray()) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())
            + QString::fromLatin1(path));
    }
    // The connection that carried the reply has closed.
    bool closed() const { return m_closed; }
    void sendTail(const QByteArray &tail)
    {
        if (!m_answering || m_closed)
            return;
        m_answering->write(chunk(tail) + "0\r\n\r\n");
        m_answering->disconnectFromHost();
    }

    QByteArray head;

private:
    static QByteArray chunk(const QByteArray &bytes)
    {
        return bytes.isEmpty() ? QByteArray()
                               : QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
    }
    void onRead(QTcpSocket *socket)
    {
        QByteArray &request = m_requests[socket];
        request += socket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0 || m_answering)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : request.left(end).split('\n')) {
            const QByteArray header = line.trimmed().toLower();
            if (header.startsWith("content-length:"))
                length = header.mid(15).trimmed().toLongLong();
        }
        if (request.size() < end + 4 + length)
            return;
        m_answering = socket;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            + chunk(head));
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
    QTcpSocket *m_answering = nullptr;
    bool m_closed = false;
};
