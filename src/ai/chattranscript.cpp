#include "ai/chattranscript.h"

#include "ai/markdowntohtml.h"
#include "platform/secretvalues.h"

#include <QJsonDocument>

namespace {

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QString ChatTranscript::escapedText(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

QString ChatTranscript::messageHtml(const QString &role, const QString &text, const QTime &time)
{
    QString colour = QStringLiteral("#F44336");
    QString label = QStringLiteral("Error");
    QString body;
    if (role == QLatin1String("user")) {
        colour = QStringLiteral("#2196F3");
        label = QStringLiteral("You");
    } else if (role == QLatin1String("assistant")) {
        colour = QStringLiteral("#4CAF50");
        label = QStringLiteral("AI");
        body = markdownToHtml(text);
    } else if (role == QLatin1String("system")) {
        colour = QStringLiteral("#9E9E9E");
        label = QStringLiteral("System");
    }
    if (role != QLatin1String("assistant"))
        body = escapedText(text);
    // One pass: a "%1" in the body is not a placeholder.
    return QStringLiteral(
        "<div style=\"margin: 4px 0;\"><span style=\"color:%1; font-weight:bold;\">[%2] %3:</span> "
        "<span style=\"white-space: pre-wrap;\">%4</span></div>")
        .arg(colour, time.toString(QStringLiteral("hh:mm:ss")), label, body);
}

QString ChatTranscript::toolCallHtml(
    const QString &name, const QJsonObject &arguments, const QJsonObject &result)
{
    // Masked before it is cut: a key the cut split would leave its first part.
    QString resultText = platform::SecretValues::mask(compactJson(result));
    if (resultText.size() > ToolResultShown) {
        // Never half a character: a surrogate pair is kept whole or left out whole.
        const qsizetype cut = resultText.at(ToolResultShown - 1).isHighSurrogate()
            ? ToolResultShown - 1
            : ToolResultShown;
        resultText = resultText.left(cut) + QLatin1String("...");
    }
    return QStringLiteral(
        "<div style=\"margin: 2px 0; padding: 4px; background: #f5f5f5; border-left: 3px solid "
        "#FF9800;\">"
        "<span style=\"color:#FF9800; font-weight:bold;\">Tool: %1</span><span "
        "style=\"color:#666;\">(%2)</span>"
        "<br><span style=\"color:#333; font-size: 9pt; white-space: pre-wrap;\">%3</span></div>")
        .arg(name.toHtmlEscaped(), compactJson(arguments).toHtmlEscaped(),
            resultText.toHtmlEscaped());
}

QString ChatTranscript::welcomeHtml(const QString &applicationName, const QString &mcpAddress)
{
    const QString name = applicationName.toHtmlEscaped();
    QString html
        = QStringLiteral(
              "<div style='color:#888; font-style:italic; font-size:10pt; margin-bottom:6px;'>")
        + QStringLiteral("Welcome to %1 AI chat. Ask about ECU data, jobs, fault codes, etc.")
              .arg(name);
    if (!mcpAddress.isEmpty()) {
        html += QStringLiteral(
            "<br><b>MCP server</b> is also available at <code style='color:#4CAF50;'>%1</code> "
            "\u2014 "
            "connect Claude Desktop, Cursor, or Claude Code to use your own AI subscription "
            "instead of "
            "an API key. See <i>docs/mcp-clients.md</i> beside the program for setup.")
                    .arg(mcpAddress.toHtmlEscaped());
    } else {
        html += QStringLiteral("<br>Tip: %1 can also expose an <b>MCP server</b> so external AI "
                               "clients (Claude Desktop, "
                               "Cursor) can drive it using your own AI subscription instead of an "
                               "API key. Enable it in "
                               "Tools \u2192 Settings \u2192 Service.")
                    .arg(name);
    }
    return html + QLatin1String("</div>");
}
