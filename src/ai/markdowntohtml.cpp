#include "ai/markdowntohtml.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

// Every piece of model text goes through toHtmlEscaped() before a rule adds markup, and the rules
// only wrap what they matched, so the markup in the result is ours alone. Texts are put together by
// concatenation, never by QString::arg, so that a "%1" written by the model stays as it is.
//
// Time: each line is looked at a fixed number of times. The text rules are lazy patterns whose
// opening and closing marks are the same kind of mark, so a match attempt runs past the next mark
// of its kind only when it is the last unpaired one on its line.

namespace {

// A short line between two table rows is taken into the table (a caption or a stray word that the
// model put between rows); a long one is prose and ends the table.
constexpr int LongestSwallowedLine = 80;

const QString CodeBlockOpen
    = QStringLiteral("<pre style=\"background:#1e1e1e; border:1px solid #3c3c3c; padding:6px; "
                     "border-radius:4px; overflow-x:auto; "
                     "font-family:monospace; font-size:10pt;\">");
const QString TableOpen
    = QStringLiteral("<table style=\"border-collapse:collapse; margin:6px 0; width:100%;\">");
const QString HeaderCellOpen = QStringLiteral("<th style=\"border:1px solid #3c3c3c; padding:4px "
                                              "8px; background:#2d2d30; text-align:center;\">");
const QString BodyCellOpen = QStringLiteral("<td style=\"border:1px solid #3c3c3c; padding:4px "
                                            "8px; background:#1e1e1e; text-align:left;\">");
const QString ItemOpen = QStringLiteral("<span style=\"margin-left:12px; display:block;\">");
const QString QuoteOpen
    = QStringLiteral("<span style=\"margin-left:12px; display:block; color:#9aa0a6;\">");
// The bar before a quoted line, once per level of quoting.
const QString QuoteBar = QStringLiteral("\u258e ");

const QRegularExpression &boldRule()
{
    static const QRegularExpression rule(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    return rule;
}

const QRegularExpression &italicRule()
{
    static const QRegularExpression rule(
        QStringLiteral("(?<!\\*)\\*(?!\\*)(.+?)(?<!\\*)\\*(?!\\*)"));
    return rule;
}

const QRegularExpression &codeRule()
{
    static const QRegularExpression rule(QStringLiteral("`([^`]+?)`"));
    return rule;
}

// [text](address) with a web or mail address, matched in the escaped text. The text holds no
// bracket, so every attempt ends at the next bracket and a line is looked at once; any other scheme
// (javascript:, file:) stays text.
const QRegularExpression &linkRule()
{
    static const QRegularExpression rule(
        QStringLiteral("\\[([^\\[\\]\\n]+)\\]\\(((?:https?://|mailto:)[^\\s()<>\"]+)\\)"));
    return rule;
}

const QRegularExpression &bulletItem()
{
    static const QRegularExpression rule(QStringLiteral("^\\s*[\\-\\*\u2022]\\s+(.+)$"));
    return rule;
}

const QRegularExpression &numberedItem()
{
    static const QRegularExpression rule(QStringLiteral("^\\s*(\\d+)\\.\\s+(.+)$"));
    return rule;
}

// Where a link stands while the other rules run: two noncharacters around its number, which no rule
// matches, so a "*" or "`" of an address never becomes markup inside the attribute, while emphasis
// around a whole link still pairs.
constexpr QChar LinkMarkOpen(0xFDD0);
constexpr QChar LinkMarkClose(0xFDD1);

// Takes the links out of html, leaving their marks; returns each link's markup. The address was
// escaped with the text: an ampersand is "&amp;" in the attribute as it must be, and a double quote
// cannot occur in it. textRules are applied to the link's text.
template <typename Rules> QStringList takeLinks(QString &html, Rules textRules)
{
    QStringList links;
    if (!html.contains(QLatin1String("](")))
        return links;
    QString rest;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = linkRule().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString text = m.captured(1);
        textRules(text);
        rest += QStringView(html).mid(last, m.capturedStart() - last);
        rest += LinkMarkOpen + QString::number(links.size()) + LinkMarkClose;
        links << QLatin1String("<a href=\"") + m.captured(2)
                + QLatin1String("\" style=\"color:#569CD6;\">") + text + QLatin1String("</a>");
        last = m.capturedEnd();
    }
    if (links.isEmpty())
        return links;
    rest += QStringView(html).mid(last);
    html = rest;
    return links;
}

void putLinksBack(QString &html, const QStringList &links)
{
    if (links.isEmpty())
        return;
    QString out;
    out.reserve(html.size());
    for (qsizetype i = 0; i < html.size(); ++i) {
        const qsizetype close = html.at(i) == LinkMarkOpen ? html.indexOf(LinkMarkClose, i) : -1;
        bool ok = false;
        const int index = close > i ? QStringView(html).mid(i + 1, close - i - 1).toInt(&ok) : -1;
        if (ok && index >= 0 && index < links.size()) {
            out += links.at(index);
            i = close;
        } else {
            out += html.at(i);
        }
    }
    html = out;
}

void applyBold(QString &html)
{
    if (html.contains(QLatin1String("**")))
        html.replace(boldRule(), QStringLiteral("<b>\\1</b>"));
}

void applyItalic(QString &html)
{
    if (html.contains(QLatin1Char('*')))
        html.replace(italicRule(), QStringLiteral("<i>\\1</i>"));
}

void applyCode(QString &html)
{
    if (html.count(QLatin1Char('`')) >= 2)
        html.replace(codeRule(),
            QStringLiteral("<code style=\"background:#2d2d30; padding:1px 4px; border-radius:3px; "
                           "font-family:monospace;\">\\1</code>"));
}

// Item texts and table cells: bold and code spans, no italics (a "*" there is more often a
// multiplication or a footnote mark than emphasis).
void applyBoldAndCode(QString &html)
{
    applyBold(html);
    applyCode(html);
}

void applyProseRules(QString &html)
{
    applyBold(html);
    applyItalic(html);
    applyCode(html);
}

// The text rules over html with its links: an address stays as written, a link's text gets the
// same rules as the rest. The marks are the model's too only if it wrote noncharacters, which
// become replacement characters first.
template <typename Rules> void applyTextRules(QString &html, Rules rules)
{
    html.replace(LinkMarkOpen, QChar::ReplacementCharacter)
        .replace(LinkMarkClose, QChar::ReplacementCharacter);
    const QStringList links = takeLinks(html, rules);
    rules(html);
    putLinksBack(html, links);
}

QString boldAndCode(const QString &text)
{
    QString html = text.toHtmlEscaped();
    applyTextRules(html, applyBoldAndCode);
    return html;
}

bool isTableLine(const QString &line)
{
    return line.trimmed().startsWith(QLatin1Char('|'));
}

bool isFence(const QString &line)
{
    return line.trimmed().startsWith(QLatin1String("```"));
}

// A separator row such as "|---|:---:|": only dashes, colons and blanks.
bool isSeparatorCell(const QString &cell)
{
    for (const QChar c : cell) {
        if (c != QLatin1Char('-') && c != QLatin1Char(':') && !c.isSpace())
            return false;
    }
    return true;
}

QString tableHtml(const QStringList &rows)
{
    QString html = TableOpen;
    bool header = true;
    for (QString row : rows) {
        if (!row.startsWith(QLatin1Char('|')))
            row.prepend(QLatin1Char('|'));
        if (!row.endsWith(QLatin1Char('|')))
            row.append(QLatin1Char('|'));
        const QStringList cells = row.mid(1, row.size() - 2).split(QLatin1Char('|'));
        bool separator = true;
        for (const QString &cell : cells)
            separator = separator && isSeparatorCell(cell);
        if (separator)
            continue;
        html += QLatin1String("<tr>");
        for (const QString &cell : cells) {
            html += header ? HeaderCellOpen : BodyCellOpen;
            html += boldAndCode(cell.trimmed());
            html += header ? QLatin1String("</th>") : QLatin1String("</td>");
        }
        html += QLatin1String("</tr>");
        header = false;
    }
    html += QLatin1String("</table>");
    return html;
}

QString lineHtml(const QString &line);

// "> text", "> > text" or ">> text": the text with one bar per level, set off from the prose.
QString quoteHtml(const QString &line)
{
    qsizetype at = 0;
    int depth = 0;
    while (true) {
        // The same blanks isQuoteLine's trimmed() passes over (a form feed or tab too): skipping
        // fewer would hand lineHtml the same line again, without end.
        while (at < line.size() && line.at(at).isSpace())
            ++at;
        if (at >= line.size() || line.at(at) != QLatin1Char('>'))
            break;
        ++depth;
        ++at;
    }
    QString bars;
    for (int i = 0; i < depth; ++i)
        bars += QuoteBar;
    return QuoteOpen + bars + lineHtml(line.mid(at)) + QLatin1String("</span>");
}

bool isQuoteLine(const QString &line)
{
    return line.trimmed().startsWith(QLatin1Char('>'));
}

QString lineHtml(const QString &line)
{
    if (isQuoteLine(line))
        return quoteHtml(line);
    const QRegularExpressionMatch bullet = bulletItem().match(line);
    if (bullet.hasMatch())
        return ItemOpen + QStringLiteral("\u2022 ") + boldAndCode(bullet.captured(1))
            + QLatin1String("</span>");
    const QRegularExpressionMatch numbered = numberedItem().match(line);
    if (numbered.hasMatch())
        return ItemOpen + numbered.captured(1) + QLatin1String(". ")
            + boldAndCode(numbered.captured(2)) + QLatin1String("</span>");

    QString html = line.toHtmlEscaped();
    if (html.startsWith(QLatin1String("### ")))
        html = QLatin1String("<span style=\"font-size:14pt; font-weight:bold;\">") + html.mid(4)
            + QLatin1String("</span>");
    else if (html.startsWith(QLatin1String("## ")))
        html = QLatin1String("<span style=\"font-size:15pt; font-weight:bold;\">") + html.mid(3)
            + QLatin1String("</span>");
    else if (html.startsWith(QLatin1String("# ")))
        html = QLatin1String("<span style=\"font-size:16pt; font-weight:bold;\">") + html.mid(2)
            + QLatin1String("</span>");
    applyTextRules(html, applyProseRules);
    return html;
}

// Joins the pieces with a line break, except on either side of a block (a table, a code block).
class PieceJoiner
{
public:
    explicit PieceJoiner(qsizetype expected) { m_html.reserve(expected); }

    void add(const QString &piece)
    {
        const bool blockStart = piece.startsWith(QLatin1String("<table"))
            || piece.startsWith(QLatin1String("<pre")) || piece.startsWith(QLatin1String("<div"));
        if (m_any && !blockStart && !m_previousEndsBlock)
            m_html += QLatin1String("<br>");
        m_html += piece;
        m_previousEndsBlock = piece.endsWith(QLatin1String("</table>"))
            || piece.endsWith(QLatin1String("</pre>")) || piece.endsWith(QLatin1String("</div>"));
        m_any = true;
    }

    QString html() const { return m_html; }

private:
    QString m_html;
    bool m_any = false;
    bool m_previousEndsBlock = false;
};

} // namespace

QString markdownToHtml(const QString &text)
{
    QString source = text;
    source.replace(QLatin1String("<br>"), QLatin1String("\n"));
    source.replace(QLatin1String("<br/>"), QLatin1String("\n"));
    source.replace(QLatin1String("<br />"), QLatin1String("\n"));
    const QStringList lines = source.split(QLatin1Char('\n'));
    const qsizetype count = lines.size();

    QList<bool> marked(count);
    for (qsizetype i = 0; i < count; ++i)
        marked[i] = isTableLine(lines.at(i));
    for (qsizetype i = 1; i + 1 < count; ++i) {
        if (!marked.at(i) && marked.at(i - 1) && marked.at(i + 1)
            && lines.at(i).trimmed().size() < LongestSwallowedLine)
            marked[i] = true;
    }

    PieceJoiner joiner(text.size() * 2);
    qsizetype i = 0;
    while (i < count) {
        const QString &line = lines.at(i);
        if (isFence(line)) {
            QStringList code;
            for (++i; i < count && !isFence(lines.at(i)); ++i)
                code.append(lines.at(i));
            ++i; // the closing fence, when there is one
            joiner.add(CodeBlockOpen + code.join(QLatin1Char('\n')).toHtmlEscaped()
                + QLatin1String("</pre>"));
        } else if (marked.at(i)) {
            QStringList rows;
            for (; i < count && marked.at(i); ++i) {
                const QString trimmed = lines.at(i).trimmed();
                if (trimmed.contains(QLatin1Char('|')))
                    rows.append(trimmed);
            }
            if (!rows.isEmpty())
                joiner.add(tableHtml(rows));
        } else {
            joiner.add(lineHtml(line));
            ++i;
        }
    }
    return joiner.html();
}
