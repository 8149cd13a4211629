#pragma once
// A TCP relay on 127.0.0.1 between a client and a server port, for a test that needs a connection
// to die without either end saying goodbye (a car's laptop that loses its network): cut() drops
// every relayed connection at once, and the server sees its peer gone without a protocol's
// farewell. Lives on the test's thread.

#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

class TcpRelay : public QObject
{
    Q_OBJECT

public:
    explicit TcpRelay(quint16 serverPort, QObject *parent = nullptr);

    quint16 port() const { return m_listener.serverPort(); }
    // Aborts every relayed connection and refuses new ones from now on.
    void cut();

private:
    void onNewConnection();

    QTcpServer m_listener;
    quint16 m_serverPort = 0;
    QList<QTcpSocket *> m_sockets;
    bool m_cut = false;
};
