#pragma once
// Hand-overs between threads that ThreadSanitizer cannot see, made visible to it. Qt is not built
// with the sanitizer: what it passes from one thread to another under its own futex locks and
// atomics (a posted event or queued call, QThread::wait, a thread-pool task, a future) carries no
// happens-before edge the sanitizer knows, and data handed over that way looks unsynchronised.
// The sending side calls release(token) once the data is in place, the taking side acquire(token)
// before it reads; both name the same token (the object through which the data passes). Outside
// the ThreadSanitizer build every call here is empty or plain Qt.
//
// A queued call that carries data of ours goes through connectHandOver or postCall: the call and
// its arguments live in an event of ours, made and filled on the sending thread before the
// release, and taken, run and destroyed on the receiving one after the acquire, all of it in code
// the sanitizer sees. No access of ours is ever left unchecked for it.

#if defined(__SANITIZE_THREAD__)
#define MORVA_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVA_TSAN_ANNOTATIONS 1
#endif
#endif

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(MORVA_TSAN_ANNOTATIONS)
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <sanitizer/tsan_interface.h>
#include <tuple>
#include <type_traits>
#include <unordered_map>
// The sanitizer's run time has these without declaring them in its headers.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace morva::tsan {

// Everything this thread wrote so far is seen by a thread that calls acquire(token) afterwards.
inline void release(const void *token)
{
#if defined(MORVA_TSAN_ANNOTATIONS)
    __tsan_release(const_cast<void *>(token));
#else
    (void)token;
#endif
}

// What every release(token) before this call covered is seen from here on.
inline void acquire(const void *token)
{
#if defined(MORVA_TSAN_ANNOTATIONS)
    __tsan_acquire(const_cast<void *>(token));
#else
    (void)token;
#endif
}

// What Qt itself writes on this thread while the scope lives is not checked: the slot object and
// event of a queued call that carries nothing of ours (a member function without arguments), or
// the call-out events a promise's finish posts, which the receiving thread frees under Qt's own
// lock. Opened and closed by one object on one thread; only ever around such a call into Qt.
class QueuedPost
{
public:
    QueuedPost()
    {
#if defined(MORVA_TSAN_ANNOTATIONS)
        __tsan_ignore_thread_begin();
#endif
    }
    ~QueuedPost()
    {
#if defined(MORVA_TSAN_ANNOTATIONS)
        __tsan_ignore_thread_end();
#endif
    }
    QueuedPost(const QueuedPost &) = delete;
    QueuedPost &operator=(const QueuedPost &) = delete;

    // Runs post (a queued invokeMethod of a member function, say) in the scope.
    template <typename Post> static void around(Post post)
    {
        const QueuedPost scope;
        post();
    }
};

#if defined(MORVA_TSAN_ANNOTATIONS)
namespace detail {

// A call handed to another thread: made and filled on the sending thread, which releases the
// relay that carries it; run, or dropped unrun, on the relay's thread after an acquire of it.
class HandOverEvent : public QEvent
{
public:
    static QEvent::Type eventType()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    HandOverEvent()
        : QEvent(eventType())
    {
    }
    virtual void run() = 0;
    void setToken(const void *token) { m_token = token; }

protected:
    const void *m_token = nullptr;
};

template <typename Call> class HandOverCall final : public HandOverEvent
{
public:
    explicit HandOverCall(Call call)
        : m_call(std::move(call))
    {
    }
    // Before the call's copies of the arguments go, also when the receiver went before the event.
    ~HandOverCall() override
    {
        if (m_token)
            acquire(m_token);
    }
    void run() override
    {
        if (m_token)
            acquire(m_token);
        m_call();
    }

private:
    Call m_call;
};

// A child of the receiver, on its thread: runs the hand-over events posted to it, and acquires
// the receiver before each event reaches it, a queued call of Qt's among them (for a sender that
// released it, see acquireQueuedCalls). Other threads find it in a table of their own lock: it leaves the table as
// it goes, so a relay found there under the lock takes a posted event; events it did not run go
// with it.
class Relay final : public QObject
{
public:
    explicit Relay(QObject *receiver)
        : QObject(receiver)
        , m_receiver(receiver)
    {
        receiver->installEventFilter(this);
        const std::lock_guard<std::mutex> lock(tableMutex());
        table()[receiver] = this;
    }
    ~Relay() override
    {
        const std::lock_guard<std::mutex> lock(tableMutex());
        table().erase(m_receiver);
    }

    static bool exists(const QObject *receiver)
    {
        const std::lock_guard<std::mutex> lock(tableMutex());
        return table().count(receiver) != 0;
    }

    // Posts event to the receiver's relay; false, with the event not taken, when it has none.
    static bool post(const QObject *receiver, HandOverEvent *event)
    {
        const std::lock_guard<std::mutex> lock(tableMutex());
        const auto found = table().find(receiver);
        if (found == table().end())
            return false;
        event->setToken(found->second);
        release(found->second);
        // Qt's own posting: its queue and the wake-up of the receiving thread's event dispatcher
        // (an eventfd that thread made), under Qt's lock. The event is complete and released.
        QueuedPost::around([&] { QCoreApplication::postEvent(found->second, event); });
        return true;
    }

    // Both acquire before they read the event: another thread made it.
    bool event(QEvent *event) override
    {
        acquire(this);
        if (event->type() != HandOverEvent::eventType())
            return QObject::event(event);
        static_cast<HandOverEvent *>(event)->run();
        return true;
    }
    bool eventFilter(QObject *watched, QEvent *) override
    {
        if (watched == m_receiver)
            acquire(watched);
        return false;
    }

private:
    static std::mutex &tableMutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::unordered_map<const QObject *, Relay *> &table()
    {
        static std::unordered_map<const QObject *, Relay *> relays;
        return relays;
    }

    QObject *m_receiver;
};

// Runs call on receiver's thread: through its relay, or, when it has none (its thread never set one
// up), in a queued call of Qt's that runs the same event.
template <typename Call> void post(QObject *receiver, Call call)
{
    auto *event = new HandOverCall<Call>(std::move(call));
    if (Relay::post(receiver, event))
        return;
    // Qt's slot object holds only the pointer to the event; what it writes goes unchecked. The
    // receiver's side acquires before it touches the event at all: its run and its deletion are
    // virtual calls, whose read of the event's type the event itself cannot put after an acquire.
    event->setToken(receiver);
    const void *token = receiver;
    release(receiver);
    QueuedPost::around([&] {
        std::shared_ptr<HandOverEvent> held(event, [token](HandOverEvent *done) {
            acquire(token);
            delete done;
        });
        QMetaObject::invokeMethod(
            receiver,
            [token, held = std::move(held)] {
                acquire(token);
                held->run();
            },
            Qt::QueuedConnection);
    });
}

// Whether slot (of receiver, for a member function) takes the first arguments of Tuple listed.
template <typename Receiver, typename Slot, typename Tuple, std::size_t... I>
constexpr bool slotTakes(std::index_sequence<I...>)
{
    if constexpr (std::is_member_function_pointer_v<Slot>)
        return std::is_invocable_v<Slot, Receiver *, std::tuple_element_t<I, Tuple> &...>;
    else
        return std::is_invocable_v<Slot &, std::tuple_element_t<I, Tuple> &...>;
}

// How many of a signal's arguments the slot takes: as with Qt, the leading ones.
template <typename Receiver, typename Slot, typename Tuple,
    std::size_t Count = std::tuple_size_v<Tuple>>
constexpr std::size_t slotArgumentCount()
{
    if constexpr (slotTakes<Receiver, Slot, Tuple>(std::make_index_sequence<Count>{}))
        return Count;
    else if constexpr (Count == 0)
        static_assert(Count != 0, "the slot cannot be called with the signal's arguments");
    else
        return slotArgumentCount<Receiver, Slot, Tuple, Count - 1>();
}

template <typename Receiver, typename Slot, typename Tuple, std::size_t... I>
void callSlot(Receiver *receiver, Slot &slot, Tuple &arguments, std::index_sequence<I...>)
{
    if constexpr (std::is_member_function_pointer_v<Slot>)
        std::invoke(slot, receiver, std::get<I>(arguments)...);
    else
        std::invoke(slot, std::get<I>(arguments)...);
}

template <typename Receiver, typename Slot, typename Tuple>
void callSlot(Receiver *receiver, Slot &slot, Tuple &arguments)
{
    callSlot(receiver, slot, arguments,
        std::make_index_sequence<slotArgumentCount<Receiver, Slot, Tuple>()>{});
}

} // namespace detail
#endif

// Makes receiver ready to take hand-overs from other threads: call it on the receiver's own thread
// before another thread sends it one (connectHandOver does so when called there). Once per
// receiver is enough. It also acquires the receiver before each event reaches it, a queued call of
// Qt's among them, for a sender that released the receiver before posting such a call itself.
inline void acquireQueuedCalls(QObject *receiver)
{
#if defined(MORVA_TSAN_ANNOTATIONS)
    if (receiver->thread() != QThread::currentThread() || detail::Relay::exists(receiver))
        return;
    new detail::Relay(receiver);
#else
    (void)receiver;
#endif
}

// QMetaObject::invokeMethod(receiver, call, Qt::QueuedConnection), with everything call holds
// handed over where the sanitizer sees it.
template <typename Call> void postCall(QObject *receiver, Call call)
{
#if defined(MORVA_TSAN_ANNOTATIONS)
    detail::post(receiver, std::move(call));
#else
    QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
#endif
}

// connect(sender, signal, receiver, slot) with the hand-over of the signal's arguments to the
// receiver's thread made visible. At an emission on the receiver's thread the slot is called at
// once; from another thread the arguments are copied into a call of ours for the receiver's
// thread (postCall). One connection: disconnecting it, or the receiver going, ends all of it.
template <typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection connectHandOver(
    Sender *sender, Signal signal, Receiver *receiver, Slot slot)
{
#if defined(MORVA_TSAN_ANNOTATIONS)
    acquireQueuedCalls(receiver);
    const auto target = std::make_shared<std::pair<Receiver *, Slot>>(receiver, std::move(slot));
    return QObject::connect(
        sender, signal, receiver,
        [target](auto... arguments) {
            auto copies = std::make_tuple(std::move(arguments)...);
            if (QThread::currentThread() == target->first->thread()) {
                detail::callSlot(target->first, target->second, copies);
                return;
            }
            detail::post(target->first, [target, copies = std::move(copies)]() mutable {
                detail::callSlot(target->first, target->second, copies);
            });
        },
        Qt::DirectConnection);
#else
    return QObject::connect(sender, signal, receiver, std::move(slot));
#endif
}

} // namespace morva::tsan
