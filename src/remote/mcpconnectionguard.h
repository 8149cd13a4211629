#pragma once
// Stands in front of the HTTP server on one MCP connection: it sees every byte first (its slot is
// connected before the server's) and feeds an McpHttpGate. When the gate refuses a request, the
// HTTP server is cut off from the connection before it buffers the body, the refusal is sent, and
// what the client still sends is read and dropped until it closes or a grace period ends, so that
// it can read the answer instead of a reset. A child of its socket; the socket's thread.

#include "remote/mcphttpgate.h"

#include <QObject>
#include <QTimer>

class QTcpSocket;

class McpConnectionGuard : public QObject
{
    Q_OBJECT

public:
    // How long a refused client may keep sending before the connection is closed.
    static constexpr int DrainMs = 2000;

    McpConnectionGuard(QTcpSocket *socket, McpHttpGate::Rules rules);

    // Sends status with {"error": text} and closes after the grace period, without a gate's say
    // (too many connections).
    static void refuseNow(QTcpSocket *socket, int status, const QByteArray &error);

private:
    void onReadyRead();
    void drain();

    QTcpSocket *m_socket;
    McpHttpGate m_gate;
    QTimer m_drainTimer;
};
