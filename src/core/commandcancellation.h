#pragma once
// The cancellation of one outside call, shared by whoever may cancel it (the MCP client's
// notifications/cancelled, a closing WebSocket, a script's Stop or time-out) and whatever does its
// work (the command bus, a running EDIABAS job that then gets apiBreak, a watch of live values).
// Cancelled once and for good. Any thread.
//
//   auto cancel = std::make_shared<CommandCancellation>();
//   const int id = cancel->onCancelled([] { breakTheJob(); });
//   ...
//   cancel->forget(id); // the job ended: no break any more
//
// A callback runs on the thread that cancels, once; registered after the cancellation it runs at
// once on the registering thread. It must be short and must not register or forget callbacks of
// the same token. A callback already taken by a cancel under way on another thread may still run
// after forget returned.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class CommandCancellation
{
public:
    CommandCancellation() = default;
    CommandCancellation(const CommandCancellation &) = delete;
    CommandCancellation &operator=(const CommandCancellation &) = delete;

    // Cancels (the first reason is kept) and runs every registered callback. A second call does
    // nothing.
    void cancel(const QString &reason = QString());
    bool isCancelled() const;
    // Why it was cancelled, as the first cancel said; empty while it is not.
    QString reason() const;

    // Registers callback; the id to forget it with. Cancelled already: callback runs now and the
    // id is 0.
    int onCancelled(std::function<void()> callback);
    void forget(int id);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    QString m_reason;
    int m_nextId = 1;
    std::map<int, std::function<void()>> m_callbacks;
};

using CommandCancellationPtr = std::shared_ptr<CommandCancellation>;
