#pragma once
// An HTTP/1.1 client on a plain QTcpSocket for the tests of servers that must answer bytes the
// usual clients never send (a foreign Host, a header the client would fix, a body larger than it
// says, a body streamed for ever). It sends exactly what it is given and parses what comes back
// into responses (status, header fields, body by Content-Length). Asynchronous: wait with
// QTRY_* or waitForResponses while the server runs on the same thread.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpSocket>

class RawHttpClient : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 0;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    explicit RawHttpClient(QObject *parent = nullptr);

    bool connectTo(const QHostAddress &address, quint16 port, int timeoutMs = 30000);
    void send(const QByteArray &bytes);
    // A request with Host 127.0.0.1:port, Content-Type application/json and Content-Length added
    // to the given header lines (each "Name: value").
    static QByteArray post(const QByteArray &path, quint16 port, const QByteArray &body,
        const QList<QByteArray> &headerLines = {});
    static QByteArray request(const QByteArray &method, const QByteArray &path, quint16 port,
        const QList<QByteArray> &headerLines = {}, const QByteArray &body = QByteArray());

    // Keeps sending filler body bytes, a chunk each time the last one was written, until total
    // bytes went out or the server closed.
    void streamFiller(qint64 total);
    qint64 streamed() const { return m_streamed; }

    // Processes events until count responses are complete or timeoutMs passed.
    bool waitForResponses(int count, int timeoutMs = 30000);
    QList<Response> responses() const { return m_responses; }
    Response takeResponse();
    // Interim answers ("100 Continue") received so far; they are no responses.
    int interimCount() const { return m_interims; }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool wasClosed() const { return m_closed; }
    QTcpSocket &socket() { return m_socket; }

private:
    void onReadyRead();
    void parse();
    void sendMoreFiller();

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QList<Response> m_responses;
    bool m_closed = false;
    qint64 m_fillerLeft = 0;
    qint64 m_streamed = 0;
    int m_interims = 0;
};
