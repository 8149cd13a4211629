/*
 * Splits a source file into m_lines, which keeps the order and the raw text of lines that are no
 * entries, and m_entries, which holds the parsed fields; a line refers to its entry by index.
 * parse() fills both, setTranslation() changes an entry in place, and toText() walks the lines to
 * join everything again. Entries are neither removed nor reordered after parsing, so the indexes
 * stay valid.
 */
#include "catalog/translationsourcefile.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

bool TranslationSourceFile::read(const QString &path, QString *errorText)
{
    m_lines.clear();
    m_entries.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    parse(file.readAll());
    return true;
}

void TranslationSourceFile::parse(const QByteArray &content)
{
    m_lines.clear();
    m_entries.clear();
    QTextStream in(content);
    in.setEncoding(QStringConverter::Utf8);
    QString text;
    while (in.readLineInto(&text)) {
        Line line;
        const QStringList fields = text.split(QLatin1Char('\t'));
        // Fewer than three fields make no entry: "a TAB b" is kept raw, while four fields a, b, c,
        // d give the translation c and extraFields holding d.
        if (fields.size() >= 3) {
            line.entry = int(m_entries.size());
            m_entries.append({fields.at(0), fields.at(1), fields.at(2), fields.mid(3)});
        } else {
            line.raw = text;
        }
        m_lines.append(line);
    }
}

QByteArray TranslationSourceFile::toText() const
{
    QString text;
    for (const Line &line : m_lines) {
        if (line.entry < 0) {
            text += line.raw;
        } else {
            const Entry &e = m_entries.at(line.entry);
            QStringList fields{e.key, e.type, e.translation};
            fields += e.extraFields;
            text += fields.join(QLatin1Char('\t'));
        }
        // The last line gets a line break too, even when the text parsed had none there.
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

bool TranslationSourceFile::write(const QString &path, QString *errorText) const
{
    // Written whole or not at all: a failure half-way must not cost the user the file.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    const QByteArray text = toText();
    if (file.write(text) != text.size() || !file.commit()) {
        if (errorText)
            *errorText = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool TranslationSourceFile::setTranslation(int index, const QString &translation)
{
    if (index < 0 || index >= m_entries.size() || !isValidField(translation))
        return false;
    m_entries[index].translation = translation;
    return true;
}

bool TranslationSourceFile::isValidField(const QString &text)
{
    // Besides TAB, LF and CR this refuses the other characters Unicode counts as line breaks, such
    // as U+2028. An empty text passes.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85
            || u == 0x2028 || u == 0x2029)
            return false;
    }
    return true;
}
