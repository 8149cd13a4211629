#pragma once
// The framing of the messages between the program and a script host: each message is a four-byte
// big-endian length followed by that many bytes. A message is one of three kinds, told by its
// first byte:
//   - '{': a JSON object in compact UTF-8 (a script to run, a console line, a script's end, ...);
//   - 'c': a call of a script on one of the program's objects, the one message a script sends in a
//     loop: 'c', an eight-byte big-endian id, the object's and the method's names (each a length
//     byte and that many UTF-8 bytes) and the arguments as the JSON text of an array;
//   - 'a': the program's answer to a call: 'a', the call's id and the JSON text of the answer
//     object, which the host hands to its script as it is.
// The two compact kinds spare both sides building and reading a JSON object around a call and its
// answer. A frame longer than MaxFrameBytes, one of no known kind, a JSON message that is not an
// object or a call whose names or arguments do not read ends the stream: the reader reports the
// fault and takes nothing more. An answer's JSON text is not read here: the program sends it, and
// the script reads it. Both sides use the reader (the program reads what the host sends, the host
// what the program sends). Qt Core only; one reader per stream, any one thread.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class ScriptHostFrames
{
public:
    // The largest message either side sends or takes: a script's code, a job's answer.
    static constexpr qsizetype MaxFrameBytes = 16 * 1024 * 1024;
    // The longest name of an object or a method in a call, in UTF-8 bytes.
    static constexpr qsizetype MaxNameBytes = 255;

    struct Message
    {
        enum class Kind { Object, Call, Answer };
        Kind kind = Kind::Object;
        QJsonObject object; // Object
        quint64 id = 0; // Call, Answer
        QString target; // Call: the program's object the script calls
        QString method; // Call
        QJsonArray arguments; // Call
        QByteArray answer; // Answer: the JSON text of the answer object
    };

    // The bytes of one frame holding message; empty when the message is larger than a frame may be.
    static QByteArray encode(const QJsonObject &message);
    // A call's frame; empty when a name is longer than MaxNameBytes or the frame too large.
    // arguments: the JSON text of an array.
    static QByteArray encodeCall(
        quint64 id, const QString &target, const QString &method, const QByteArray &arguments);
    // An answer's frame; empty when it is too large.
    static QByteArray encodeAnswer(quint64 id, const QJsonObject &answer);

    // Takes bytes as they arrived; they may end anywhere inside a frame.
    void feed(const QByteArray &bytes);
    void feed(const char *bytes, qsizetype size);
    // The next whole message, if one has arrived; nothing while a frame is incomplete or after a
    // fault.
    std::optional<Message> take();
    // Why the stream was given up; empty while it is sound.
    QString fault() const { return m_fault; }
    // Bytes held that do not make a whole frame yet.
    qsizetype pending() const { return m_buffer.size() - m_start; }

private:
    std::optional<Message> fail(const QString &why);

    QByteArray m_buffer;
    qsizetype m_start = 0;
    QString m_fault;
};
