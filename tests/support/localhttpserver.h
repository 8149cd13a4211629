#pragma once
// A one-request-per-connection HTTP/1.1 server on 127.0.0.1 for tests: answers every request with
// the configured status and body and keeps what it received. GUI (test) thread.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit LocalHttpServer(QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path) const;

    void setResponse(int status, const QByteArray &body, const QByteArray &contentType = "application/json");

    QList<Request> requests() const { return m_requests; }

    // A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
    static quint16 unusedPort();

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_contentType = "application/json";
};
