// The transcript's fragments: the bubble of each role, the tool box with its cut result, and the
// welcome paragraph with and without a running MCP server.

#include "ai/chattranscript.h"
#include "ai/markdowntohtml.h"
#include "markupcheck.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Compares the HTML of the chat with hand-built strings, character for character. The helpers put
// together the expected markup, the slots ending in _data supply rows, and Qt Test runs the slot
// of the same name once for each row. The helpers insert their arguments as given, so a row has to
// pass text that is already escaped. The time below must stay in step with the [12:03:04] written
// into the bubble helper.
const QTime Noon(12, 3, 4);

QString bubble(const QString &colour, const QString &label, const QString &body)
{
    // Joined with + instead of QString::arg, so a body such as %1 %2 comes through untouched.
    return QStringLiteral("<div style=\"margin: 4px 0;\"><span style=\"color:") + colour
        + QStringLiteral("; font-weight:bold;\">[12:03:04] ") + label
        + QStringLiteral(":</span> <span style=\"white-space: pre-wrap;\">") + body
        + QStringLiteral("</span></div>");
}

QString toolBox(const QString &name, const QString &arguments, const QString &result)
{
    return QStringLiteral("<div style=\"margin: 2px 0; padding: 4px; background: #f5f5f5; "
                          "border-left: 3px solid #FF9800;\">"
                          "<span style=\"color:#FF9800; font-weight:bold;\">Tool: ")
        + name + QStringLiteral("</span><span style=\"color:#666;\">(") + arguments
        + QStringLiteral(
            ")</span><br><span style=\"color:#333; font-size: 9pt; white-space: pre-wrap;\">")
        + result + QStringLiteral("</span></div>");
}

// A result object whose compact JSON text is exactly length characters long.
QJsonObject resultOfLength(int length)
{
    // {"r":"..."} has 8 characters around the text.
    return QJsonObject{{QStringLiteral("r"), QString(length - 8, QLatin1Char('x'))}};
}

} // namespace

class TstChatTranscript : public QObject
{
    Q_OBJECT

private slots:
    void bubbles_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        // The breaks have to go in after the escaping: the other way round, the <br> made from the
        // newline would itself show up as &lt;br&gt;.
        QTest::newRow("user, escaped with breaks")
            << "user"
            << "a < b\n\"c\" & d" << bubble("#2196F3", "You", "a &lt; b<br>&quot;c&quot; &amp; d");
        // The expected body comes from markdownToHtml itself, so this row proves that a reply goes
        // through the converter but not that the converter's output is right.
        QTest::newRow("assistant, Markdown")
            << "assistant"
            << "**88** \u00b0C\n- ok"
            << bubble("#4CAF50", "AI", markdownToHtml("**88** \u00b0C\n- ok"));
        QTest::newRow("system") << "system"
                                << "Stopped." << bubble("#9E9E9E", "System", "Stopped.");
        QTest::newRow("error") << "error"
                               << "<b>refused</b>"
                               << bubble("#F44336", "Error", "&lt;b&gt;refused&lt;/b&gt;");
        // Roles are matched by exact case: User is not user, so the text lands in the red Error
        // bubble.
        QTest::newRow("a role in other case is an error") << "User"
                                                          << "x" << bubble("#F44336", "Error", "x");
        QTest::newRow("placeholders in the text stay")
            << "user"
            << "%1 %2 %3 %4" << bubble("#2196F3", "You", "%1 %2 %3 %4");
        // The expected body is the bare text, so the converter must add no paragraph tags around a
        // single plain line.
        QTest::newRow("placeholders in a reply stay") << "assistant"
                                                      << "%4%1" << bubble("#4CAF50", "AI", "%4%1");
    }

    void bubbles()
    {
        QFETCH(QString, role);
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(ChatTranscript::messageHtml(role, text, Noon), html);
    }

    void toolBoxes_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("argumentsShown");
        QTest::addColumn<QString>("resultShown");
        // Eight characters of JSON surround the text, so 500 means 492 x's and 501 means 493. The
        // pair sits on both sides of the limit.
        const QJsonObject result500 = resultOfLength(500);
        const QJsonObject result501 = resultOfLength(501);
        const QString text500
            = QString::fromUtf8(QJsonDocument(result500).toJson(QJsonDocument::Compact));
        const QString text501
            = QString::fromUtf8(QJsonDocument(result501).toJson(QJsonDocument::Compact));
        QTest::newRow("500 characters shown whole")
            << QJsonObject() << result500 << "{}" << text500.toHtmlEscaped();
        // The cut is made on the raw JSON and the escaping follows. Here left(500) drops just the
        // closing brace, and the four quotes then grow to &quot;, giving 520 characters before the
        // dots. Escaping first would spend the limit on entities and could cut one in half.
        QTest::newRow("501 characters cut to 500 and dots")
            << QJsonObject() << result501 << "{}" << text501.left(500).toHtmlEscaped() + "...";
        // Far beyond the 500 characters allowed for a result, to show that this limit does not
        // apply to the arguments.
        const QJsonObject longArguments{{QStringLiteral("ecu"), QString(2000, QLatin1Char('a'))}};
        QTest::newRow("arguments never cut")
            << longArguments << QJsonObject{{QStringLiteral("ok"), true}}
            << QString::fromUtf8(QJsonDocument(longArguments).toJson(QJsonDocument::Compact))
                   .toHtmlEscaped()
            << "{&quot;ok&quot;:true}";
        // The JSON is escaped in both places, while %1, %2 and %3 must not be taken as slots for
        // the other values.
        QTest::newRow("escaped, placeholders kept")
            << QJsonObject{{QStringLiteral("job"), QStringLiteral("<%1>")}}
            << QJsonObject{{QStringLiteral("r"), QStringLiteral("%2 & %3")}}
            << "{&quot;job&quot;:&quot;&lt;%1&gt;&quot;}"
            << "{&quot;r&quot;:&quot;%2 &amp; %3&quot;}";
    }

    void toolBoxes()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QJsonObject, result);
        QFETCH(QString, argumentsShown);
        QFETCH(QString, resultShown);
        QCOMPARE(ChatTranscript::toolCallHtml(QStringLiteral("execJob"), arguments, result),
            toolBox("execJob", argumentsShown, resultShown));
    }

    // A cut never splits a character written as two UTF-16 units.
    void cutKeepsCharactersWhole()
    {
        // {"r":" is 6 characters; the emoji then takes units 500 and 501 (1-based), so 500 units
        // would end in half of it.
        const QString text = QString(493, QLatin1Char('x')) + QStringLiteral("\U0001F697")
            + QString(10, QLatin1Char('y'));
        const QString html = ChatTranscript::toolCallHtml(
            QStringLiteral("t"), {}, QJsonObject{{QStringLiteral("r"), text}});
        // Six characters of JSON and 493 x's make 499 units. With the dots directly after the last
        // x, the whole emoji is gone and the cut has moved back from 500 to 499.
        QVERIFY(html.contains(QString(493, QLatin1Char('x')) + QStringLiteral("...")));
        QVERIFY(html.isValidUtf16());
    }

    void welcome_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // Leaves its div open; the ending added by each row closes it.
        const QString start
            = QStringLiteral("<div style='color:#888; font-style:italic; font-size:10pt; "
                             "margin-bottom:6px;'>Welcome to Morva &amp; Co 2.0 AI "
                             "chat. Ask about ECU data, jobs, fault codes, etc.");
        QTest::newRow("no server: the tip") << QString()
                                            << start
                + "<br>Tip: Morva &amp; Co 2.0 can also expose an <b>MCP server</b> so external AI "
                  "clients (Claude Desktop, "
                  "Cursor) can drive it using your own AI subscription instead of an API key. "
                  "Enable it in Tools \u2192 "
                  "Settings \u2192 Service.</div>";
        const QString available = QStringLiteral(
            "<br><b>MCP server</b> is also available at <code style='color:#4CAF50;'>%1</code> "
            "\u2014 connect Claude Desktop, "
            "Cursor, or Claude Code to use your own AI subscription instead of an API key. See "
            "<i>docs/mcp-clients.md</i> beside the program for setup.</div>");
        QTest::newRow("a running server")
            << "http://127.0.0.1:13721/mcp" << start + available.arg("http://127.0.0.1:13721/mcp");
        // One arg call does not look again at the text it has put in, so the %1 inside the address
        // stays in the expected string.
        QTest::newRow("an address to escape")
            << "http://0.0.0.0:8080/m<x>&%1"
            << start + available.arg("http://0.0.0.0:8080/m&lt;x&gt;&amp;%1");
    }

    void welcome()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(ChatTranscript::welcomeHtml(QStringLiteral("Morva & Co 2.0"), address), expected);
    }
};

QTEST_GUILESS_MAIN(TstChatTranscript)
#include "tst_chattranscript.moc"
