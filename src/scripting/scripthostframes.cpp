#include "scripting/scripthostframes.h"

#include <QJsonDocument>
#include <QJsonParseError>

QByteArray ScriptHostFrames::encode(const QJsonObject &message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (body.size() > MaxFrameBytes)
        return QByteArray();
    QByteArray frame;
    frame.reserve(body.size() + 4);
    const quint32 size = quint32(body.size());
    frame.append(char(size >> 24));
    frame.append(char(size >> 16));
    frame.append(char(size >> 8));
    frame.append(char(size));
    frame.append(body);
    return frame;
}

void ScriptHostFrames::feed(const QByteArray &bytes)
{
    feed(bytes.constData(), bytes.size());
}

void ScriptHostFrames::feed(const char *bytes, qsizetype size)
{
    if (!m_fault.isEmpty() || size <= 0)
        return;
    // Drop what was read before growing, so the buffer holds at most one frame and a read.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
    m_buffer.append(bytes, size);
}

std::optional<QJsonObject> ScriptHostFrames::next()
{
    if (!m_fault.isEmpty() || pending() < 4)
        return std::nullopt;
    const auto *head = reinterpret_cast<const uchar *>(m_buffer.constData() + m_start);
    const quint32 size
        = (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | head[3];
    if (size > quint32(MaxFrameBytes)) {
        m_fault
            = QStringLiteral("a frame of %1 bytes is larger than %2").arg(size).arg(MaxFrameBytes);
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    }
    if (pending() < 4 + qsizetype(size))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(m_buffer.constData() + m_start + 4, qsizetype(size)), &error);
    m_start += 4 + qsizetype(size);
    if (m_start == m_buffer.size()) {
        // Keeps its memory for the next frame: one message after another, each as long as the
        // last, needs no allocation.
        m_buffer.resize(0);
        m_start = 0;
    }
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_fault = QStringLiteral("a frame that is not a JSON object");
        m_buffer.clear();
        m_start = 0;
        return std::nullopt;
    }
    return document.object();
}
