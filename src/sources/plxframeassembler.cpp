#include "sources/plxframeassembler.h"

int PLXFrameAssembler::feed(const QByteArray &data, QList<QByteArray> &frames)
{
    int completed = 0;
    const char *bytes = data.constData();
    const qsizetype size = data.size();
    qsizetype i = 0;
    while (i < size) {
        const char byte = bytes[i];
        if (byte == StartByte) {
            m_frameBuffer.resize(0);
            m_frameBuffer.append(byte);
            m_inFrame = true;
            ++i;
        } else if (!m_inFrame) {
            ++i;
        } else if (byte == StopByte) {
            m_frameBuffer.append(byte);
            m_inFrame = false;
            frames.append(QByteArray(m_frameBuffer.constData(), m_frameBuffer.size()));
            // Kept for the next frame: its storage is reused, not allocated again.
            m_frameBuffer.resize(0);
            ++completed;
            ++i;
        } else if ((uchar(byte) & 0xC0) != 0) {
            abandon();
            ++i;
        } else {
            // The run of record bytes up to the next framing byte (or the end), in one append.
            qsizetype end = i + 1;
            while (end < size && (uchar(bytes[end]) & 0xC0) == 0)
                ++end;
            const qsizetype room = MaxFrameBytes - m_frameBuffer.size();
            if (end - i > room) {
                abandon();
                i += room + 1;
                continue;
            }
            m_frameBuffer.append(bytes + i, end - i);
            i = end;
        }
    }
    return completed;
}

void PLXFrameAssembler::abandon()
{
    m_frameBuffer.resize(0);
    m_inFrame = false;
    ++m_abandoned;
}

void PLXFrameAssembler::reset()
{
    m_frameBuffer.clear();
    m_inFrame = false;
}
