/*
 * Holds one reply in one of three shapes and turns it into an object or into bytes on demand. Both
 * conversions test the shapes in the same order: finished bytes, then a plain object, then the
 * pieces of a tool's answer. In the last shape m_object is not the whole reply but the tool's
 * structured answer, while toJson writes m_text in its place and leaves m_object unread.
 */
#include "remote/mcpreply.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <utility>

McpReply::McpReply(QJsonObject reply)
    : m_object(std::move(reply))
{
}

// Nothing here compares text with structured. If they differed, object() and toJson() would
// describe two different replies.
McpReply McpReply::toolText(
    const QJsonValue &id, QByteArray text, bool isError, QJsonObject structured)
{
    McpReply reply;
    reply.m_spliced = true;
    reply.m_id = id;
    reply.m_text = std::move(text);
    reply.m_isError = isError;
    reply.m_object = std::move(structured);
    return reply;
}

// An empty reply is written as the two bytes {}, so isEmpty() is false for the copy.
McpReply McpReply::written(const McpReply &reply)
{
    McpReply written;
    written.m_json = reply.toJson();
    return written;
}

QJsonObject McpReply::object() const
{
    if (!m_json.isEmpty())
        return QJsonDocument::fromJson(m_json).object();
    if (!m_spliced)
        return m_object;
    const QJsonObject content{{QStringLiteral("type"), QStringLiteral("text")},
        {QStringLiteral("text"), QString::fromUtf8(m_text)}};
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), m_id},
        {QStringLiteral("result"),
            QJsonObject{{QStringLiteral("content"), QJsonArray{content}},
                {QStringLiteral("isError"), m_isError},
                {QStringLiteral("structuredContent"), m_object}}}};
}

QByteArray McpReply::toJson() const
{
    if (!m_json.isEmpty())
        return m_json;
    if (!m_spliced)
        return QJsonDocument(m_object).toJson(QJsonDocument::Compact);
    // The id as QJsonDocument writes it (a number's form is its own), without the brackets.
    const QByteArray idArray = QJsonDocument(QJsonArray{m_id}).toJson(QJsonDocument::Compact);
    // An id of 7 is written as [7], three bytes, and sliced(1, 1) leaves 7; a string id keeps its
    // quotes. The view points into idArray, which must live until out is built.
    const QByteArrayView id = QByteArrayView(idArray).sliced(1, idArray.size() - 2);

    // The members in the order QJsonObject keeps them: by key.
    static constexpr QByteArrayView head = "{\"id\":";
    static constexpr QByteArrayView result
        = ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"";
    static constexpr QByteArrayView type = "\",\"type\":\"text\"}],\"isError\":";
    static constexpr QByteArrayView structured = ",\"structuredContent\":";
    static constexpr QByteArrayView tail = "}}";
    const QByteArrayView isError = m_isError ? QByteArrayView("true") : QByteArrayView("false");

    // For 800 bytes of text the two copies get 1700 bytes, so 100 bytes of escaping fit before the
    // array has to grow.
    QByteArray out;
    // Room for the text escaped (most of it is not) and written once more as it is.
    out.reserve(head.size() + id.size() + result.size() + m_text.size() * 2 + m_text.size() / 8
        + type.size() + isError.size() + structured.size() + tail.size() + 16);
    out.append(head).append(id).append(result);
    appendEscaped(out, m_text);
    out.append(type).append(isError).append(structured).append(m_text).append(tail);
    return out;
}

void McpReply::appendEscaped(QByteArray &out, const QByteArray &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char *run = text.constData(); // the start of the bytes that go out as they are
    const char *const end = run + text.size();
    for (const char *at = run; at != end; ++at) {
        // Unsigned, so that the bytes of a multi-byte UTF-8 character (0x80 and up) pass as they
        // are; as negative chars they would look like control characters.
        const auto byte = static_cast<unsigned char>(*at);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        // Flushes the plain bytes before the one to escape: for a"b this writes a, the switch
        // writes the escaped quote, and the next run starts at b.
        out.append(run, at - run);
        run = at + 1;
        switch (byte) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(run, end - run);
}
