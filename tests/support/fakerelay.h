#pragma once
// The phone-stream relay for tests: a TCP server on 127.0.0.1 that keeps every byte a client sends
// and answers what the test tells it, or stops reading to play a slow relay. Header only; the
// test's thread.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

class FakeRelay : public QObject
{
public:
    FakeRelay()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_socket = socket;
                ++connections;
                if (m_reading)
                    connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket] { received += socket->readAll(); });
                else
                    socket->setReadBufferSize(
                        4096); // Qt then leaves the rest in the kernel's buffers
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    bool hasClient() const
    {
        return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    }
    void reply(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }
    // A slow relay: the next connection is never read from, and its socket takes little.
    void stopReading() { m_reading = false; }
    void dropClient() { m_socket->abort(); }

    QByteArray received;
    int connections = 0;

private:
    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    bool m_reading = true;
};
