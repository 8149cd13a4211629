#pragma once
// The HTML fragments of the chat transcript: one bubble per message, one box per tool call and the
// welcome paragraph. The panel appends them to its view; building them needs no widget. Every text
// from the user, the model or a tool is escaped here, so none of it is ever read as markup. Pure;
// any thread.

#include <QJsonObject>
#include <QString>
#include <QTime>

class ChatTranscript
{
public:
    // The longest tool result a box shows, in characters; a longer one is cut and ends in "...".
    static constexpr int ToolResultShown = 500;

    // The bubble of a message: role "user", "assistant" (its text is Markdown), "system", or any
    // other (shown as an error), stamped with the time.
    static QString messageHtml(const QString &role, const QString &text, const QTime &time);
    // The box of one tool call with its arguments and (cut) result.
    static QString toolCallHtml(
        const QString &name, const QJsonObject &arguments, const QJsonObject &result);
    // The welcome paragraph: the address of the MCP server when one is given (the server runs),
    // else a tip that it exists. Both texts are shown escaped.
    static QString welcomeHtml(const QString &applicationName, const QString &mcpAddress);

    // Escaped, with each line feed as "<br>".
    static QString escapedText(const QString &text);
};
