#pragma once
// Texts that leave a script's thread, and the thread's name in the log. Strings that came from the
// engine or went back to it share their memory with its heap, and the engine drops its reference
// on the script's thread inside Qt Qml (at a garbage collection, say), where ThreadSanitizer
// cannot see the reference count that orders the release after the other thread's use; only
// copies leave the thread (emitHandedOver). Copies made this way also leave the engine's strings
// on that thread. Header-only; any thread.

#include <QString>
#include <QThread>

namespace morva::scripting {

// The calling thread's number, as the scripting log names threads.
inline QString threadId()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// A copy in memory of its own, for text that leaves the script thread.
inline QString ownCopy(const QString &text)
{
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

// Emits signal of sender with copies of texts of their own. Another thread takes them through
// connectHandOver, whose own copies it hands over where the sanitizer sees them.
template <typename Sender, typename Signal, typename... Texts>
void emitHandedOver(Sender *sender, Signal signal, const Texts &...texts)
{
    emit(sender->*signal)(ownCopy(texts)...);
}

} // namespace morva::scripting
