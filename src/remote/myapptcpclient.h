#pragma once
// The TCP client of the phone-stream relay: connects, authenticates with the shared secret, takes
// the client id the relay answers with, and then sends the data lines it is given (they carry
// their own line feeds). Lines the relay sends back are cut at line feeds and signalled.
//
//   Disconnected -> Connecting (connectToHost) -> Authenticating (connected: the secret is sent)
//   -> Authenticated (the first bytes back are the client id); any socket error -> Error; a
//   disconnection -> Disconnected.
//
// Bounded: what the relay sends is read through RelayReplyBuffer (no line grows past 64 KiB), and
// while more than maxUnsentBytes wait to be sent to a slow relay, further lines are dropped and
// counted instead of growing memory. The secret is never logged. Lives on the GUI thread.

#include "remote/relayreplybuffer.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

class MyAppTcpClient : public QObject
{
    Q_OBJECT

public:
    enum State {
        Disconnected = 0,
        Connecting = 1,
        Authenticating = 2,
        Authenticated = 3,
        Error = 4
    };
    Q_ENUM(State)

    static constexpr qint64 DefaultMaxUnsentBytes = 1024 * 1024;

    explicit MyAppTcpClient(QObject *parent = nullptr);
    ~MyAppTcpClient() override;

    // The bytes sent to authenticate once connected, as they are (no length, no terminator).
    void setSharedSecret(const QByteArray &secret) { m_secret = secret; }
    void setMaxUnsentBytes(qint64 bytes) { m_maxUnsent = bytes; }

    // Only in Disconnected (otherwise the Qt warning "Already connected or connecting").
    void connectToHost(const QString &host, quint16 port);
    // Closes gracefully when connected; otherwise nothing.
    void disconnectFromHost();
    // Writes data as it is and flushes, only in Authenticated.
    void sendData(const QByteArray &data);

    State state() const { return m_state; }
    QString clientId() const { return m_clientId; }
    // Lines dropped while the relay did not take the data fast enough, since the connection began.
    quint64 droppedLines() const { return m_droppedLines; }

signals:
    void connected();
    void disconnected();
    void authenticated(const QString &clientId);
    void dataReceived(const QByteArray &data);
    void errorOccurred(const QString &error);
    void stateChanged(MyAppTcpClient::State state);

private slots:
    void onConnected();
    void onDisconnected();
    void onReadyRead();
    void onErrorOccurred(QAbstractSocket::SocketError socketError);

private:
    void setState(State state);

    QTcpSocket *m_socket = nullptr;
    State m_state = Disconnected;
    QString m_clientId;
    RelayReplyBuffer m_buffer;
    QByteArray m_secret;
    qint64 m_maxUnsent = DefaultMaxUnsentBytes;
    quint64 m_droppedLines = 0;
};

Q_DECLARE_METATYPE(MyAppTcpClient::State)
