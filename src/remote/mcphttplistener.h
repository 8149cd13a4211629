#pragma once
// The listening socket of the MCP HTTP transport. Every accepted connection is first offered to
// the transport (admit), which may watch or refuse it before the HTTP server sees it; an admitted
// one is then queued for the HTTP server as QTcpServer queues any connection. The thread that owns
// the transport.

#include <QTcpServer>

#include <functional>

class QTcpSocket;

class McpHttpListener : public QTcpServer
{
    Q_OBJECT

public:
    // True: hand the connection to the HTTP server. False: the admit function keeps or closes it.
    using Admit = std::function<bool(QTcpSocket *socket)>;

    explicit McpHttpListener(Admit admit, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Admit m_admit;
};
