#pragma once
// Checks that the only markup in transcript HTML is the markup the conversion writes itself: every
// "<" opens one of its own tags, written exactly as it writes them, and every "&", ">" and double
// quote of the text is escaped. Header only, Qt Core; used by the tests and the fuzz target.

#include <QString>
#include <QStringList>

namespace markupcheck {

inline const QStringList &markdownTags()
{
    static const QStringList tags{QStringLiteral("<b>"), QStringLiteral("</b>"),
        QStringLiteral("<i>"), QStringLiteral("</i>"), QStringLiteral("<br>"),
        QStringLiteral("<tr>"), QStringLiteral("</tr>"), QStringLiteral("</th>"),
        QStringLiteral("</td>"), QStringLiteral("</code>"), QStringLiteral("</pre>"),
        QStringLiteral("</table>"), QStringLiteral("</span>"),
        QStringLiteral("<code style=\"background:#2d2d30; padding:1px 4px; border-radius:3px; "
                       "font-family:monospace;\">"),
        QStringLiteral("<pre style=\"background:#1e1e1e; border:1px solid #3c3c3c; padding:6px; "
                       "border-radius:4px; "
                       "overflow-x:auto; font-family:monospace; font-size:10pt;\">"),
        QStringLiteral("<table style=\"border-collapse:collapse; margin:6px 0; width:100%;\">"),
        QStringLiteral("<th style=\"border:1px solid #3c3c3c; padding:4px 8px; background:#2d2d30; "
                       "text-align:center;\">"),
        QStringLiteral("<td style=\"border:1px solid #3c3c3c; padding:4px 8px; background:#1e1e1e; "
                       "text-align:left;\">"),
        QStringLiteral("<span style=\"margin-left:12px; display:block;\">"),
        QStringLiteral("<span style=\"margin-left:12px; display:block; color:#9aa0a6;\">"),
        QStringLiteral("</a>"),
        QStringLiteral("<span style=\"font-size:14pt; font-weight:bold;\">"),
        QStringLiteral("<span style=\"font-size:15pt; font-weight:bold;\">"),
        QStringLiteral("<span style=\"font-size:16pt; font-weight:bold;\">")};
    return tags;
}

// The length of the conversion's own link opening at html[at], <a href="ADDRESS" style="...">, with
// an http, https or mailto address that holds no quote, angle bracket or space; 0 for anything else.
inline qsizetype linkOpening(const QString &html, qsizetype at)
{
    static const QString open = QStringLiteral("<a href=\"");
    static const QString close = QStringLiteral("\" style=\"color:#569CD6;\">");
    const QStringView rest = QStringView(html).mid(at);
    if (!rest.startsWith(open))
        return 0;
    const QStringView address = rest.mid(open.size());
    if (!address.startsWith(u"http://") && !address.startsWith(u"https://")
        && !address.startsWith(u"mailto:"))
        return 0;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address.at(i);
        if (c == QLatin1Char('"'))
            return address.mid(i).startsWith(close) ? open.size() + i + close.size() : 0;
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c.isSpace())
            return 0;
    }
    return 0;
}

// True when html holds no markup but the given tags (default: those of markdownToHtml); else false
// with why saying where.
inline bool onlyOwnMarkup(
    const QString &html, QString *why, const QStringList &tags = markdownTags())
{
    static const QStringList entities{QStringLiteral("&amp;"), QStringLiteral("&lt;"),
        QStringLiteral("&gt;"), QStringLiteral("&quot;")};
    const auto startsWithOneOf = [&html](qsizetype at, const QStringList &candidates) -> qsizetype {
        const QStringView rest = QStringView(html).mid(at);
        for (const QString &candidate : candidates) {
            if (rest.startsWith(candidate))
                return candidate.size();
        }
        return 0;
    };
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html.at(i);
        qsizetype length = 1;
        if (c == QLatin1Char('<')) {
            length = startsWithOneOf(i, tags);
            if (length == 0 && tags == markdownTags())
                length = linkOpening(html, i);
        } else if (c == QLatin1Char('&'))
            length = startsWithOneOf(i, entities);
        else if (c == QLatin1Char('>') || c == QLatin1Char('"'))
            length = 0;
        if (length == 0) {
            *why = QStringLiteral("foreign markup at %1: %2").arg(i).arg(html.mid(i, 40));
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace markupcheck
