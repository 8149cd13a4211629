#include "remote/relayreplybuffer.h"

void RelayReplyBuffer::append(const QByteArray &bytes)
{
    QByteArray incoming = bytes;
    if (m_skipping) {
        const qsizetype end = incoming.indexOf('\n');
        if (end < 0) {
            m_dropped += quint64(incoming.size());
            return;
        }
        m_dropped += quint64(end + 1);
        incoming.remove(0, end + 1);
        m_skipping = false;
    }
    m_buffer.append(incoming);
    const qsizetype lastEnd = m_buffer.lastIndexOf('\n');
    const qsizetype tail = m_buffer.size() - (lastEnd + 1);
    if (tail > m_max) {
        m_dropped += quint64(tail);
        m_buffer.truncate(lastEnd + 1);
        m_skipping = true;
    }
}

QString RelayReplyBuffer::takeClientId()
{
    const QString id = QString::fromUtf8(m_buffer.trimmed());
    m_buffer.clear();
    return id;
}

QList<QByteArray> RelayReplyBuffer::takeLines()
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n', start)) {
        lines.append(m_buffer.mid(start, end - start));
        start = end + 1;
    }
    m_buffer.remove(0, start);
    return lines;
}

void RelayReplyBuffer::clear()
{
    m_buffer.clear();
    m_skipping = false;
    m_dropped = 0;
}
