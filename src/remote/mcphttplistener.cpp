#include "remote/mcphttplistener.h"

#include <QTcpSocket>

McpHttpListener::McpHttpListener(Admit admit, QObject *parent)
    : QTcpServer(parent)
    , m_admit(std::move(admit))
{
}

void McpHttpListener::incomingConnection(qintptr socketDescriptor)
{
    // A child of the listener, as QTcpServer's own sockets are: closing the listener ends them.
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    if (m_admit(socket))
        addPendingConnection(socket);
}
