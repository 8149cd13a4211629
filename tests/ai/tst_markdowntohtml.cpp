// The model's Markdown as transcript HTML: every rule of the conversion on the smallest text that
// shows it, what the model might write to break out of the text (its own HTML, a script, an
// unclosed fence), and a long reply that must come through whole.

#include "ai/markdowntohtml.h"
#include "markupcheck.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Checks markdownToHtml in three ways: against exact HTML, against fragments that must show, and
// against markupcheck, which looks for markup other than the converter's own. The constants and
// small builders below spell out the expected tags once, and the conversion rows combine them into
// whole results. Each test slot takes its rows from the slot of the same name ending in _data,
// except the long reply, which builds its own text and counts blocks. The styles are compared
// character by character, so a changed style in the converter must be changed here too.
const QString Pre = QStringLiteral("<pre style=\"background:#1e1e1e; border:1px solid #3c3c3c; "
                                   "padding:6px; border-radius:4px; overflow-x:auto; "
                                   "font-family:monospace; font-size:10pt;\">");
const QString Table
    = QStringLiteral("<table style=\"border-collapse:collapse; margin:6px 0; width:100%;\">");
// Only the opening tag, as with Pre, Table, Item and Quote: each row writes the closing tag
// itself, so a missing or misplaced one shows as a difference.
const QString Code = QStringLiteral("<code style=\"background:#2d2d30; padding:1px 4px; "
                                    "border-radius:3px; font-family:monospace;\">");
const QString Item = QStringLiteral("<span style=\"margin-left:12px; display:block;\">");
const QString Quote
    = QStringLiteral("<span style=\"margin-left:12px; display:block; color:#9aa0a6;\">");
// Repeated once for each level inside a single Quote span, so "> > deeper" expects Bar twice but
// only one opening and one closing tag.
const QString Bar = QStringLiteral("\u258e ");

// Puts both arguments in as they are, so the caller passes the address already escaped (&amp; for
// &) and the text already formatted.
QString link(const QString &address, const QString &text)
{
    return QStringLiteral("<a href=\"") + address + QStringLiteral("\" style=\"color:#569CD6;\">")
        + text + QStringLiteral("</a>");
}

// The first row of a table is expected in these cells, whether or not a separator row follows it.
QString th(const QString &text)
{
    return QStringLiteral("<th style=\"border:1px solid #3c3c3c; padding:4px 8px; "
                          "background:#2d2d30; text-align:center;\">")
        + text + QStringLiteral("</th>");
}

// Left-aligned in every case: the separator "|---|:---:|" asks for a centred second column, yet
// the expected cell for 88 is still this one.
QString td(const QString &text)
{
    return QStringLiteral("<td style=\"border:1px solid #3c3c3c; padding:4px 8px; "
                          "background:#1e1e1e; text-align:left;\">")
        + text + QStringLiteral("</td>");
}

// Sizes run against the number of marks: 16 points for #, 15 for ## and 14 for ###. The size is
// filled in before the text is appended, so a %1 in the text would not be replaced.
QString heading(int points, const QString &text)
{
    return QStringLiteral("<span style=\"font-size:%1pt; font-weight:bold;\">").arg(points) + text
        + QStringLiteral("</span>");
}

// The cast makes the result an int like the block count it is compared with, since QCOMPARE wants
// both sides of one type.
int count(const QString &html, const QString &what)
{
    return int(html.count(what));
}

} // namespace

// Qt Test finds the private slots by name through the meta-object, so a test and its _data slot
// must be renamed together.
class TstMarkdownToHtml : public QObject
{
    Q_OBJECT

private slots:
    // A row is the Markdown, then the complete HTML expected for it. In the expressions + binds
    // tighter than <<, so a joined string is still one column.
    void conversion_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("html");

        // Lines and breaks.
        QTest::newRow("two lines, one break") << "one\ntwo"
                                              << "one<br>two";
        QTest::newRow("an empty line gives two breaks") << "one\n\ntwo"
                                                        << "one<br><br>two";
        // Only these lower-case spellings are let through as breaks; the next row shows that <BR>
        // is escaped like other text.
        QTest::newRow("the model's <br> forms are line breaks") << "a<br>b<br/>c<br />d"
                                                                << "a<br>b<br>c<br>d";
        QTest::newRow("a <BR> in capitals is text") << "a<BR>b"
                                                    << "a&lt;BR&gt;b";
        QTest::newRow("empty text") << ""
                                    << "";

        // Text rules, in one line.
        QTest::newRow("bold, italic and code on one line")
            << "**bold** and *italic* and `code`"
            << "<b>bold</b> and <i>italic</i> and " + Code + "code</code>";
        QTest::newRow("special characters escaped, also in code")
            << "a & b < c > d `<b>x</b>`"
            << "a &amp; b &lt; c &gt; d " + Code + "&lt;b&gt;x&lt;/b&gt;</code>";
        // Code spans do not shield their content from emphasis, unlike fenced blocks, where the
        // asterisks stay as written.
        QTest::newRow("asterisks in code spans are formatted first")
            << "`**x**`" << Code + "<b>x</b></code>";
        // The opening and closing marks lie on different lines, so both stay as text and only the
        // line break is converted.
        QTest::newRow("no rule reaches across lines") << "**a\nb**"
                                                      << "**a<br>b**";
        QTest::newRow("a lone asterisk stays") << "2 * 3 = 6"
                                               << "2 * 3 = 6";
        QTest::newRow("double quotes escaped") << "say \"hi\""
                                               << "say &quot;hi&quot;";

        // Links: web and mail addresses only, escaped as text is.
        QTest::newRow("a web link")
            << "see [the guide](https://example.org/a?b=1&c=2) now"
            << "see " + link("https://example.org/a?b=1&amp;c=2", "the guide") + " now";
        QTest::newRow("a mail link")
            << "[write](mailto:a@example.org)" << link("mailto:a@example.org", "write");
        // The link text goes through the emphasis rules, while the address does not.
        QTest::newRow("a bold link text") << "[**x**](http://h/)" << link("http://h/", "<b>x</b>");
        QTest::newRow("a link in an item")
            << "- [x](http://h/)" << Item + "\u2022 " + link("http://h/", "x") + "</span>";
        QTest::newRow("a script address stays text") << "[x](javascript:alert(1))"
                                                     << "[x](javascript:alert(1))";
        QTest::newRow("a file address stays text") << "[x](file:///etc/passwd)"
                                                   << "[x](file:///etc/passwd)";
        // The quotes must arrive as &quot; inside href. Left raw, the first would end the
        // attribute and onclick would become a second one.
        QTest::newRow("a quote in the address stays inside it")
            << "[x](http://h/\"onclick=\"y)" << link("http://h/&quot;onclick=&quot;y", "x");
        QTest::newRow("brackets without an address") << "[x] and (y)"
                                                     << "[x] and (y)";
        // Emphasis and code marks in addresses are part of them, never markup in the attribute.
        QTest::newRow("marks in two addresses")
            << "[a](http://h/x*y) and [b](http://h/x*z)"
            << link("http://h/x*y", "a") + " and " + link("http://h/x*z", "b");
        // One backtick stands in the text and the other in the address. They must not pair, so the
        // first stays a plain character.
        QTest::newRow("a code mark in an address") << "`[a](http://h/`x)"
                                                   << "`" + link("http://h/`x", "a");
        QTest::newRow("emphasis around a link") << "*see [a](http://h/) now*"
                                                << "<i>see " + link("http://h/", "a") + " now</i>";
        // U+FDD0 and U+FDD1 around a 0 imitate a mark for the first link. Both must become U+FFFD,
        // so that the real link appears once, in its own place, and not also where the imitation
        // stood.
        QTest::newRow("the link marks written by the model")
            << QString(QChar(0xFDD0)) + "0" + QChar(0xFDD1) + " [a](http://h/)"
            << "\uFFFD0\uFFFD " + link("http://h/", "a");

        // Block quotes: a bar per level, the quoted text formatted as prose.
        QTest::newRow("a quote") << "> quoted **text**"
                                 << Quote + Bar + "quoted <b>text</b></span>";
        QTest::newRow("a nested quote") << "> > deeper" << Quote + Bar + Bar + "deeper</span>";
        QTest::newRow("a quote after a form feed and a tab")
            << "\f\t>x" << Quote + Bar + "x</span>";
        // Every quoted line gets a span of its own, with a break between them; neighbouring lines
        // are not joined into one block.
        QTest::newRow("quoted lines and prose")
            << "> a\n> b\nc" << Quote + Bar + "a</span><br>" + Quote + Bar + "b</span><br>c";
        QTest::newRow("a greater-than inside a line") << "a > b"
                                                      << "a &gt; b";

        // Headings.
        QTest::newRow("### heading") << "### Sensors" << heading(14, "Sensors");
        QTest::newRow("## heading") << "## Sensors" << heading(15, "Sensors");
        QTest::newRow("# heading") << "# Sensors" << heading(16, "Sensors");
        QTest::newRow("### directly followed by a word") << "###Sensors"
                                                         << "###Sensors";
        QTest::newRow("#### and a blank") << "#### Sensors"
                                          << "#### Sensors";
        // A heading must begin in the first column, although bullets and fences are accepted after
        // leading blanks.
        QTest::newRow("a heading indented by a blank") << " ## Sensors"
                                                       << " ## Sensors";
        QTest::newRow("a heading with bold")
            << "## **Hot** engine" << heading(15, "<b>Hot</b> engine");

        // Items.
        QTest::newRow("bullet item")
            << "- oil *hot* **now**" << Item + "\u2022 oil *hot* <b>now</b></span>";
        QTest::newRow("bullet of an asterisk, indented")
            << "  * item" << Item + "\u2022 item</span>";
        QTest::newRow("bullet of a bullet sign") << "\u2022 item" << Item + "\u2022 item</span>";
        QTest::newRow("numbered item") << "12. check *the* `IDENT`"
                                       << Item + "12. check *the* " + Code + "IDENT</code></span>";
        QTest::newRow("a number with a bracket stays text") << "1) first"
                                                            << "1) first";
        QTest::newRow("a dash without a blank stays text") << "-5 degrees"
                                                           << "-5 degrees";
        QTest::newRow("items are escaped")
            << "- <i>x</i>" << Item + "\u2022 &lt;i&gt;x&lt;/i&gt;</span>";

        // Code blocks.
        QTest::newRow("code block, no breaks around it")
            << "before\n```cpp\nint a = 1 < 2;\n  *x*\n```\nafter"
            << "before" + Pre + "int a = 1 &lt; 2;\n  *x*</pre>after";
        QTest::newRow("a fence closed at once") << "```\n```" << Pre + "</pre>";
        // With no closing fence, the table row and the bold text below stay code, and </pre> is
        // still written so that the HTML is balanced.
        QTest::newRow("an unclosed fence takes the rest")
            << "text\n```\nline 1\n| a | b |\n**not bold**"
            << "text" + Pre + "line 1\n| a | b |\n**not bold**</pre>";
        QTest::newRow("an indented fence") << "  ```\nx\n  ```" << Pre + "x</pre>";

        // Tables.
        QTest::newRow("header, separator and two rows")
            << "| ECU | Value |\n|---|:---:|\n| MSD80 | **88** |\n| DSC | `12` |"
            << Table + "<tr>" + th("ECU") + th("Value") + "</tr><tr>" + td("MSD80")
                + td("<b>88</b>") + "</tr><tr>" + td("DSC") + td(Code + "12</code>")
                + "</tr></table>";
        QTest::newRow("rows separated by blank lines form one table") << "| a |\n\n| b |\n\n| c |"
                                                                      << Table + "<tr>" + th("a")
                + "</tr><tr>" + td("b") + "</tr><tr>" + td("c") + "</tr></table>";
        // The word "note" is missing from the expected HTML: a short line without a bar between
        // two rows is lost, not shown.
        QTest::newRow("a short line between rows is swallowed")
            << "| a |\nnote\n| b |"
            << Table + "<tr>" + th("a") + "</tr><tr>" + td("b") + "</tr></table>";
        // At 80 characters the line is kept as text and closes the table, so "| b |" starts a
        // second table and becomes a header there.
        QTest::newRow("a long line between rows ends the table")
            << "| a |\n" + QString(80, QLatin1Char('x')) + "\n| b |"
            << Table + "<tr>" + th("a") + "</tr></table>" + QString(80, QLatin1Char('x')) + Table
                + "<tr>" + th("b") + "</tr></table>";
        // The line "c | d" has no outer bars, yet inside a table its single bar is enough to make
        // two cells.
        QTest::newRow("a short line with a bar becomes a row")
            << "| a | b |\nc | d\n| e | f |"
            << Table + "<tr>" + th("a") + th("b") + "</tr><tr>" + td("c") + td("d") + "</tr><tr>"
                + td("e") + td("f") + "</tr></table>";
        QTest::newRow("no italics in cells, empty cells kept")
            << "| *a* | |" << Table + "<tr>" + th("*a*") + th("") + "</tr></table>";
        QTest::newRow("cells are escaped")
            << "| <script> |" << Table + "<tr>" + th("&lt;script&gt;") + "</tr></table>";
        QTest::newRow("no break between text and a table")
            << "Values:\n| a |\nDone."
            << "Values:" + Table + "<tr>" + th("a") + "</tr></table>Done.";
        // A separator gives no cells, so the table opens and closes without a row.
        QTest::newRow("only a separator row: an empty table") << "|---|" << Table + "</table>";
        QTest::newRow("a lone bar") << "|" << Table + "</table>";

        // Placeholders stay.
        QTest::newRow("a placeholder in the text") << "%1 of %2"
                                                   << "%1 of %2";
    }

    void conversion()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, html);
        QCOMPARE(markdownToHtml(markdown), html);
    }

    // Whatever the model writes, the only markup in the result is the conversion's own.
    void hostileInput_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("mustShow");
        QTest::newRow("a script") << "<script>alert(1)</script>"
                                  << "&lt;script&gt;alert(1)&lt;/script&gt;";
        QTest::newRow("an image with a handler") << "<img src=x onerror=alert(1)>"
                                                 << "&lt;img src=x onerror=alert(1)&gt;";
        QTest::newRow("a link") << "<a href=\"http://evil.example\">click</a>"
                                << "&lt;a href=&quot;http://evil.example&quot;&gt;";
        // Unescaped, such tags would close the converter's own elements early and let the text
        // that follows escape their styling.
        QTest::newRow("a closing tag of ours") << "</span></div><b>"
                                               << "&lt;/span&gt;&lt;/div&gt;&lt;b&gt;";
        // The ampersand itself is escaped, so an entity shows as it was typed and does not turn
        // into a character.
        QTest::newRow("an entity") << "&lt;b&gt;"
                                   << "&amp;lt;b&amp;gt;";
        QTest::newRow("markup in bold") << "**<u>x</u>**"
                                        << "<b>&lt;u&gt;x&lt;/u&gt;</b>";
        QTest::newRow("markup in a heading") << "# <h1>x</h1>"
                                             << "&lt;h1&gt;x&lt;/h1&gt;";
        QTest::newRow("markup in a table cell") << "| <iframe src=x> |"
                                                << "&lt;iframe src=x&gt;";
        // A raw </pre> would end the code block and make the script tag live, so escaping must
        // hold inside fences as well.
        QTest::newRow("markup in a code block") << "```\n</pre><script>\n```"
                                                << "&lt;/pre&gt;&lt;script&gt;";
        QTest::newRow("a quote to leave an attribute") << "`\" onmouseover=\"x`"
                                                       << "&quot; onmouseover=&quot;x";
    }

    // Two checks are needed: the first fails if the text was silently dropped, the second if
    // foreign markup came through. The reason and the HTML are both printed on failure.
    void hostileInput()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, mustShow);
        const QString html = markdownToHtml(markdown);
        QVERIFY2(html.contains(mustShow), qPrintable(html));
        QString why;
        QVERIFY2(
            markupcheck::onlyOwnMarkup(html, &why), qPrintable(why + QLatin1String(": ") + html));
    }

    // A long reply of every kind of line comes through whole: each block once, nothing lost.
    void longReply()
    {
        // Ends in a line break so that the ## of the next copy starts a line; without it only the
        // first heading would be recognised.
        const QString block
            = QStringLiteral("## Live values of MSD80\n"
                             "The engine is **warm** and the *idle* is steady; job "
                             "`STATUS_MOTORTEMPERATUR` says so.\n"
                             "- coolant: 88 \u00b0C\n"
                             "1. read the fault memory\n"
                             "| Result | Value |\n|---|---|\n| STAT_MOTORTEMPERATUR_WERT | 88 |\n"
                             "```\napiJob(\"MSD80\", \"IDENT\", \"\", \"\");\n```\n"
                             "<script>x</script> & done\n");
        QString markdown;
        // Adds whole blocks until the text has at least 204800 characters, so the division below
        // leaves no remainder and gives the exact number of copies.
        while (markdown.size() < 200 * 1024)
            markdown += block;
        const int blocks = int(markdown.size() / block.size());
        const QString html = markdownToHtml(markdown);
        QCOMPARE(count(html, QStringLiteral("<table")), blocks);
        // An unclosed or wrongly paired fence would swallow the blocks after it and lower this
        // count and the others.
        QCOMPARE(count(html, QStringLiteral("<pre")), blocks);
        // Finds the ## heading by its size; the code block's style says 10pt, so it is not counted
        // here.
        QCOMPARE(count(html, QStringLiteral("font-size:15pt")), blocks);
        QCOMPARE(count(html, QStringLiteral("<b>warm</b>")), blocks);
        QCOMPARE(count(html, QStringLiteral("&lt;script&gt;x&lt;/script&gt; &amp; done")), blocks);
        QString why;
        QVERIFY2(markupcheck::onlyOwnMarkup(html, &why), qPrintable(why));
    }

    // Lines of marks that never pair (a reply of asterisks, backticks, bars) still convert.
    void unpairedMarks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("asterisks") << QString(100000, QLatin1Char('*'));
        QTest::newRow("bold openers") << QStringLiteral("**a ").repeated(25000);
        // An odd number of backticks leaves one without a partner even if all the others pair.
        QTest::newRow("backticks") << QStringLiteral("`a").repeated(25001);
        QTest::newRow("bars, one a line") << QStringLiteral("|\n").repeated(50000);
        // Of 25001 fences, 25000 can form 12500 empty blocks, and the last one opens a block that
        // only the end of the text closes.
        QTest::newRow("fences") << QStringLiteral("```\n").repeated(25001);
    }

    // No exact HTML is fixed for these inputs: the result must only be non-empty and hold no
    // foreign markup. Their length also exposes a conversion that becomes extremely slow or runs
    // out of stack.
    void unpairedMarks()
    {
        QFETCH(QString, markdown);
        const QString html = markdownToHtml(markdown);
        QVERIFY(!html.isEmpty());
        QString why;
        QVERIFY2(markupcheck::onlyOwnMarkup(html, &why), qPrintable(why));
    }
};

// Runs without creating an application object, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TstMarkdownToHtml)
#include "tst_markdowntohtml.moc"
