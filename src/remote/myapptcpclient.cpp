/*
 * Drives one QTcpSocket through a small state machine whose steps are the socket's own signals.
 * m_state decides whether sendData may write and whether incoming bytes are the client id or data
 * lines; setState is the one place that changes it. m_buffer carries incomplete input from one
 * read to the next and is emptied when the connection ends.
 */
#include "remote/myapptcpclient.h"

#include "core/morvalog.h"

#include <QDebug>
#include <QTcpSocket>

namespace {

const char *const MyAppTcpClientLog = "phonestream";

} // namespace

MyAppTcpClient::MyAppTcpClient(QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    // Lets stateChanged carry the enum through a queued connection.
    qRegisterMetaType<MyAppTcpClient::State>();
    connect(m_socket, &QTcpSocket::connected, this, &MyAppTcpClient::onConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &MyAppTcpClient::onDisconnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &MyAppTcpClient::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &MyAppTcpClient::onErrorOccurred);
}

MyAppTcpClient::~MyAppTcpClient()
{
    // No signals of a client on its way out.
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
}

void MyAppTcpClient::connectToHost(const QString &host, quint16 port)
{
    if (m_state != Disconnected) {
        qWarning() << "Already connected or connecting";
        return;
    }
    // Reset here and not on disconnection, so droppedLines() can still be read after a connection
    // has ended.
    m_droppedLines = 0;
    setState(Connecting);
    m_socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void MyAppTcpClient::disconnectFromHost()
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
}

void MyAppTcpClient::sendData(const QByteArray &data)
{
    if (m_state != Authenticated) {
        qWarning() << "Cannot send data: not authenticated";
        emit errorOccurred(QStringLiteral("Not authenticated"));
        return;
    }
    // The test comes before the write, so one call may pass the limit: with exactly 1048576 bytes
    // waiting at the default limit the data is still accepted, with 1048577 it is dropped.
    if (m_socket->bytesToWrite() > m_maxUnsent) {
        // The relay does not keep up: the newest lines go, memory stays bounded. Said once per
        // connection; the count tells the rest.
        if (m_droppedLines++ == 0)
            MLOG_WARN(MyAppTcpClientLog,
                QStringLiteral(
                    "Relay is not taking the data fast enough (%1 bytes waiting): dropping lines")
                    .arg(m_socket->bytesToWrite()));
        return;
    }
    if (m_socket->write(data) != data.size()) {
        emit errorOccurred(QStringLiteral("Failed to write data"));
        return;
    }
    m_socket->flush();
}

void MyAppTcpClient::onConnected()
{
    // Emitted before the state changes, so a directly connected slot still sees Connecting.
    emit connected();
    setState(Authenticating);
    m_socket->write(m_secret);
    m_socket->flush();
}

void MyAppTcpClient::onDisconnected()
{
    if (m_droppedLines > 0)
        MLOG_WARN(MyAppTcpClientLog,
            QStringLiteral("Relay connection ended; %1 lines were dropped while it was slow")
                .arg(m_droppedLines));
    // The state changes before the id is cleared: a slot on stateChanged can still read
    // clientId(), a slot on disconnected finds it empty.
    setState(Disconnected);
    m_clientId.clear();
    m_buffer.clear();
    emit disconnected();
}

void MyAppTcpClient::onReadyRead()
{
    m_buffer.append(m_socket->readAll());
    if (m_state == Authenticating) {
        if (m_buffer.size() == 0)
            return;
        m_clientId = m_buffer.takeClientId();
        // The id is stored and the state set before authenticated is emitted, so a slot may call
        // clientId() and sendData() at once.
        setState(Authenticated);
        emit authenticated(m_clientId);
    } else if (m_state == Authenticated) {
        const QList<QByteArray> lines = m_buffer.takeLines();
        for (const QByteArray &line : lines)
            emit dataReceived(line);
    }
}

void MyAppTcpClient::onErrorOccurred(QAbstractSocket::SocketError socketError)
{
    qWarning() << "Socket error:" << socketError << m_socket->errorString();
    setState(Error);
    emit errorOccurred(m_socket->errorString());
}

void MyAppTcpClient::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}
