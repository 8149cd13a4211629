#include "remote/mcprequestqueue.h"

#include "core/guistallwatch.h"
#include "remote/mcpconnectionguard.h"
#include "remote/mcpmessagebody.h"
#include "remote/mcprequesthandler.h"

#include <QCoreApplication>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QTcpSocket>

struct McpRequestQueue::Entry
{
    McpMessageBody::Parsed body;
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
    std::function<void()> done;
    bool lastOfConnection = false;
    bool streamable = false;
    bool streaming = false; // the head of an event stream was written
    std::shared_ptr<bool> open; // while streaming: until the answer was written
    QByteArray session;
};

namespace {

QByteArray streamEvent(const QByteArray &json)
{
    return QByteArrayLiteral("event: message\ndata: ") + json + QByteArrayLiteral("\n\n");
}

} // namespace

McpRequestQueue::McpRequestQueue(const McpRequestHandler *handler, int capacity, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
    , m_capacity(capacity)
{
    m_next.setSingleShot(true);
    m_next.setInterval(0);
    connect(&m_next, &QTimer::timeout, this, &McpRequestQueue::processNext);
}

McpRequestQueue::~McpRequestQueue() = default;

bool McpRequestQueue::isFull() const
{
    return int(m_entries.size()) >= m_capacity;
}

void McpRequestQueue::enqueue(McpMessageBody::Parsed body, QHttpServerResponder &&responder,
    std::function<void()> done, bool lastOfConnection, bool streamable, const QByteArray &session)
{
    QTcpSocket *socket = responder.socket();
    m_entries.push_back(std::unique_ptr<Entry>(new Entry{std::move(body), std::move(responder),
        socket, std::move(done), lastOfConnection, streamable, false, {}, session}));
    schedule();
}

void McpRequestQueue::whenIdle(std::function<void()> action)
{
    m_whenIdle = std::move(action);
    if (!m_busy) {
        // Not from inside the caller's own call: it may be about to use the transport still.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), std::exchange(m_whenIdle, {}), Qt::QueuedConnection);
    }
}

void McpRequestQueue::schedule()
{
    if (m_next.isActive() || m_busy || m_entries.empty())
        return;
    m_next.start();
}

void McpRequestQueue::processNext()
{
    if (m_busy || m_entries.empty())
        return;
    m_busy = true;
    std::shared_ptr<Entry> entry(m_entries.front().release());
    m_entries.pop_front();

    // The answer may come in a later pass of the event loop (a tool that works on another
    // thread); the queue stays busy until it does, so the requests behind it keep waiting.
    const QPointer<McpRequestQueue> self(this);
    const GuiStallWatch::Activity doing("answering an MCP request");
    McpMessageBody::answerLater(
        *m_handler, entry->body,
        [self, entry](const McpMessageBody::Answer &answer) {
            if (self)
                self->finish(*entry, answer);
        },
        [self, entry](
            const QJsonObject &notification) { return self && self->tell(*entry, notification); });
}

bool McpRequestQueue::tell(Entry &entry, const QJsonObject &notification)
{
    if (!entry.streamable || !entry.socket
        || entry.socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (!entry.streaming) {
        entry.streaming = true;
        // The stream has no length: it ends with its connection, and no later request of that
        // connection is read.
        if (McpConnectionGuard *guard = McpConnectionGuard::of(entry.socket))
            guard->endAfterAnswer();
        // A client gone before the answer cannot reply to what its tool asked: the tool is told
        // at once rather than when its wait runs out (the call holds the queue meanwhile).
        entry.open = std::make_shared<bool>(true);
        connect(entry.socket, &QTcpSocket::disconnected, this,
            [handler = m_handler, open = entry.open] {
                if (*open)
                    handler->abandonAsks(QStringLiteral("the client went away"));
            });
        entry.socket->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                              "Content-Type: text/event-stream\r\n"
                                              "Cache-Control: no-cache\r\n"
                                              "Connection: close\r\n\r\n"));
    }
    entry.socket->write(streamEvent(QJsonDocument(notification).toJson(QJsonDocument::Compact)));
    return true;
}

void McpRequestQueue::finish(Entry &entry, const McpMessageBody::Answer &answer)
{
    {
        // The responder ends with this scope, before done runs, as when the entry went.
        QHttpServerResponder responder = std::move(entry.responder);
        if (entry.open)
            *entry.open = false;
        if (entry.streaming) {
            if (entry.socket && entry.socket->state() == QAbstractSocket::ConnectedState
                && !answer.json.isEmpty())
                entry.socket->write(streamEvent(answer.json));
        } else if (entry.socket && entry.socket->state() == QAbstractSocket::ConnectedState) {
            // As responder.write(body, headers, status) writes, with the fields this answer has.
            responder.writeStatusLine(QHttpServerResponder::StatusCode(answer.status));
            if (!answer.json.isEmpty())
                responder.writeHeader("Content-Type", "application/json");
            if (!entry.session.isEmpty())
                responder.writeHeader("Mcp-Session-Id", entry.session);
            if (entry.lastOfConnection)
                responder.writeHeader("Connection", "close");
            responder.writeHeader("Content-Length", QByteArray::number(answer.json.size()));
            responder.writeBody(answer.json);
        }
    }
    const std::function<void()> done = std::move(entry.done);
    m_busy = false;
    if (done)
        done();

    if (m_whenIdle) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), std::exchange(m_whenIdle, {}), Qt::QueuedConnection);
        return;
    }
    schedule();
}
