#pragma once
// What the phone-stream relay sends back, collected by MyAppTcpClient: before authentication the
// first bytes are the client id (the whole buffer at that moment, white space trimmed, as UTF-8);
// after it, lines cut at each line feed (a carriage return stays part of the line).
//
// Bounded: the bytes of a line not yet ended never pass maxLineBytes. When they would, they are
// dropped (counted) and so is the rest of that line up to its line feed; reading goes on with the
// next line. Pure; the owner's thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class RelayReplyBuffer
{
public:
    static constexpr qsizetype DefaultMaxLineBytes = 64 * 1024;

    explicit RelayReplyBuffer(qsizetype maxLineBytes = DefaultMaxLineBytes)
        : m_max(maxLineBytes)
    {
    }

    void append(const QByteArray &bytes);
    // The client id made of everything buffered (white space trimmed, as UTF-8), which is then
    // emptied.
    QString takeClientId();
    // Every complete line, without its line feed; an unfinished one stays.
    QList<QByteArray> takeLines();
    void clear();

    qsizetype size() const { return m_buffer.size(); }
    // Bytes dropped for the bound since the last clear.
    quint64 droppedBytes() const { return m_dropped; }

private:
    QByteArray m_buffer;
    qsizetype m_max;
    // Dropping the rest of a line that passed the bound, up to its line feed.
    bool m_skipping = false;
    quint64 m_dropped = 0;
};
