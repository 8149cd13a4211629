#pragma once
// A one-request-per-connection HTTP/1.1 server on 127.0.0.1 for tests. Every request is captured
// whole (method, target, headers in order, body). Replies queued for a route answer that route's
// requests in order; a request with none queued gets the default reply (setResponse). A reply may
// come after a delay, never come at all, stop after its headers and first bytes as a stalled
// stream would, or trickle its body in one byte at a time. GUI (test) thread.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request
    {
        QByteArray method;
        QByteArray path; // the request target as sent, query included
        QHash<QByteArray, QByteArray> headers; // names in lower case; the last of a repeated name
        QList<Header> headerList; // as sent: order, case and repeats kept
        QByteArray body;

        // The target without its query.
        QByteArray route() const;
    };

    enum class Ending {
        Complete, // the whole reply, then the connection closes
        NoAnswer, // nothing is ever sent; the connection stays open
        Stalled, // status line, headers and the body sent so far (chunked); the reply never ends
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<Header> headers; // further headers
        int delayMs = 0; // before anything is sent
        Ending ending = Ending::Complete;
        int dripMs = 0; // a Complete reply: when set, the body goes one byte at a time, this far
            // apart, after headers that announce its whole length
    };

    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path) const;

    // The default reply, for requests whose route has no reply queued.
    void setResponse(
        int status, const QByteArray &body, const QByteArray &contentType = "application/json");
    void setDefaultReply(const Reply &reply) { m_defaultReply = reply; }
    // Queues a reply for the route (the request target without its query), answered in order.
    void queueReply(const QByteArray &route, const Reply &reply);
    // Makes the reply of a route's requests from the request itself (a fake that answers what it
    // was sent), for requests of that route with no reply queued.
    using Responder = std::function<Reply(const Request &)>;
    void setResponder(const QByteArray &route, Responder responder)
    {
        m_responders.insert(route, std::move(responder));
    }
    // Replies still queued for the route.
    int queuedReplies(const QByteArray &route) const { return m_queues.value(route).size(); }

    QList<Request> requests() const { return m_requests; }
    // Connections open now (replies delayed, never sent or stalled keep theirs open).
    int openConnections() const { return m_open; }
    // Of those, the ones a client has sent something on: a connection a client opened ahead and
    // left unused (a network manager may) is not counted.
    int openExchanges() const { return int(m_spoken.size()); }

    // A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
    static quint16 unusedPort();

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void send(QTcpSocket *socket, const Reply &reply);
    static void drip(QTcpSocket *socket, const QByteArray &body, int intervalMs);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QTcpSocket *> m_spoken;
    QList<Request> m_requests;
    QHash<QByteArray, QList<Reply>> m_queues;
    QHash<QByteArray, Responder> m_responders;
    Reply m_defaultReply;
    int m_open = 0;
};
