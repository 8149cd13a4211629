#include "remote/mcphttplistener.h"

#include "remote/mcpconnectionguard.h"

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
    if (!m_admit(socket))
        return;
    // The HTTP server connects its reader while the connection is handed over; the guard's
    // second reader comes after it.
    addPendingConnection(socket);
    if (McpConnectionGuard *guard = McpConnectionGuard::of(socket))
        guard->followServerReads();
}
