#include "logging/csvlogformat.h"

#include "logging/csvcodec.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamWriter>

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Copies an ASCII text into buf; false when it is too long or holds anything else, in which case
// it cannot be a number.
bool toAscii(const char16_t *text, qsizetype n, char *buf, int capacity, int *length)
{
    if (n >= capacity)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c >= 0x80)
            return false;
        buf[i] = char(c);
    }
    *length = int(n);
    return true;
}

// A plain decimal "[-]digits.digits" of at most 15 significant digits reads back to the same double
// from exactly those digits, so its shortest form is the text itself without redundant zeros; no
// conversion to double and back is needed. Written only when that fixed form is not longer than
// the exponent form (the choice the general conversion makes). Returns 0 when the text does not
// qualify and the general path must decide.
int formatPlainDecimal(const char *begin, const char *end, char *out, int outCapacity)
{
    const char *p = begin;
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    const char *intBegin = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    const char *intEnd = p;
    if (p == end || *p != '.')
        return 0;
    ++p;
    const char *fracBegin = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    const char *fracEnd = p;
    if (p != end || (intBegin == intEnd && fracBegin == fracEnd))
        return 0;
    while (intBegin < intEnd && *intBegin == '0')
        ++intBegin;
    while (fracEnd > fracBegin && fracEnd[-1] == '0')
        --fracEnd;
    const int intLen = int(intEnd - intBegin);
    const int fracLen = int(fracEnd - fracBegin);
    int significant;
    int exponent;
    if (intLen > 0) {
        int trailingZeros = 0;
        if (fracLen == 0) {
            for (const char *q = intEnd; q > intBegin && q[-1] == '0'; --q)
                ++trailingZeros;
        }
        significant = intLen + fracLen - trailingZeros;
        exponent = intLen - 1;
    } else {
        int leadingZeros = 0;
        while (leadingZeros < fracLen && fracBegin[leadingZeros] == '0')
            ++leadingZeros;
        significant = fracLen - leadingZeros;
        exponent = -(leadingZeros + 1);
    }
    if (significant > 15)
        return 0;
    const int fixedLen
        = int(negative) + (intLen > 0 ? intLen : 1) + (fracLen > 0 ? 1 + fracLen : 0);
    if (significant > 0) {
        const int absExp = exponent < 0 ? -exponent : exponent;
        const int expDigits = absExp >= 100 ? 3 : 2;
        const int sciLen = int(negative) + significant + (significant > 1 ? 1 : 0) + 2 + expDigits;
        if (fixedLen > sciLen)
            return 0;
    }
    if (fixedLen > outCapacity)
        return 0;
    char *o = out;
    if (negative)
        *o++ = '-';
    if (intLen > 0) {
        std::memcpy(o, intBegin, size_t(intLen));
        o += intLen;
    } else {
        *o++ = '0';
    }
    if (fracLen > 0) {
        *o++ = '.';
        std::memcpy(o, fracBegin, size_t(fracLen));
        o += fracLen;
    }
    return int(o - out);
}

// The number a C-locale text spells, with its canonical form written to out. Integers that fit 64
// bits keep every digit; other numbers take the shortest digits that read back to the same double.
// Returns the length written, 0 when the text is not a number.
int parseAndFormat(
    const char16_t *text, qsizetype textLength, char *out, int outCapacity, double *value)
{
    char buf[80];
    int length = 0;
    if (!toAscii(text, textLength, buf, int(sizeof buf), &length))
        return 0;
    const char *begin = buf;
    const char *end = buf + length;
    while (begin < end && isSpace(*begin))
        ++begin;
    while (end > begin && isSpace(end[-1]))
        --end;
    if (begin < end && *begin == '+') {
        ++begin;
        if (begin < end && (*begin == '-' || *begin == '+'))
            return 0;
    }
    if (begin == end)
        return 0;

    bool integral = true;
    for (const char *p = (*begin == '-' ? begin + 1 : begin); p < end; ++p) {
        if (*p < '0' || *p > '9') {
            integral = false;
            break;
        }
    }
    if (integral && end - begin > (*begin == '-' ? 1 : 0)) {
        if (*begin == '-') {
            long long v = 0;
            const auto r = std::from_chars(begin, end, v);
            if (r.ec == std::errc() && r.ptr == end) {
                if (value)
                    *value = double(v);
                return int(std::to_chars(out, out + outCapacity, v).ptr - out);
            }
        } else {
            unsigned long long v = 0;
            const auto r = std::from_chars(begin, end, v);
            if (r.ec == std::errc() && r.ptr == end) {
                if (value)
                    *value = double(v);
                return int(std::to_chars(out, out + outCapacity, v).ptr - out);
            }
        }
    }

    if (!value) {
        const int n = formatPlainDecimal(begin, end, out, outCapacity);
        if (n > 0)
            return n;
    }

    double v = 0;
    const auto r = std::from_chars(begin, end, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        return 0;
    if (value)
        *value = v;
    const auto w = std::to_chars(out, out + outCapacity, v);
    if (w.ec != std::errc())
        return 0;
    return int(w.ptr - out);
}

void appendTwo(QString &out, int v)
{
    out += QLatin1Char(char('0' + v / 10));
    out += QLatin1Char(char('0' + v % 10));
}

} // namespace

QString CsvLogFormat::timePattern(QChar decimalChar)
{
    return decimalChar == QLatin1Char(',') ? QStringLiteral("HH:mm:ss,zzz")
                                           : QStringLiteral("HH:mm:ss.zzz");
}

QString CsvLogFormat::logFileName(
    const QString &prefix, const QDateTime &start, const QString &suffix)
{
    static const QRegularExpression unsafe(QStringLiteral("[/\\,:.]"));
    QString stamp = start.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('-')
        + start.toString(QStringLiteral("HHmmss"));
    stamp.replace(unsafe, QStringLiteral("_"));
    return prefix + stamp + suffix + QStringLiteral(".csv");
}

QString CsvLogFormat::joinPath(const QString &folder, const QString &name)
{
    return folder + QDir::separator() + name;
}

QString CsvLogFormat::timeColumn(
    int timeformat, qint64 jobTimeMs, qint64 startMs, const QString &pattern)
{
    switch (timeformat) {
    case 0:
        return QString::number(jobTimeMs - startMs);
    case 1: {
        // Seconds, as the choice is named, with the milliseconds as three decimals in the log's
        // decimal character; a span of a day and more counts on, as seconds do.
        const qint64 ms = jobTimeMs - startMs;
        const qint64 magnitude = ms < 0 ? -ms : ms;
        QString out;
        out.reserve(16);
        if (ms < 0)
            out += QLatin1Char('-');
        out += QString::number(magnitude / 1000);
        out += pattern.size() > 8 ? pattern.at(8) : QLatin1Char('.');
        const int millis = int(magnitude % 1000);
        out += QLatin1Char(char('0' + millis / 100));
        appendTwo(out, millis % 100);
        return out;
    }
    case 2:
        return QDateTime::fromMSecsSinceEpoch(jobTimeMs).toString(pattern);
    case 3:
        // The job's own time on the system clock: a row written late or held for the row grid
        // keeps the time its values were read.
        return QString::number(jobTimeMs);
    default:
        return QString();
    }
}

QByteArray CsvLogFormat::numberCell(const QString &text, char decimalChar)
{
    QByteArray out;
    appendNumberCell(out, text, decimalChar);
    return out;
}

namespace {

const char16_t *unitsOf(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.constData());
}

// Most values arrive nearly in their canonical form ("1234", "-12.5", "0.250", "12.000"): an
// integer without leading zeros, or a plain decimal whose fixed form is the shorter one. Such a
// text, less the trailing zeros of its fraction (and its point when nothing is left after it), is
// its own cell; checking that takes one pass that also copies it, and no conversion. Writes at
// most 24 bytes to o; returns their count, 0 when the general path must decide.
int canonicalAsIs(const char16_t *p, qsizetype n, char decimalChar, char *o)
{
    if (n == 0 || n > 24)
        return 0;
    // Pointers and values in locals: the stores to o may alias anything, and would otherwise make
    // the compiler read the text and its bounds again after every byte.
    const char16_t *const end = p + n;
    const char16_t *q = p;
    char *w = o;
    const bool negative = *q == u'-';
    if (negative) {
        *w++ = '-';
        ++q;
    }
    const char16_t *const intBegin = q;
    const char16_t first = q < end ? *q : u'\0';
    char16_t last = 0;
    for (; q < end; ++q) {
        const char16_t c = *q;
        if (char16_t(c - u'0') >= 10)
            break;
        *w++ = char(c);
        last = c;
    }
    const qsizetype intLen = q - intBegin;
    if (intLen == 0 || (intLen > 1 && first == u'0'))
        return 0;
    if (q == end) {
        if (intLen > 18 || (negative && first == u'0'))
            return 0; // "-0" reads as 0; longer integers may leave 64 bits
        return int(n);
    }
    if (*q != u'.')
        return 0;
    ++q;
    char *const point = w;
    *w++ = decimalChar;
    char *significantEnd = w; // after the last digit that is not 0: redundant zeros drop out
    qsizetype leadingZeros = 0; // of the fraction, while no other digit came
    for (; q < end; ++q) {
        const char16_t c = *q;
        if (char16_t(c - u'0') >= 10)
            return 0;
        *w++ = char(c);
        if (c != u'0')
            significantEnd = w;
        else if (significantEnd == point + 1)
            ++leadingZeros;
    }
    const qsizetype fracLen = significantEnd - (point + 1);
    if (fracLen == 0) {
        // A whole number: its digits alone, while they are exact in a double and end in no zero
        // (the exponent form is shorter for "1000000"); "0.0" and "-0.0" take the general path.
        if (first == u'0' || last == u'0' || intLen > 15)
            return 0;
        return int(point - o);
    }
    if (first == u'0') {
        // "0.xxx": significant digits after the leading zeros; the fixed form stays the
        // shorter one for at most two leading zeros.
        if (leadingZeros > 2 || fracLen - leadingZeros > 15)
            return 0;
    } else if (intLen + fracLen > 15) {
        return 0;
    }
    return int(significantEnd - o);
}

// The cell of a text that is not in its canonical form already: parsed and formatted anew. Kept
// out of line, so that the canonical path saves no registers for it.
Q_NEVER_INLINE int generalNumberCell(
    const char16_t *text, qsizetype length, char decimalChar, char *out)
{
    const int n = parseAndFormat(text, length, out, CsvLogFormat::NumberCellCapacity, nullptr);
    if (decimalChar != '.') {
        for (int i = 0; i < n; ++i) {
            if (out[i] == '.')
                out[i] = decimalChar;
        }
    }
    return n;
}

} // namespace

int CsvLogFormat::numberCellInto(
    const char16_t *text, qsizetype length, char decimalChar, char *out)
{
    // A tail call to the general path keeps this one free of saved registers.
    const int canonical = canonicalAsIs(text, length, decimalChar, out);
    return canonical > 0 ? canonical : generalNumberCell(text, length, decimalChar, out);
}

void CsvLogFormat::appendNumberCell(QByteArray &out, const QString &text, char decimalChar)
{
    char digits[NumberCellCapacity];
    const int n = numberCellInto(unitsOf(text), text.size(), decimalChar, digits);
    if (n > 0)
        out.append(digits, n);
    else
        appendLatin1(out, text);
}

void CsvLogFormat::setNumberCell(QByteArray &cell, const QString &text, char decimalChar)
{
    char digits[NumberCellCapacity];
    const int n = numberCellInto(unitsOf(text), text.size(), decimalChar, digits);
    if (n > 0) {
        if (cell.size() != n)
            cell.resize(n);
        std::memcpy(cell.data(), digits, size_t(n));
    } else {
        cell.resize(0);
        appendLatin1(cell, text);
    }
}

bool CsvLogFormat::readNumber(const QString &text, double *value)
{
    char out[64];
    double v = 0;
    const bool ok = parseAndFormat(unitsOf(text), text.size(), out, int(sizeof out), &v) > 0;
    *value = ok ? v : 0.0;
    return ok;
}

QString CsvLogFormat::columnTitle(const CJobResultPair &column)
{
    return QString::fromStdString(
        column.resultDisplayName.empty() ? column.resultName : column.resultDisplayName);
}

QString CsvLogFormat::columnHeader(const CJobResultPair &column, bool colUnits, bool compatible)
{
    QString field;
    if (compatible) {
        field = columnTitle(column);
    } else {
        field = column.jobKey + QLatin1Char('.') + QString::fromStdString(column.resultName);
        colUnits = true;
    }
    if (colUnits && !column.result.unit.empty())
        field
            += QStringLiteral(" [") + QString::fromStdString(column.result.unit) + QLatin1Char(']');
    return field;
}

QByteArray CsvLogFormat::headerLine(const QList<CJobResultPair> &columns, QChar separator,
    bool colUnits, bool enableMarkers, bool compatible)
{
    QStringList fields{QStringLiteral("time")};
    for (const CJobResultPair &column : columns) {
        QString field = columnHeader(column, colUnits, compatible);
        if (!compatible && fields.contains(field)) {
            int copy = 2;
            while (fields.contains(field + QStringLiteral(" (%1)").arg(copy)))
                ++copy;
            field += QStringLiteral(" (%1)").arg(copy);
        }
        fields.append(field);
    }
    if (enableMarkers)
        fields.append(QStringLiteral("MARKER"));
    QByteArray out;
    const char sep = separator.toLatin1();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += sep;
        appendTextCell(out, fields.at(i), !compatible, sep);
    }
    out += "\r\n";
    return out;
}

CsvLogFormat::HeaderField CsvLogFormat::parseHeaderField(const QString &field)
{
    HeaderField parsed;
    QString name = field;
    if (name.endsWith(QLatin1Char(']'))) {
        const qsizetype open = name.lastIndexOf(QStringLiteral(" ["));
        if (open > 0) {
            parsed.unit = name.mid(open + 2, name.size() - open - 3);
            name.truncate(open);
        }
    }
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot > 0 && dot + 1 < name.size() && !name.at(dot + 1).isSpace()
        && !QStringView(name).left(dot).contains(QLatin1Char(' '))) {
        parsed.job = name.left(dot);
        parsed.result = name.mid(dot + 1);
    } else {
        parsed.result = name;
    }
    return parsed;
}

void CsvLogFormat::appendTextCell(QByteArray &out, const QString &text, bool utf8, char separator)
{
    const char16_t *units = unitsOf(text);
    if (!CsvCodec::needsQuotes(units, text.size(), separator)) {
        if (!utf8) {
            appendLatin1(out, text);
            return;
        }
        const qsizetype base = out.size();
        out.resize(base + 3 * text.size());
        out.resize(base + utf8Into(units, text.size(), out.data() + base));
        return;
    }
    QByteArray cell(utf8 ? 3 * text.size() : text.size(), Qt::Uninitialized);
    cell.resize(utf8 ? utf8Into(units, text.size(), cell.data())
                     : latin1Into(units, text.size(), cell.data()));
    CsvCodec::appendCell(out, cell, separator);
}

qsizetype CsvLogFormat::utf8Into(const char16_t *text, qsizetype length, char *out)
{
    auto *dst = reinterpret_cast<unsigned char *>(out);
    for (qsizetype i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            *dst++ = uchar(c);
            continue;
        }
        if (c < 0x800) {
            *dst++ = uchar(0xC0 | (c >> 6));
            *dst++ = uchar(0x80 | (c & 0x3F));
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < length && QChar::isLowSurrogate(text[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), text[++i]);
            *dst++ = uchar(0xF0 | (c >> 18));
            *dst++ = uchar(0x80 | ((c >> 12) & 0x3F));
            *dst++ = uchar(0x80 | ((c >> 6) & 0x3F));
            *dst++ = uchar(0x80 | (c & 0x3F));
            continue;
        }
        if (QChar::isSurrogate(c))
            c = 0xFFFD;
        *dst++ = uchar(0xE0 | (c >> 12));
        *dst++ = uchar(0x80 | ((c >> 6) & 0x3F));
        *dst++ = uchar(0x80 | (c & 0x3F));
    }
    return reinterpret_cast<char *>(dst) - out;
}

QByteArray CsvLogFormat::gapLine(quint64 count, const char *what, qint64 fromMs, qint64 toMs)
{
    return QByteArrayLiteral("# ") + QByteArray::number(count) + ' ' + what + " from "
        + QByteArray::number(fromMs) + " ms to " + QByteArray::number(toMs) + " ms\r\n";
}

QByteArray CsvLogFormat::sideFile(qint64 startMs, int timeformat, QChar separator,
    const QList<CJobResultPair> &columns, bool withUnits, CsvCodec::Encoding encoding)
{
    return sideFileDocument(startMs, timeformat, separator, encoding, int(columns.size()),
        [&columns, withUnits](QXmlStreamWriter &xml, int index) {
            const CJobResultPair &column = columns.at(index);
            xml.writeTextElement(QStringLiteral("ecu"), QString::fromStdString(column.ecuName));
            xml.writeTextElement(QStringLiteral("jobname"), column.jobKey);
            xml.writeTextElement(
                QStringLiteral("virtualname"), QString::fromStdString(column.virtualName));
            xml.writeTextElement(QStringLiteral("resultname"), columnTitle(column));
            if (withUnits && !column.result.unit.empty())
                xml.writeTextElement(
                    QStringLiteral("unit"), QString::fromStdString(column.result.unit));
        });
}

QByteArray CsvLogFormat::sideFileDocument(qint64 startMs, int timeformat, QChar separator,
    CsvCodec::Encoding encoding, int columnCount,
    const std::function<void(QXmlStreamWriter &, int)> &writeFields)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("CSVFile"));
    xml.writeStartElement(QStringLiteral("info"));
    xml.writeTextElement(QStringLiteral("starttime"), QString::number(startMs));
    xml.writeTextElement(QStringLiteral("startdate"),
        QDateTime::fromMSecsSinceEpoch(startMs).toString(
            QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    xml.writeTextElement(QStringLiteral("timeformat"), QString::number(timeformat));
    xml.writeStartElement(QStringLiteral("CSVSeparator"));
    xml.writeCDATA(QString(separator));
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("encoding"), CsvCodec::encodingName(encoding));
    if (columnCount > 0) {
        xml.writeStartElement(QStringLiteral("columns"));
        for (int index = 0; index < columnCount; ++index) {
            xml.writeStartElement(QStringLiteral("column"));
            xml.writeTextElement(QStringLiteral("number"), QString::number(index + 1));
            writeFields(xml, index);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

qsizetype CsvLogFormat::latin1Into(const char16_t *text, qsizetype length, char *out)
{
    char *dst = out;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = text[i];
        // A surrogate pair is one character outside Latin-1 and becomes one "?".
        if (QChar::isHighSurrogate(c) && i + 1 < length && QChar::isLowSurrogate(text[i + 1])) {
            *dst++ = '?';
            ++i;
            continue;
        }
        *dst++ = c < 0x100 ? char(c) : '?';
    }
    return dst - out;
}

void CsvLogFormat::appendLatin1(QByteArray &out, const QString &text)
{
    const qsizetype base = out.size();
    out.resize(base + text.size());
    out.resize(base + latin1Into(unitsOf(text), text.size(), out.data() + base));
}
