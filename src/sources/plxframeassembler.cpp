#include "sources/plxframeassembler.h"

int PLXFrameAssembler::feed(const QByteArray &data, QList<QByteArray> &frames)
{
    int completed = 0;
    const char *bytes = data.constData();
    const qsizetype size = data.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char byte = bytes[i];
        if (byte == StartByte) {
            m_frameBuffer.clear();
            m_frameBuffer.append(byte);
            m_inFrame = true;
        } else if (!m_inFrame) {
            continue;
        } else if (byte == StopByte) {
            m_frameBuffer.append(byte);
            m_inFrame = false;
            frames.append(m_frameBuffer);
            m_frameBuffer.clear();
            ++completed;
        } else if ((uchar(byte) & 0xC0) != 0 || m_frameBuffer.size() >= MaxFrameBytes) {
            abandon();
        } else {
            m_frameBuffer.append(byte);
        }
    }
    return completed;
}

void PLXFrameAssembler::abandon()
{
    m_frameBuffer.clear();
    m_inFrame = false;
    ++m_abandoned;
}

void PLXFrameAssembler::reset()
{
    m_frameBuffer.clear();
    m_inFrame = false;
}
