/*
 * Pairs each client accepted on a loopback port with a new connection to m_serverPort and copies
 * bytes both ways. The end of one side aborts the other, and cut() ends all pairs.
 */
#include "tcprelay.h"

#include <QTcpSocket>

TcpRelay::TcpRelay(quint16 serverPort, QObject *parent)
    : QObject(parent)
    , m_serverPort(serverPort)
{
    connect(&m_listener, &QTcpServer::newConnection, this, &TcpRelay::onNewConnection);
    m_listener.listen(QHostAddress::LocalHost, 0);
}

void TcpRelay::cut()
{
    // Set before the aborts, so a connection still waiting to be accepted is dropped in
    // onNewConnection().
    m_cut = true;
    m_listener.close();
    for (QTcpSocket *socket : std::as_const(m_sockets))
        socket->abort();
}

void TcpRelay::onNewConnection()
{
    while (QTcpSocket *client = m_listener.nextPendingConnection()) {
        if (m_cut) {
            client->abort();
            continue;
        }
        auto *server = new QTcpSocket(this);
        // A pending socket belongs to the listener; as the relay's child it lives as long as the
        // pointers in m_sockets.
        client->setParent(this);
        m_sockets << client << server;
        connect(client, &QTcpSocket::readyRead, server,
            [client, server] { server->write(client->readAll()); });
        connect(server, &QTcpSocket::readyRead, client,
            [client, server] { client->write(server->readAll()); });
        // Bytes a client sends before the server side is up wait in the client's buffer.
        connect(server, &QTcpSocket::connected, client,
            [client, server] { server->write(client->readAll()); });
        // Aborting a socket that is already closed emits no further disconnected, so the two
        // connections do not loop.
        connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::abort);
        connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::abort);
        server->connectToHost(QHostAddress::LocalHost, m_serverPort);
    }
}
