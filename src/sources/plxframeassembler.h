#pragma once
// Cuts the byte stream of a PLX sensor chain into frames: a start byte 0x80, 5-byte sensor records
// whose bytes carry 6 bits each, and a stop byte 0x40. The frame being assembled carries over from
// one feed to the next; a start byte always begins a new frame (the unfinished one is dropped) and
// bytes outside a frame are lost. Every frame a feed completes is handed out, in order, so two
// frames that arrive in one read are both kept. A frame that cannot be one (a byte inside it with
// more than 6 bits that is no framing byte, or more bytes than a chain sends) is abandoned at once
// and counted, so line noise never builds up a frame. Used on the reader thread of its source.

#include <QByteArray>
#include <QList>

class PLXFrameAssembler
{
public:
    static constexpr char StartByte = char(0x80);
    static constexpr char StopByte = char(0x40);
    // Far beyond the frame of any chain (a record for every instance of every sensor kind).
    static constexpr qsizetype MaxFrameBytes = 8192;

    // Appends every frame completed by these bytes to frames; returns how many were appended.
    int feed(const QByteArray &data, QList<QByteArray> &frames);

    // The frame assembled so far (empty between frames).
    const QByteArray &partial() const { return m_frameBuffer; }
    bool inFrame() const { return m_inFrame; }
    // Frames abandoned since construction.
    quint64 abandonedFrames() const { return m_abandoned; }
    void reset();

private:
    void abandon();

    QByteArray m_frameBuffer;
    bool m_inFrame = false;
    quint64 m_abandoned = 0;
};
