#include "remote/mcprequestqueue.h"

#include "remote/mcpconnectionguard.h"
#include "remote/mcpmessagebody.h"
#include "remote/mcprequesthandler.h"

#include <QCoreApplication>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>

struct McpRequestQueue::Entry
{
    explicit Entry(QHttpServerResponder &&given)
        : responder(std::move(given))
        , socket(responder.socket())
    {
    }

    McpMessageBody::Parsed body;
    QHttpServerResponder responder;
    QPointer<QTcpSocket> socket;
    std::function<void()> done;
    bool lastOfConnection = false;
    bool streamable = false;
    QByteArray newSession;
    QByteArray session;
    QByteArray client;
    QJsonValue id = QJsonValue::Undefined; // of a single request that is no handshake
    CommandCancellationPtr cancellation = std::make_shared<CommandCancellation>();
    bool started = false;
    bool streaming = false; // the head of an event stream was written
    bool answered = false; // the HTTP answer was written or dropped; done ran
    QMetaObject::Connection gone; // the socket's end
};

namespace {

QByteArray streamEvent(const QByteArray &json)
{
    return QByteArrayLiteral("event: message\ndata: ") + json + QByteArrayLiteral("\n\n");
}

bool connected(const QTcpSocket *socket)
{
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace

McpRequestQueue::McpRequestQueue(
    const McpRequestHandler *handler, int perSession, int total, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
    , m_perSession(perSession)
    , m_total(total)
{
    // A child, so that it moves with the queue to the server's thread.
    m_next.setParent(this);
    m_next.setSingleShot(true);
    m_next.setInterval(0);
    connect(&m_next, &QTimer::timeout, this, &McpRequestQueue::startWaiting);
}

McpRequestQueue::~McpRequestQueue() = default;

bool McpRequestQueue::admits(
    const QByteArray &client, const QByteArray &session, const QTcpSocket *socket) const
{
    if (int(m_entries.size()) >= m_total)
        return false;
    int ofSession = 0;
    int ofClient = 0;
    for (const EntryPtr &entry : m_entries) {
        if (session.isEmpty() ? entry->session.isEmpty() && entry->socket == socket
                              : entry->session == session)
            ++ofSession;
        if (!client.isEmpty() && entry->client == client)
            ++ofClient;
    }
    return ofSession < m_perSession && ofClient < perClient();
}

int McpRequestQueue::waiting() const
{
    return int(std::count_if(
        m_entries.begin(), m_entries.end(), [](const EntryPtr &entry) { return !entry->started; }));
}

void McpRequestQueue::enqueue(McpMessageBody::Parsed body, QHttpServerResponder &&responder,
    std::function<void()> done, bool lastOfConnection, bool streamable,
    const QByteArray &newSession, const QByteArray &session, const QByteArray &client)
{
    const bool cheap = McpMessageBody::isCheap(body);
    // A call of a tool that answers later returns at once and never waits inside its call: it
    // starts now unless a tool waits below (the zero timer's pass costs a round trip more).
    const bool atOnce = cheap
        || (m_depth == 0 && !m_whenIdle && !m_next.isActive()
            && m_handler->answersWithoutWaiting(body));
    auto entry = std::make_shared<Entry>(std::move(responder));
    entry->body = std::move(body);
    entry->done = std::move(done);
    entry->lastOfConnection = lastOfConnection;
    entry->streamable = streamable;
    entry->newSession = newSession;
    entry->session = session;
    entry->client = client;
    // A client may not cancel its handshake.
    if (entry->body.isJson() && entry->body.document.isObject() && newSession.isEmpty())
        entry->id = entry->body.document.object().value(QStringLiteral("id"));
    if (entry->socket) {
        entry->gone = connect(entry->socket, &QTcpSocket::disconnected, this,
            [this, weak = std::weak_ptr<Entry>(entry)] {
                if (const EntryPtr gone = weak.lock())
                    clientGone(gone);
            });
    }
    m_entries.push_back(entry);
    published();
    if (atOnce) {
        // A cheap request calls no tool, so it never runs inside a tool's wait however deep the
        // stack is, and it holds no place; a tool that answers later returns from its call.
        start(entry);
        return;
    }
    schedule();
}

bool McpRequestQueue::cancel(const QByteArray &session, const QJsonValue &requestId,
    const QString &reason, const QTcpSocket *socket)
{
    if (requestId.isUndefined() || requestId.isNull())
        return false;
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const EntryPtr &entry) {
        return !entry->answered && entry->session == session
            && (!session.isEmpty() || entry->socket == socket) && entry->id == requestId;
    });
    if (found == m_entries.end())
        return false;
    const EntryPtr entry = *found;
    // No answer goes for a cancelled request; its client has stopped waiting for one.
    answerWithout(*entry);
    entry->cancellation->cancel(reason);
    if (!entry->started)
        forget(entry);
    return true;
}

void McpRequestQueue::whenIdle(QObject *context, std::function<void()> action)
{
    m_idleContext = context;
    m_whenIdle = std::move(action);
    dropForIdle();
}

void McpRequestQueue::dropForIdle()
{
    // Nothing of the dropped calls is written: their connections went with the transport's stop.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const EntryPtr entry = *it;
        it = m_entries.erase(it);
        disconnect(entry->gone);
        if (!entry->answered) {
            entry->answered = true;
            if (entry->done)
                std::exchange(entry->done, {})();
        }
        if (entry->started)
            entry->cancellation->cancel(QStringLiteral("the server has stopped"));
    }
    published();
    // Not from inside the caller's own call, nor while a tool waits inside its call below it.
    if (m_depth == 0 && m_whenIdle)
        QMetaObject::invokeMethod(
            m_idleContext, std::exchange(m_whenIdle, {}), Qt::QueuedConnection);
}

void McpRequestQueue::schedule()
{
    if (m_next.isActive() || m_whenIdle)
        return;
    if (std::any_of(m_entries.begin(), m_entries.end(),
            [](const EntryPtr &entry) { return !entry->started; }))
        m_next.start();
}

void McpRequestQueue::startWaiting()
{
    // A tool waiting inside its own call has this function, or an event loop under it, on the
    // stack: the requests behind it start once it returned, never inside its wait.
    while (m_depth == 0 && !m_whenIdle) {
        const auto next = std::find_if(m_entries.begin(), m_entries.end(),
            [](const EntryPtr &entry) { return !entry->started; });
        if (next == m_entries.end())
            return;
        start(*next);
    }
}

void McpRequestQueue::start(const EntryPtr &entry)
{
    entry->started = true;
    ++m_depth;
    const QPointer<McpRequestQueue> self(this);
    McpMessageBody::answerLater(
        *m_handler, entry->body,
        [self, entry](const McpMessageBody::Answer &answer) {
            if (self)
                self->finish(entry, answer);
        },
        [self, entry](
            const QJsonObject &notification) { return self && self->tell(*entry, notification); },
        entry->cancellation);
    if (self && --m_depth == 0 && m_whenIdle)
        dropForIdle();
}

void McpRequestQueue::clientGone(const EntryPtr &entry)
{
    if (entry->answered)
        return;
    entry->answered = true;
    if (entry->done)
        std::exchange(entry->done, {})();
    entry->cancellation->cancel(QStringLiteral("the client went away"));
    if (!entry->started)
        forget(entry);
}

bool McpRequestQueue::tell(Entry &entry, const QJsonObject &notification)
{
    if (entry.answered || !entry.streamable || !connected(entry.socket))
        return false;
    if (!entry.streaming) {
        entry.streaming = true;
        // The stream has no length: it ends with its connection, and no later request of that
        // connection is read.
        if (McpConnectionGuard *guard = McpConnectionGuard::of(entry.socket))
            guard->endAfterAnswer();
        entry.socket->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\n"
                                              "Content-Type: text/event-stream\r\n"
                                              "Cache-Control: no-cache\r\n"
                                              "Connection: close\r\n\r\n"));
    }
    entry.socket->write(streamEvent(QJsonDocument(notification).toJson(QJsonDocument::Compact)));
    return true;
}

void McpRequestQueue::answerWithout(Entry &entry)
{
    {
        // The responder ends with this scope, before done runs.
        QHttpServerResponder responder = std::move(entry.responder);
        // An event stream ends with its connection once done ran; nothing more is written to it.
        if (!entry.streaming && connected(entry.socket)) {
            responder.writeStatusLine(QHttpServerResponder::StatusCode::Accepted);
            if (!entry.newSession.isEmpty())
                responder.writeHeader("Mcp-Session-Id", entry.newSession);
            if (entry.lastOfConnection)
                responder.writeHeader("Connection", "close");
            responder.writeHeader("Content-Length", "0");
            responder.writeBody(QByteArray());
        }
    }
    entry.answered = true;
    if (entry.done)
        std::exchange(entry.done, {})();
}

void McpRequestQueue::finish(const EntryPtr &entry, const McpMessageBody::Answer &answer)
{
    if (!entry->answered) {
        {
            // The responder ends with this scope, before done runs, as when the entry went.
            QHttpServerResponder responder = std::move(entry->responder);
            if (entry->streaming) {
                if (connected(entry->socket) && !answer.json.isEmpty())
                    entry->socket->write(streamEvent(answer.json));
            } else if (connected(entry->socket)) {
                // As responder.write(body, headers, status) writes, with the fields this answer
                // has.
                responder.writeStatusLine(QHttpServerResponder::StatusCode(answer.status));
                if (!answer.json.isEmpty())
                    responder.writeHeader("Content-Type", "application/json");
                if (!entry->newSession.isEmpty())
                    responder.writeHeader("Mcp-Session-Id", entry->newSession);
                if (entry->lastOfConnection)
                    responder.writeHeader("Connection", "close");
                responder.writeHeader("Content-Length", QByteArray::number(answer.json.size()));
                responder.writeBody(answer.json);
            }
        }
        entry->answered = true;
        if (entry->done)
            std::exchange(entry->done, {})();
    }
    forget(entry);
}

void McpRequestQueue::forget(const EntryPtr &entry)
{
    disconnect(entry->gone);
    m_entries.remove(entry);
    published();
    schedule();
}

void McpRequestQueue::published()
{
    if (m_load)
        m_load->store(int(m_entries.size()), std::memory_order_release);
}
