#pragma once
// The MCP requests admitted and not yet answered by their tools. They run side by side: each
// starts from a fresh pass of the event loop and a tool that answers later (its work runs on
// another thread, or a timer ends it) holds no other request back. A tool that waits inside its own
// call (a test's tool running its own loop) holds the thread: requests that arrive meanwhile wait
// until it returned, so that no request ever runs inside another's wait.
//
// Bounds, and a fair share of them: at most perSession requests of one session (a request without
// a session: of one connection) are under way, at most perClient of one client (the sessions of
// one family, or the session-less requests of one address; the transport names the family) and
// total in all; the HTTP route answers 503 beyond any of them. A client therefore never holds more
// than half of the places, whatever number of sessions it opens under one name. Cheap requests
// (McpMessageBody::isCheap: ping, the handshake, the listings, notifications) take no place and are
// answered at once, whatever the places hold, also while a tool waits inside its call.
//
// A call ends early when its client cancels it (notifications/cancelled of the same session) or
// goes away: its cancellation is cancelled, the requests its tool sent the client get an error,
// and no JSON-RPC answer is sent for it (the HTTP request is answered 202 without a body, or its
// event stream ends). It counts against the bounds until its tool has answered. A client that
// went away gets no answer. The thread that owns the server.

#include "core/commandcancellation.h"
#include "remote/mcpmessagebody.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <memory>

class McpRequestHandler;
class QHttpServerResponder;
class QTcpSocket;

class McpRequestQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultPerSession = 4;
    static constexpr int DefaultTotal = 32;
    // What a client refused for a bound is told to wait before it asks again.
    static constexpr int RetryAfterSeconds = 1;

    // handler is not owned and must outlive the queue.
    explicit McpRequestQueue(const McpRequestHandler *handler, int perSession = DefaultPerSession,
        int total = DefaultTotal, QObject *parent = nullptr);
    ~McpRequestQueue() override;

    int perSession() const { return m_perSession; }
    // The places one client may hold: half of them (at least those of one session).
    int perClient() const { return std::max(m_perSession, m_total / 2); }
    int total() const { return m_total; }
    // Whether one more request of client (the family the transport named), of session (empty:
    // none) on socket, stays within the bounds.
    bool admits(
        const QByteArray &client, const QByteArray &session, const QTcpSocket *socket) const;
    // Requests admitted whose tools have not answered yet.
    int inFlight() const { return int(m_entries.size()); }
    // Where inFlight is written for other threads as it changes (not owned; null: nowhere).
    void setLoad(std::atomic<int> *inFlight) { m_load = inFlight; }
    // Of those, the ones not started yet (a tool waits inside its own call).
    int waiting() const;
    // Whether a request is under way (its tool may be waiting in a nested event loop).
    bool isBusy() const { return !m_entries.empty(); }

    // Admits the POST body (parsed once by the caller) with the responder of its connection. The
    // caller checks admits first, unless the body is cheap: a cheap one is answered now.
    // done runs once the answer was written, or dropped for a client that went away or a call
    // that was cancelled.
    // lastOfConnection: the answer says "Connection: close" (the connection closes after it).
    // streamable: the client takes an event stream ("Accept: text/event-stream"); when the tool
    // sends notifications before it answers, they and the answer go as events of one stream,
    // which ends the connection. newSession: the answer names it ("Mcp-Session-Id").
    // session: the session the request carried, empty when none. client: as for admits.
    void enqueue(McpMessageBody::Parsed body, QHttpServerResponder &&responder,
        std::function<void()> done = {}, bool lastOfConnection = false, bool streamable = false,
        const QByteArray &newSession = QByteArray(), const QByteArray &session = QByteArray(),
        const QByteArray &client = QByteArray());

    // notifications/cancelled {"requestId", "reason"} of session: cancels the call of that id
    // under way. False when there is none (answered already, unknown, the handshake, or an
    // element of a batch). Without a session only a call of the same connection (socket) is
    // cancelled: the ids of clients without a session are theirs alone.
    bool cancel(const QByteArray &session, const QJsonValue &requestId, const QString &reason,
        const QTcpSocket *socket = nullptr);

    // Runs once no tool waits inside its own call, from a fresh pass of the event loop of
    // context's thread (context: an object of this thread that outlives the call). Requests not
    // started yet are dropped, and so are those whose tools answer later: their work is cancelled
    // and what they answer goes nowhere. For disposing of the transport, whose connections are
    // gone by then.
    void whenIdle(QObject *context, std::function<void()> action);

private:
    struct Entry;
    using EntryPtr = std::shared_ptr<Entry>;

    void schedule();
    void startWaiting();
    void start(const EntryPtr &entry);
    // Writes the answer of entry (unless it went already), and forgets the entry.
    void finish(const EntryPtr &entry, const McpMessageBody::Answer &answer);
    // The HTTP request of a call that ends without a JSON-RPC answer.
    void answerWithout(Entry &entry);
    void clientGone(const EntryPtr &entry);
    void forget(const EntryPtr &entry);
    // The entries not started, and those started whose tools answer later, are dropped; the
    // action runs once no tool waits inside its call.
    void dropForIdle();
    void published();
    // Sends a notification of entry's tool as an event, opening the stream at the first.
    bool tell(Entry &entry, const QJsonObject &notification);

    const McpRequestHandler *m_handler;
    int m_perSession;
    int m_total;
    std::list<EntryPtr> m_entries; // oldest first
    // Calls into the handler on the stack: a tool waits in its own event loop while above 0.
    int m_depth = 0;
    // Starts waiting requests from the next pass of the event loop: a timer of no length costs
    // that pass no wake-up, as a posted call would.
    QTimer m_next;
    std::function<void()> m_whenIdle;
    QObject *m_idleContext = nullptr;
    std::atomic<int> *m_load = nullptr;
};
