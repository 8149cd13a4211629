/*
 * Copies a tab-separated text line by line into .po entries, behind a header that is written
 * before the input is opened. convert drives the work: it splits and filters the lines, poHeader
 * and poEntry build the text, and both pass what they are given through escapePoString. No state
 * is kept between lines, so a repeated key gives a repeated entry.
 */
#include "catalog/bivtopoconverter.h"

#include "core/translationmgr.h"

#include <QFile>
#include <QTextStream>

BivToPoConverter::BivToPoConverter(QObject *parent)
    : QObject(parent)
    , m_translationMgr(TranslationMgr::instance(parent))
{
}

void BivToPoConverter::convert(const QString &inputPath, const QString &outputPath)
{
    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream out(&output);
    out.setEncoding(QStringConverter::Utf8);
    // A byte order mark would stand in front of the header's first msgid.
    out.setGenerateByteOrderMark(false);
    out << poHeader(QString());

    QFile input(inputPath);
    if (input.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&input);
        in.setEncoding(QStringConverter::Utf8);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            if (line.isEmpty())
                continue;
            const QStringList fields = line.split(QLatin1Char('\t'));
            // Lines with fewer than three columns are skipped; columns after the third are
            // ignored.
            if (fields.size() < 3)
                continue;
            // Double quotes become apostrophes in the translation only; in the key and the context
            // they are escaped. The columns K, C and say "x" give msgctxt "C|", msgid "K" and
            // msgstr "say 'x'".
            QString translation = fields.at(2);
            translation.replace(QLatin1Char('"'), QLatin1Char('\''));
            out << poEntry(QString(), fields.at(1), fields.at(0), translation);
        }
    }
    out.flush();
}

QString BivToPoConverter::poHeader(const QString &projectId) const
{
    // The entry with the empty msgid is the .po header. Each doubled backslash puts a literal \n
    // inside the quoted string, while the single one ends the line in the file. X-Qt-Contexts
    // makes Qt's tools read msgctxt as context, bar, disambiguation, which is why poEntry ends the
    // context with a bar.
    return QStringLiteral("msgid \"\"\n"
                          "msgstr \"\"\n"
                          "\"MIME-Version: 1.0\\n\"\n"
                          "\"Project-Id-Version: %1\\n\"\n"
                          "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                          "\"Content-Transfer-Encoding: 8bit\\n\"\n"
                          "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
                          "\"Language: de_DE\\n\"\n"
                          "\"X-Qt-Contexts: true\\n\"\n"
                          "\n")
        .arg(escapePoString(projectId));
}

QString BivToPoConverter::poEntry(const QString &comment, const QString &context,
    const QString &key, const QString &translation) const
{
    // A translator comment runs to the end of its line; a line break would start a stray line.
    QString commentLine = comment;
    commentLine.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The parts are joined with +, so a %1 inside a text stays as it is.
    return QStringLiteral("# ") + commentLine + QLatin1Char('\n') + QStringLiteral("msgctxt \"")
        + escapePoString(context) + QStringLiteral("|\"\n") + QStringLiteral("msgid \"")
        + escapePoString(key) + QStringLiteral("\"\n") + QStringLiteral("msgstr \"")
        + escapePoString(translation) + QStringLiteral("\"\n") + QLatin1Char('\n');
}

// Looks at each source character once, so a backslash that was just added is not escaped again:
// a"b becomes a\"b.
QString BivToPoConverter::escapePoString(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        case '"':
            escaped += QLatin1String("\\\"");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += c;
            break;
        }
    }
    return escaped;
}
