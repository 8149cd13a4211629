#pragma once
// Reads a chat reply that a provider sends in pieces, as the pieces come: the text that became
// known with each piece, and at the end the whole reply in the common form (LLMAssistantReply,
// tool calls as {"id", "name", "arguments"}). Three shapes:
//  - Lines: one JSON object a line (a local Ollama server): "message" with "content" and whole
//    "tool_calls", "done", "error";
//  - ClaudeEvents: server-sent events whose JSON carries its "type": content_block_start (a text
//    or a tool_use block), content_block_delta (text_delta, input_json_delta: a piece of a tool's
//    arguments as JSON text), message_delta (stop_reason), error;
//  - OpenAIEvents: server-sent events of "choices"[0]."delta" ("content", "tool_calls" whose
//    pieces share an "index"), "finish_reason", an "error" object, and "[DONE]".
// Everything is bounded: a line or an event longer than MaxLineBytes, or more than MaxToolCalls
// tool calls, ends the reply as an error (the transport bounds the whole body). A plain value;
// any thread.

#include "ai/llmclient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

class ChatStreamParser
{
public:
    enum class Format {
        Lines,
        ClaudeEvents,
        OpenAIEvents,
    };

    // A service that does not stream sends its whole reply as one line.
    static constexpr qsizetype MaxLineBytes = LLMClient::MaxReplyBytes;
    static constexpr int MaxToolCalls = 64;

    explicit ChatStreamParser(Format format = Format::Lines);

    // Forgets everything read; the next byte is the first of a new reply.
    void reset();
    // Reads the next piece of the body; returns the reply's text that became known with it.
    QString feed(const QByteArray &bytes);
    // The bytes read so far.
    qsizetype fedBytes() const { return m_fed; }
    // The body has ended; body is the whole of it (the part not yet fed is read first). The reply
    // or its error; nothing when the body held no piece of a streamed reply at all (a service that
    // answered with one JSON document: its own reader reads it).
    std::optional<LLMClient::ChatParse> finish(const QByteArray &body);

    // A whole body read in one go (tests, fuzzing).
    static std::optional<LLMClient::ChatParse> parse(Format format, const QByteArray &body);

private:
    struct PartialCall
    {
        QString id;
        QString name;
        QString argumentsText; // the pieces so far
        QJsonObject arguments; // given whole (Lines, a tool_use block's "input")
    };

    void line(QByteArray text);
    void dispatchEvent();
    void readLinesObject(const QJsonObject &object);
    void readClaudeEvent(const QJsonObject &object);
    void readOpenAIEvent(const QJsonObject &object);
    // The call at index, made when it is new; null when there are too many calls already.
    PartialCall *call(qint64 index);
    void appendText(const QString &text);
    void fail(const QString &error);

    Format m_format;
    qsizetype m_fed = 0;
    QByteArray m_line;
    QByteArray m_eventData;
    bool m_hasEventData = false;
    int m_pieces = 0; // pieces of a streamed reply recognised
    QString m_text;
    QString m_newText;
    int m_textBlocks = 0;
    QMap<qint64, PartialCall> m_calls;
    QString m_stopReason;
    QString m_error;
};
