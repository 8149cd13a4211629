#include "ai/chatstreamparser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

QJsonObject jsonObject(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QJsonObject();
    return document.object();
}

} // namespace

ChatStreamParser::ChatStreamParser(Format format)
    : m_format(format)
{
}

void ChatStreamParser::reset()
{
    *this = ChatStreamParser(m_format);
}

QString ChatStreamParser::feed(const QByteArray &bytes)
{
    m_fed += bytes.size();
    m_newText.clear();
    qsizetype from = 0;
    while (m_error.isEmpty() && from < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', from);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        if (m_line.size() + (stop - from) > MaxLineBytes) {
            fail(QStringLiteral("A line of the streamed reply is longer than %1 KiB.")
                     .arg(MaxLineBytes / 1024));
            break;
        }
        m_line.append(bytes.constData() + from, stop - from);
        if (end < 0)
            break;
        line(std::exchange(m_line, QByteArray()));
        from = end + 1;
    }
    return m_error.isEmpty() ? m_newText : QString();
}

std::optional<LLMClient::ChatParse> ChatStreamParser::finish(const QByteArray &body)
{
    if (body.size() > m_fed)
        feed(body.mid(m_fed));
    if (m_error.isEmpty() && !m_line.isEmpty())
        line(std::exchange(m_line, QByteArray()));
    if (m_error.isEmpty())
        dispatchEvent();
    if (m_pieces == 0 && m_error.isEmpty())
        return std::nullopt;

    LLMClient::ChatParse parsed;
    if (!m_error.isEmpty()) {
        parsed.error = m_error;
        return parsed;
    }
    parsed.reply.content = m_text;
    parsed.stopReason = m_stopReason;
    qsizetype position = 0;
    for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it, ++position) {
        const PartialCall &partial = it.value();
        const QJsonObject arguments = partial.argumentsText.isEmpty()
            ? partial.arguments
            : LLMClient::argumentsObject(QJsonValue(partial.argumentsText));
        parsed.reply.toolCalls.append(QJsonObject{
            {QLatin1String("id"),
                partial.id.isEmpty() ? QStringLiteral("call_%1").arg(position) : partial.id},
            {QLatin1String("name"), partial.name}, {QLatin1String("arguments"), arguments}});
    }
    return parsed;
}

std::optional<LLMClient::ChatParse> ChatStreamParser::parse(Format format, const QByteArray &body)
{
    ChatStreamParser parser(format);
    return parser.finish(body);
}

void ChatStreamParser::line(QByteArray text)
{
    if (text.endsWith('\r'))
        text.chop(1);
    if (m_format == Format::Lines) {
        if (!text.trimmed().isEmpty())
            readLinesObject(jsonObject(text));
        return;
    }
    // Server-sent events: "data:" lines add to the event, an empty line ends it; other fields
    // ("event:", "id:") and comments (":") say nothing the JSON does not.
    if (text.isEmpty()) {
        dispatchEvent();
        return;
    }
    if (!text.startsWith("data:"))
        return;
    QByteArray value = text.mid(5);
    if (value.startsWith(' '))
        value.remove(0, 1);
    if (m_hasEventData)
        m_eventData.append('\n');
    if (m_eventData.size() + value.size() > MaxLineBytes) {
        fail(QStringLiteral("An event of the streamed reply is longer than %1 KiB.")
                 .arg(MaxLineBytes / 1024));
        return;
    }
    m_eventData.append(value);
    m_hasEventData = true;
}

void ChatStreamParser::dispatchEvent()
{
    if (!m_hasEventData)
        return;
    const QByteArray data = std::exchange(m_eventData, QByteArray());
    m_hasEventData = false;
    if (m_format == Format::OpenAIEvents && data.trimmed() == "[DONE]") {
        ++m_pieces;
        return;
    }
    const QJsonObject object = jsonObject(data);
    if (object.isEmpty())
        return;
    if (m_format == Format::ClaudeEvents)
        readClaudeEvent(object);
    else
        readOpenAIEvent(object);
}

void ChatStreamParser::readLinesObject(const QJsonObject &object)
{
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isString()) {
        fail(error.toString());
        return;
    }
    if (!object.contains(QLatin1String("message")) && !object.contains(QLatin1String("done")))
        return;
    ++m_pieces;
    const QJsonObject message = object.value(QLatin1String("message")).toObject();
    appendText(message.value(QLatin1String("content")).toString());
    for (const QJsonValue &value : message.value(QLatin1String("tool_calls")).toArray()) {
        const QJsonObject whole = value.toObject();
        const QJsonObject function = whole.value(QLatin1String("function")).toObject();
        PartialCall *partial = call(m_calls.isEmpty() ? 0 : m_calls.lastKey() + 1);
        if (!partial)
            return;
        partial->id = whole.value(QLatin1String("id")).toString();
        partial->name = function.value(QLatin1String("name")).toString();
        const QJsonValue arguments = function.value(QLatin1String("arguments"));
        partial->arguments = LLMClient::argumentsObject(arguments);
    }
    if (object.value(QLatin1String("done")).toBool())
        m_stopReason = object.value(QLatin1String("done_reason")).toString();
}

void ChatStreamParser::readClaudeEvent(const QJsonObject &object)
{
    const QString type = object.value(QLatin1String("type")).toString();
    const qint64 index = object.value(QLatin1String("index")).toInteger(-1);
    if (type == QLatin1String("error")) {
        const QJsonObject error = object.value(QLatin1String("error")).toObject();
        fail(QStringLiteral("Claude %1: %2")
                 .arg(error.value(QLatin1String("type")).toString(),
                     error.value(QLatin1String("message")).toString()));
        return;
    }
    if (type == QLatin1String("content_block_start")) {
        ++m_pieces;
        const QJsonObject block = object.value(QLatin1String("content_block")).toObject();
        const QString blockType = block.value(QLatin1String("type")).toString();
        if (blockType == QLatin1String("text")) {
            // Text blocks read as one text, a line apart.
            if (m_textBlocks++ > 0)
                appendText(QStringLiteral("\n"));
            appendText(block.value(QLatin1String("text")).toString());
        } else if (blockType == QLatin1String("tool_use")) {
            PartialCall *partial = call(index);
            if (!partial)
                return;
            partial->id = block.value(QLatin1String("id")).toString();
            partial->name = block.value(QLatin1String("name")).toString();
            partial->arguments = LLMClient::argumentsObject(block.value(QLatin1String("input")));
        }
    } else if (type == QLatin1String("content_block_delta")) {
        ++m_pieces;
        const QJsonObject delta = object.value(QLatin1String("delta")).toObject();
        const QString deltaType = delta.value(QLatin1String("type")).toString();
        if (deltaType == QLatin1String("text_delta")) {
            appendText(delta.value(QLatin1String("text")).toString());
        } else if (deltaType == QLatin1String("input_json_delta")) {
            const auto it = m_calls.find(index);
            if (it != m_calls.end())
                it->argumentsText += delta.value(QLatin1String("partial_json")).toString();
        }
    } else if (type == QLatin1String("message_delta")) {
        ++m_pieces;
        const QJsonObject delta = object.value(QLatin1String("delta")).toObject();
        m_stopReason = delta.value(QLatin1String("stop_reason")).toString();
    } else if (type == QLatin1String("message_start") || type == QLatin1String("message_stop")
        || type == QLatin1String("content_block_stop") || type == QLatin1String("ping")) {
        ++m_pieces;
    }
}

void ChatStreamParser::readOpenAIEvent(const QJsonObject &object)
{
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isObject()) {
        const QJsonObject details = error.toObject();
        fail(QStringLiteral("%1: %2").arg(details.value(QLatin1String("type")).toString(),
            details.value(QLatin1String("message")).toString()));
        return;
    }
    const QJsonArray choices = object.value(QLatin1String("choices")).toArray();
    if (!object.contains(QLatin1String("choices")))
        return;
    ++m_pieces;
    if (choices.isEmpty())
        return; // a usage report
    const QJsonObject choice = choices.first().toObject();
    const QJsonObject delta = choice.value(QLatin1String("delta")).toObject();
    appendText(delta.value(QLatin1String("content")).toString());
    for (const QJsonValue &value : delta.value(QLatin1String("tool_calls")).toArray()) {
        const QJsonObject piece = value.toObject();
        PartialCall *partial = call(piece.value(QLatin1String("index")).toInteger(0));
        if (!partial)
            return;
        const QString id = piece.value(QLatin1String("id")).toString();
        if (!id.isEmpty())
            partial->id = id;
        const QJsonObject function = piece.value(QLatin1String("function")).toObject();
        partial->name += function.value(QLatin1String("name")).toString();
        partial->argumentsText += function.value(QLatin1String("arguments")).toString();
    }
    const QString finish = choice.value(QLatin1String("finish_reason")).toString();
    if (!finish.isEmpty())
        m_stopReason = finish;
}

ChatStreamParser::PartialCall *ChatStreamParser::call(qint64 index)
{
    const auto it = m_calls.find(index);
    if (it != m_calls.end())
        return &it.value();
    if (m_calls.size() >= MaxToolCalls) {
        fail(QStringLiteral("The streamed reply asks for more than %1 tool calls.")
                 .arg(MaxToolCalls));
        return nullptr;
    }
    return &m_calls[index];
}

void ChatStreamParser::appendText(const QString &text)
{
    m_text += text;
    m_newText += text;
}

void ChatStreamParser::fail(const QString &error)
{
    // The first error stands; an empty one from the service still ends the reply.
    if (m_error.isEmpty())
        m_error = error.isEmpty() ? QStringLiteral("The service ended the reply with an error.")
                                  : error;
}
