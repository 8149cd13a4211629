#pragma once
// The MCP requests that arrived and wait for their answer, answered one at a time in the order
// they came, each from a fresh pass of the event loop. A tool may answer later, from another pass
// of the event loop (its work runs on another thread) or inside its own wait (a job run polls, a
// script runs its own loop); requests that arrive meanwhile only join the queue, so no request
// ever runs inside another's wait and the next starts only when the one before was answered. At most capacity requests wait;
// the HTTP route answers 503 beyond that. A client that went away while its request waited gets
// no answer. The thread that owns the server.

#include "remote/mcpmessagebody.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

class McpRequestHandler;
class QHttpServerResponder;
class QTcpSocket;

class McpRequestQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultCapacity = 16;

    // handler is not owned and must outlive the queue.
    McpRequestQueue(const McpRequestHandler *handler, int capacity = DefaultCapacity,
        QObject *parent = nullptr);
    ~McpRequestQueue() override;

    bool isFull() const;
    // Requests waiting, the one being answered not counted.
    int waiting() const { return int(m_entries.size()); }
    // Whether a request is being answered now (its tool may be waiting in a nested event loop).
    bool isBusy() const { return m_busy; }

    // Queues the POST body (parsed once by the caller) with the responder of its connection. The
    // caller checks isFull first.
    // done runs once the answer was written, or dropped for a client that went away.
    // lastOfConnection: the answer says "Connection: close" (the connection closes after it).
    // streamable: the client takes an event stream ("Accept: text/event-stream"); when the tool
    // sends notifications before it answers, they and the answer go as events of one stream,
    // which ends the connection. session: the answer names it ("Mcp-Session-Id").
    void enqueue(McpMessageBody::Parsed body, QHttpServerResponder &&responder,
        std::function<void()> done = {}, bool lastOfConnection = false, bool streamable = false,
        const QByteArray &session = QByteArray());

    // Runs once the request being answered has finished, from a fresh pass of the event loop
    // (at once from there when none is being answered). For disposing of the transport.
    void whenIdle(std::function<void()> action);

private:
    struct Entry;

    void schedule();
    void processNext();
    // Writes the answer of entry, then goes on with the next request.
    void finish(Entry &entry, const McpMessageBody::Answer &answer);
    // Sends a notification of entry's tool as an event, opening the stream at the first.
    bool tell(Entry &entry, const QJsonObject &notification);

    const McpRequestHandler *m_handler;
    int m_capacity;
    std::deque<std::unique_ptr<Entry>> m_entries;
    bool m_busy = false;
    // Starts the next request from the next pass of the event loop: a timer of no length costs
    // that pass no wake-up, as a posted call would.
    QTimer m_next;
    std::function<void()> m_whenIdle;
};
