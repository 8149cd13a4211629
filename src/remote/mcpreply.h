#pragma once
// One JSON-RPC reply of the MCP server, either as an object, as its JSON already written, or, for
// a tool's answer that is handed over as text, as the pieces its compact JSON is put together
// from: the tool's answer is
// written as JSON once, and that text is spliced into the reply twice (escaped as the text
// content, as it is for the structured content) instead of the whole reply being serialized
// again. Both forms give the same bytes QJsonDocument writes for the reply's object.
//
//   const McpReply reply = McpReply::toolText(id, text, false, answer);
//   socket->write(reply.toJson()); // {"id":…,"jsonrpc":"2.0","result":{"content":[…],…}}

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

class McpReply
{
public:
    // No reply (the answer to a notification).
    McpReply() = default;
    McpReply(QJsonObject reply); // NOLINT(google-explicit-constructor): every reply is one

    // The reply to a tools/call whose tool answered structured, an object whose compact JSON is
    // text: {"content": [{"type": "text", "text": text}], "isError": isError,
    // "structuredContent": structured}.
    static McpReply toolText(
        const QJsonValue &id, QByteArray text, bool isError, QJsonObject structured);

    // reply with its compact JSON written now, on the calling thread: toJson hands these bytes
    // over as they are (a reply made on a worker thread crosses to the server's as bytes).
    static McpReply written(const McpReply &reply);

    bool isEmpty() const { return !m_spliced && m_json.isEmpty() && m_object.isEmpty(); }
    // The reply as an object (built from the pieces when it has none).
    QJsonObject object() const;
    // The reply as compact JSON, byte for byte what QJsonDocument writes for object().
    QByteArray toJson() const;

    // text written as the body of a JSON string the way QJsonDocument writes one, without its
    // quotes, appended to out. text must be UTF-8 (as QJsonDocument writes it).
    static void appendEscaped(QByteArray &out, const QByteArray &text);

private:
    QJsonObject m_object;
    QByteArray m_json; // written: the whole reply
    bool m_spliced = false;
    QJsonValue m_id;
    QByteArray m_text;
    bool m_isError = false;
};
