#pragma once
// Hand-overs between threads that ThreadSanitizer cannot see, made visible to it. Qt is not built
// with the sanitizer: what it passes from one thread to another under its own futex locks and
// atomics (a posted event or queued call, QThread::wait, a thread-pool task, a future) carries no
// happens-before edge the sanitizer knows, and data handed over that way looks unsynchronised.
// The sending side calls release(token) once the data is in place, the taking side acquire(token)
// before it reads; both name the same token (the object through which the data passes). Outside
// the ThreadSanitizer build both calls are empty.

#if defined(__SANITIZE_THREAD__)
#define MORVA_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVA_TSAN_ANNOTATIONS 1
#endif
#endif

#include <QObject>

#if defined(MORVA_TSAN_ANNOTATIONS)
#include <QEvent>
#include <algorithm>
#include <QThread>
#include <sanitizer/tsan_interface.h>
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

// What Qt itself writes on this thread while the scope lives is not checked: its copy of a queued
// call's arguments and the call's event, which the receiving thread takes under Qt's own lock.
// Only for the posting of a queued call, never around code of ours.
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

    // Runs post (a queued invokeMethod, say) in the scope.
    template <typename Post> static void around(Post post)
    {
        const QueuedPost scope;
        post();
    }
};

// Gives up the sending thread's own references to values it handed over by a queued call, unchecked.
// The receiving thread may be done with its copy already, and then this drop frees the data; or it
// frees the data later, inside Qt. Either way the two are ordered only by the data's reference count,
// whose atomics run on the receiving side in Qt, where the sanitizer cannot see them. Only for
// values handed over whole, which this thread no longer uses.
template <typename... Values> void dropHandedOver(Values &...values)
{
    const QueuedPost scope;
    ((values = Values()), ...);
}

#if defined(MORVA_TSAN_ANNOTATIONS)
namespace detail {
// Acquires the receiver as every queued call reaches it, before Qt's call reads the arguments (an
// event filter runs before the receiver's own event handling).
class AcquireOnQueuedCall final : public QObject
{
public:
    explicit AcquireOnQueuedCall(QObject *receiver)
        : QObject(receiver)
    {
        receiver->installEventFilter(this);
    }
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            acquire(receiver);
        return false;
    }
};
} // namespace detail
#endif

// The receiving end of connectHandOver for a receiver whose connections are made on another
// thread: call it on the receiver's own thread. Once per receiver is enough.
inline void acquireQueuedCalls(QObject *receiver)
{
#if defined(MORVA_TSAN_ANNOTATIONS)
    if (receiver->thread() != QThread::currentThread())
        return;
    // Not findChild: without Q_OBJECT the filter has QObject's meta-object, which any child matches,
    // and a receiver with a child of its own would then get no filter at all.
    const QObjectList &children = receiver->children();
    const bool installed
        = std::any_of(children.cbegin(), children.cend(), [](const QObject *child) {
              return dynamic_cast<const detail::AcquireOnQueuedCall *>(child) != nullptr;
          });
    if (!installed)
        new detail::AcquireOnQueuedCall(receiver);
#else
    (void)receiver;
#endif
}

// connect(sender, signal, receiver, slot), with the hand-over of the signal's arguments to the
// receiver's thread made visible: at each emission from another thread than the receiver's, a
// release(receiver) before Qt posts the call and Qt's own copy unchecked (QueuedPost); as the call
// reaches the receiver, an acquire(receiver) before the arguments are read (acquireQueuedCalls,
// done here when called on the receiver's thread). Qt calls the connections of a signal in the
// order they were made, which brackets the posting between the two connections made around it.
template <typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection connectHandOver(
    Sender *sender, Signal signal, Receiver *receiver, Slot slot)
{
#if defined(MORVA_TSAN_ANNOTATIONS)
    static thread_local int posting = 0;
    QObject::connect(
        sender, signal, receiver,
        [receiver] {
            if (QThread::currentThread() == receiver->thread())
                return; // a direct call: nothing changes threads
            release(receiver);
            __tsan_ignore_thread_begin();
            ++posting;
        },
        Qt::DirectConnection);
    const QMetaObject::Connection connection = QObject::connect(sender, signal, receiver, slot);
    QObject::connect(
        sender, signal, receiver,
        [] {
            if (posting > 0) {
                --posting;
                __tsan_ignore_thread_end();
            }
        },
        Qt::DirectConnection);
    acquireQueuedCalls(receiver);
    return connection;
#else
    return QObject::connect(sender, signal, receiver, slot);
#endif
}

} // namespace morva::tsan
