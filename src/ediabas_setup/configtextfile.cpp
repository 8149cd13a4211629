#include "ediabas_setup/configtextfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

namespace {

const char Utf8Bom[] = "\xEF\xBB\xBF";

// The text and encoding of a file's bytes, line ends as they stand.
ConfigTextFile::Content decode(QByteArray bytes)
{
    using Encoding = ConfigTextFile::Encoding;
    const bool withBom = bytes.startsWith(Utf8Bom);
    if (withBom)
        bytes.remove(0, 3);
    // Only the one mark removed above is dropped: by default the decoder would also swallow a
    // second one, which then would not be written back.
    QStringDecoder utf8(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    ConfigTextFile::Content content;
    content.text = utf8.decode(bytes);
    content.encoding = withBom ? Encoding::Utf8WithBom : Encoding::Utf8;
    if (utf8.hasError()) {
        content.text = QString::fromLatin1(bytes);
        content.encoding = withBom ? Encoding::Latin1WithBom : Encoding::Latin1;
    }
    return content;
}

} // namespace

ConfigTextFile::ReadResult ConfigTextFile::read(
    const QString &path, Content *content, QString *reason)
{
    if (!QFileInfo::exists(path))
        return ReadResult::NotFound;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = file.errorString();
        return ReadResult::CannotOpen;
    }
    *content = decode(file.readAll());
    file.close();
    content->text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return ReadResult::Ok;
}

bool ConfigTextFile::write(
    const QString &path, const QString &text, Encoding encoding, QString *reason)
{
    QByteArray bytes;
    if (encoding == Encoding::Utf8WithBom || encoding == Encoding::Latin1WithBom)
        bytes = Utf8Bom;
    if (encoding == Encoding::Latin1 || encoding == Encoding::Latin1WithBom) {
        const bool fits
            = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
        if (!fits) {
            if (reason)
                *reason = QStringLiteral(
                    "the text has characters that the file's 8-bit encoding cannot hold");
            return false;
        }
        bytes += text.toLatin1();
    } else {
        bytes += text.toUtf8();
    }
    // The encoding is not kept anywhere but in the bytes: the next read guesses it again. An edit
    // that takes away the last byte of an 8-bit file that is not UTF-8 would make every other
    // character beyond ASCII read as another one, and the edited value or a section named with
    // such characters would no longer be found; such a text is refused, the file left as it was.
    // (An 8-bit text left with ASCII only reads back as UTF-8 unchanged, and is written.)
    const ConfigTextFile::Content readBack = decode(bytes);
    if (readBack.text != text) {
        if (reason) {
            const bool eightBit
                = encoding == Encoding::Latin1 || encoding == Encoding::Latin1WithBom;
            const bool readAsUtf8
                = readBack.encoding == Encoding::Utf8 || readBack.encoding == Encoding::Utf8WithBom;
            *reason = eightBit && readAsUtf8
                ? QStringLiteral("once edited, the file's 8-bit text would read as UTF-8 and its "
                                 "characters beyond ASCII as other ones")
                : QStringLiteral("the text would not read back as written");
        }
        return false;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (reason)
            *reason = file.errorString();
        return false;
    }
    // QSaveFile::commit() does not see a failure of its own final flush, so the buffer is flushed
    // first: a file that could not be written whole must never replace the old one.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        const int systemError = errno;
        if (reason)
            *reason = systemError != 0 ? qt_error_string(systemError) : file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

QString ConfigTextFile::unescapeXml(const QString &text)
{
    if (text.isNull())
        return text;
    QString plain = QLatin1String("");
    plain.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const qsizetype end = c == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i + 1) : -1;
        if (end < 0) {
            plain += c;
            ++i;
            continue;
        }
        const QStringView name = QStringView(text).mid(i + 1, end - i - 1);
        QString replacement;
        if (name == QLatin1String("amp"))
            replacement = QStringLiteral("&");
        else if (name == QLatin1String("lt"))
            replacement = QStringLiteral("<");
        else if (name == QLatin1String("gt"))
            replacement = QStringLiteral(">");
        else if (name == QLatin1String("quot"))
            replacement = QStringLiteral("\"");
        else if (name == QLatin1String("apos"))
            replacement = QStringLiteral("'");
        else if (name.startsWith(QLatin1Char('#')) && name.size() > 1) {
            bool ok = false;
            const bool hex = name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X');
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                const char32_t point = code;
                replacement = QString::fromUcs4(&point, 1);
            }
        }
        if (replacement.isEmpty()) {
            plain += c; // not a reference an XML reader knows: keep the text as it stands
            ++i;
            continue;
        }
        plain += replacement;
        i = end + 1;
    }
    return plain;
}
