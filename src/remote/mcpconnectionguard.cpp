#include "remote/mcpconnectionguard.h"

#include <QTcpSocket>

McpConnectionGuard::McpConnectionGuard(QTcpSocket *socket, McpHttpGate::Rules rules)
    : QObject(socket)
    , m_socket(socket)
    , m_gate(std::move(rules))
{
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(DrainMs);
    connect(&m_drainTimer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QIODevice::readyRead, this, &McpConnectionGuard::onReadyRead);
}

void McpConnectionGuard::onReadyRead()
{
    if (m_gate.refused()) {
        drain();
        return;
    }
    // peek: the bytes stay for the HTTP server, whose slot runs after this one.
    const std::optional<McpHttpGate::Refusal> refusal = m_gate.feed(m_socket->peek(m_socket->bytesAvailable()));
    if (!refusal) {
        if (m_gate.takeContinue())
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        return;
    }
    // Cut the HTTP server off, then take over reading.
    disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    connect(m_socket, &QIODevice::readyRead, this, &McpConnectionGuard::drain);
    m_socket->write(McpHttpGate::responseText(*refusal));
    m_socket->flush();
    drain();
    m_drainTimer.start();
}

void McpConnectionGuard::drain()
{
    m_socket->skip(m_socket->bytesAvailable());
}

void McpConnectionGuard::refuseNow(QTcpSocket *socket, int status, const QByteArray &error)
{
    McpHttpGate::Refusal refusal;
    refusal.status = status;
    refusal.error = error;
    socket->write(McpHttpGate::responseText(refusal));
    connect(socket, &QIODevice::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(DrainMs, socket, [socket] { socket->abort(); });
}
