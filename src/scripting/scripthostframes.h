#pragma once
// The framing of the messages between the program and a script host: each message is one JSON
// object, sent as a four-byte big-endian length followed by that many bytes of compact UTF-8 JSON.
// A frame longer than MaxFrameBytes, or one that is not a JSON object, ends the stream: the reader
// reports the fault and takes nothing more. Both sides use it (the program reads what the host
// sends, the host what the program sends). Qt Core only; one reader per stream, any one thread.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class ScriptHostFrames
{
public:
    // The largest message either side sends or takes: a script's code, a job's answer.
    static constexpr qsizetype MaxFrameBytes = 16 * 1024 * 1024;

    // The bytes of one frame holding message; empty when the message is larger than a frame may be.
    static QByteArray encode(const QJsonObject &message);

    // Takes bytes as they arrived; they may end anywhere inside a frame.
    void feed(const QByteArray &bytes);
    void feed(const char *bytes, qsizetype size);
    // The next whole message, if one has arrived; nothing while a frame is incomplete or after a
    // fault.
    std::optional<QJsonObject> next();
    // Why the stream was given up; empty while it is sound.
    QString fault() const { return m_fault; }
    // Bytes held that do not make a whole frame yet.
    qsizetype pending() const { return m_buffer.size() - m_start; }

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;
    QString m_fault;
};
