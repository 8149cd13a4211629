// The loopback HTTP fake the network tests share, driven by a real QNetworkAccessManager: replies
// queued per route, delayed, never sent, stalled and dripped replies, and the capture of every
// request.

#include "localhttpserver.h"
#include "waitbound.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Drives a scripted HTTP server on the loopback interface from the client side: a test queues
// replies by route, sends requests through a real QNetworkAccessManager, then compares what the
// client received with what the server recorded. The client makes progress while the event loop
// turns, so tests wait through a signal spy or a QTRY macro. init() makes a new server and client
// per test, so queues, captured requests and connection counts do not carry over.
LocalHttpServer::Reply reply(int status, const QByteArray &body)
{
    LocalHttpServer::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

} // namespace

class TstLocalHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void repliesQueuedPerRoute();
    void capturesEveryRequest();
    void delayedReplyComesAfterLaterOnes();
    void noAnswerKeepsConnectionOpen();
    void stalledReplyNeverEnds();
    void drippedReplyComesWholeByteByByte();

private:
    // Sends and waits until the reply finished; the reply is owned by the caller.
    QNetworkReply *get(const QString &path);

    // A test may reset this early to play a server that goes away; cleanup() then resets an empty
    // pointer, which does nothing.
    std::unique_ptr<LocalHttpServer> m_server;
    // Parent of the replies it creates, so a raw reply pointer that a test does not delete goes
    // when cleanup() resets the manager.
    std::unique_ptr<QNetworkAccessManager> m_network;
};

void TstLocalHttpServer::init()
{
    m_server = std::make_unique<LocalHttpServer>();
    QVERIFY(m_server->listen());
    m_network = std::make_unique<QNetworkAccessManager>();
}

void TstLocalHttpServer::cleanup()
{
    // The client goes first, so its requests end while the server still stands.
    m_network.reset();
    m_server.reset();
}

QNetworkReply *TstLocalHttpServer::get(const QString &path)
{
    QNetworkReply *r = m_network->get(QNetworkRequest(m_server->url(path)));
    // The network's signals arrive through the event loop, so a spy attached right after the
    // request misses nothing. After a timeout the unfinished reply is returned with a warning, and
    // the caller's own comparisons fail.
    QSignalSpy finished(r, &QNetworkReply::finished);
    if (!finished.wait(morvatest::waitBound(30000)))
        qWarning("no reply for %s", qPrintable(path));
    return r;
}

void TstLocalHttpServer::repliesQueuedPerRoute()
{
    m_server->setResponse(200, "default", "text/plain");
    m_server->queueReply("/a", reply(201, "first"));
    m_server->queueReply("/a", reply(500, "second"));
    QCOMPARE(m_server->queuedReplies("/a"), 2);

    const struct
    {
        const char *path;
        int status;
        QByteArray body;
    } expected[] = {
        {"/b", 200, "default"}, // another route: the default
        {"/a", 201, "first"}, // the route's replies in order
        {"/a?x=1", 500, "second"}, // the query is not part of the route
        {"/a", 200, "default"}, // the queue used up: the default again
    };
    // get() blocks until its reply has finished, so the rows run strictly one after another. Rows
    // two and three use up the two queued replies, yet four requests are recorded, since default
    // answers are captured too.
    for (const auto &e : expected) {
        std::unique_ptr<QNetworkReply> r(get(QLatin1String(e.path)));
        QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), e.status);
        QCOMPARE(r->readAll(), e.body);
    }
    QCOMPARE(m_server->queuedReplies("/a"), 0);
    QCOMPARE(m_server->requests().size(), 4);
}

void TstLocalHttpServer::capturesEveryRequest()
{
    LocalHttpServer::Reply answer = reply(200, "{\"ok\":true}");
    answer.headers = {{"X-Request-Id", "r-1"}};
    m_server->queueReply("/v1/messages", answer);

    QNetworkRequest request(m_server->url(QStringLiteral("/v1/messages")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("x-api-key", "key-1");
    request.setRawHeader("Anthropic-Version", "2023-06-01");
    const QByteArray body = "{\"model\":\"m\",\"messages\":[]}";
    std::unique_ptr<QNetworkReply> posted(m_network->post(request, body));
    // The POST has to finish before the GET is sent; this fixes it as requests.at(0).
    QTRY_VERIFY(posted->isFinished());
    QCOMPARE(posted->rawHeader("X-Request-Id"), QByteArray("r-1"));
    std::unique_ptr<QNetworkReply> got(get(QStringLiteral("/api/tags?verbose=1")));

    const QList<LocalHttpServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), 2);
    const LocalHttpServer::Request &post = requests.at(0);
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.path, QByteArray("/v1/messages"));
    QCOMPARE(post.body, body);
    QCOMPARE(post.headers.value("x-api-key"), QByteArray("key-1"));
    // The header map is looked up in lower case although the name was sent capitalised;
    // headerList, checked below, keeps the name as it was sent.
    QCOMPARE(post.headers.value("anthropic-version"), QByteArray("2023-06-01"));
    QCOMPARE(post.headers.value("content-type"), QByteArray("application/json"));
    QVERIFY(post.headerList.contains(LocalHttpServer::Header("Anthropic-Version", "2023-06-01")));
    const LocalHttpServer::Request &second = requests.at(1);
    QCOMPARE(second.method, QByteArray("GET"));
    QCOMPARE(second.path, QByteArray("/api/tags?verbose=1"));
    QCOMPARE(second.route(), QByteArray("/api/tags"));
    QVERIFY(second.body.isEmpty());
}

void TstLocalHttpServer::delayedReplyComesAfterLaterOnes()
{
    LocalHttpServer::Reply slow = reply(200, "slow");
    slow.delayMs = 2000; // far longer than a loopback request takes
    m_server->queueReply("/slow", slow);
    m_server->setResponse(200, "fast");

    QStringList order;
    QNetworkReply *first = m_network->get(QNetworkRequest(m_server->url(QStringLiteral("/slow"))));
    connect(first, &QNetworkReply::finished, this,
        [&] { order << QString::fromLatin1(first->readAll()); });
    QTRY_COMPARE(m_server->requests().size(), 1); // the slow one is in before the fast one is sent
    QNetworkReply *second = m_network->get(QNetworkRequest(m_server->url(QStringLiteral("/fast"))));
    connect(second, &QNetworkReply::finished, this,
        [&] { order << QString::fromLatin1(second->readAll()); });
    QTRY_COMPARE(order.size(), 2);
    // Finishing order, not sending order: the reply held back for 2000 ms was requested first and
    // comes last.
    QCOMPARE(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
}

void TstLocalHttpServer::noAnswerKeepsConnectionOpen()
{
    LocalHttpServer::Reply silent;
    silent.ending = LocalHttpServer::Ending::NoAnswer;
    m_server->queueReply("/chat", silent);

    std::unique_ptr<QNetworkReply> r(
        m_network->get(QNetworkRequest(m_server->url(QStringLiteral("/chat")))));
    QTRY_COMPARE(m_server->requests().size(), 1);
    // One captured request, one open connection and an unfinished reply together show that the
    // server has read the request and is staying silent.
    QCOMPARE(m_server->openConnections(), 1);
    QVERIFY(!r->isFinished());

    // The server goes while the connection is open: the client learns it, nothing crashes.
    m_server.reset();
    QTRY_VERIFY(r->isFinished());
    QVERIFY(r->error() != QNetworkReply::NoError);
}

void TstLocalHttpServer::stalledReplyNeverEnds()
{
    LocalHttpServer::Reply stalled = reply(200, "{\"message\":{\"content\":\"Hel\"}}\n");
    stalled.contentType = "application/x-ndjson";
    stalled.ending = LocalHttpServer::Ending::Stalled;
    m_server->queueReply("/api/chat", stalled);

    std::unique_ptr<QNetworkReply> r(
        m_network->get(QNetworkRequest(m_server->url(QStringLiteral("/api/chat")))));
    // The body may arrive in several pieces, so the pieces are collected and the total is
    // compared.
    QByteArray received;
    connect(r.get(), &QNetworkReply::readyRead, this, [&] { received += r->readAll(); });
    QTRY_COMPARE(received, QByteArray("{\"message\":{\"content\":\"Hel\"}}\n"));
    QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(!r->isFinished());

    QSignalSpy aborted(r.get(), &QNetworkReply::finished);
    // abort() emits finished before it returns, so the count needs no waiting. The server learns
    // of the closed connection through the event loop, hence the QTRY at the end.
    r->abort();
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(r->error(), QNetworkReply::OperationCanceledError);
    QTRY_COMPARE(m_server->openConnections(), 0);
}

void TstLocalHttpServer::drippedReplyComesWholeByteByByte()
{
    LocalHttpServer::Reply dripped = reply(200, "{\"ok\":1}");
    // Eight body bytes at 20 ms make 160 ms. The final check asks for 8 * 20 * 9 / 10 = 144 ms, a
    // tenth less, for timers that fire slightly early.
    dripped.dripMs = 20;
    m_server->queueReply("/slow", dripped);

    QElapsedTimer elapsed;
    // Started before the request is sent, so the measured time covers the whole drip.
    elapsed.start();
    std::unique_ptr<QNetworkReply> r(
        m_network->get(QNetworkRequest(m_server->url(QStringLiteral("/slow")))));
    QByteArray received;
    connect(r.get(), &QNetworkReply::readyRead, this, [&] { received += r->readAll(); });
    QTRY_VERIFY(r->isFinished());
    QCOMPARE(r->error(), QNetworkReply::NoError);
    QCOMPARE(received, QByteArray("{\"ok\":1}"));
    // Eight bytes, each after its own interval.
    QVERIFY2(elapsed.elapsed() >= 8 * 20 * 9 / 10, qPrintable(QString::number(elapsed.elapsed())));
    QTRY_COMPARE(m_server->openConnections(), 0);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstLocalHttpServer)
#include "tst_localhttpserver.moc"
