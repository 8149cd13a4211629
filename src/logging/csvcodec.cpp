#include "logging/csvcodec.h"

#include <QCoreApplication>
#include <QIODevice>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Where the separator next occurs in text from `from`, or -1; a one-character separator is
// searched as a character (memchr for bytes).
qsizetype findSeparator(QByteArrayView text, QByteArrayView separator, qsizetype from)
{
    return separator.size() == 1 ? text.indexOf(separator.front(), from)
                                 : text.indexOf(separator, from);
}

qsizetype findSeparator(QStringView text, QStringView separator, qsizetype from)
{
    return separator.size() == 1 ? text.indexOf(separator.front(), from)
                                 : text.indexOf(separator, from);
}

template <typename View> bool startsWithAt(View text, qsizetype at, View prefix)
{
    return text.size() - at >= prefix.size() && text.sliced(at, prefix.size()) == prefix;
}

// The quoted cell whose opening quote is at `at`: runs to its closing quote, with doubled quotes
// made one. Without a doubled quote it is a view into the record; with one it is copied into
// scratch, reserved to the record's size before the first goes in (scratchInUse), so the views
// into it stay put. at ends past the closing quote.
template <typename View, typename Char, typename Scratch>
CsvCodec::Fault quotedCell(View record, qsizetype &at, Char quote, std::vector<View> &fields,
    Scratch &scratch, bool &scratchInUse)
{
    const qsizetype size = record.size();
    ++at;
    qsizetype closing = record.indexOf(quote, at);
    if (closing < 0)
        return CsvCodec::Fault::UnterminatedQuote;
    if (closing + 1 >= size || record[closing + 1] != quote) {
        fields.push_back(record.sliced(at, closing - at));
        at = closing + 1;
        return CsvCodec::Fault::None;
    }
    if (!scratchInUse) {
        scratch.resize(0);
        scratch.reserve(size);
        scratchInUse = true;
    }
    const qsizetype begin = scratch.size();
    for (;;) {
        scratch.append(record.sliced(at, closing - at));
        at = closing + 1;
        if (at < size && record[at] == quote) {
            scratch.append(quote);
            closing = record.indexOf(quote, ++at);
            if (closing < 0)
                return CsvCodec::Fault::UnterminatedQuote;
            continue;
        }
        break;
    }
    fields.push_back(View(scratch.constData() + begin, scratch.size() - begin));
    return CsvCodec::Fault::None;
}

// Splits record at the separator; a cell that starts with a quote is a quoted cell, every other
// cell a view into the record.
template <typename View, typename Char, typename Scratch>
CsvCodec::Fault splitRecord(
    View record, View separator, Char quote, std::vector<View> &fields, Scratch &scratch)
{
    fields.clear();
    const qsizetype size = record.size();
    bool scratchInUse = false;
    qsizetype at = 0;
    for (;;) {
        if (at < size && record[at] == quote) {
            const CsvCodec::Fault fault
                = quotedCell(record, at, quote, fields, scratch, scratchInUse);
            if (fault != CsvCodec::Fault::None)
                return fault;
            if (at == size)
                return CsvCodec::Fault::None;
            if (!startsWithAt(record, at, separator))
                return CsvCodec::Fault::TextAfterQuote;
            at += separator.size();
            continue;
        }
        const qsizetype found = findSeparator(record, separator, at);
        if (found < 0) {
            fields.push_back(record.sliced(at));
            return CsvCodec::Fault::None;
        }
        fields.push_back(record.sliced(at, found - at));
        at = found + separator.size();
    }
}

#if defined(__SSE2__)
// The same for bytes and a one-byte separator, as splitRecord splits them. Most cells of a log are
// short (a number, or nothing at all in a sparse log): the separators of 32 bytes are found at a
// time and taken in order, so the scan does not stop (and guess wrong) at the end of each cell.
CsvCodec::Fault splitBytes(
    QByteArrayView record, char separator, std::vector<QByteArrayView> &fields, QByteArray &scratch)
{
    fields.clear();
    const char *const data = record.data();
    const qsizetype size = record.size();
    const __m128i sep = _mm_set1_epi8(separator);
    bool scratchInUse = false;
    qsizetype cell = 0; // where the current cell begins
    for (;;) {
        if (cell < size && data[cell] == '"') {
            const CsvCodec::Fault fault
                = quotedCell(record, cell, '"', fields, scratch, scratchInUse);
            if (fault != CsvCodec::Fault::None)
                return fault;
            if (cell == size)
                return CsvCodec::Fault::None;
            if (data[cell] != separator)
                return CsvCodec::Fault::TextAfterQuote;
            ++cell;
            continue;
        }
        // Unquoted cells up to the next one that starts with a quote.
        bool quoted = false;
        qsizetype block = cell;
        while (!quoted && block + 32 <= size) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + block));
            const __m128i high
                = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + block + 16));
            quint32 found = quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(low, sep)))
                | (quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(high, sep))) << 16);
            while (found != 0) {
                const qsizetype at = block + qCountTrailingZeroBits(found);
                found &= found - 1;
                fields.emplace_back(data + cell, at - cell);
                cell = at + 1;
                if (cell < size && data[cell] == '"') {
                    quoted = true;
                    break;
                }
            }
            if (!quoted)
                block += 32;
        }
        if (quoted)
            continue;
        // The last bytes, one at a time.
        qsizetype at = std::max(block, cell);
        for (; at < size; ++at) {
            if (data[at] != separator)
                continue;
            fields.emplace_back(data + cell, at - cell);
            cell = at + 1;
            if (cell < size && data[cell] == '"') {
                quoted = true;
                break;
            }
        }
        if (quoted)
            continue;
        fields.emplace_back(data + cell, size - cell);
        return CsvCodec::Fault::None;
    }
}
#endif

} // namespace

CsvCodec::CsvCodec(const QString &separator)
{
    setSeparator(separator);
}

void CsvCodec::setSeparator(const QString &separator)
{
    m_separator = separator.isEmpty() ? QStringLiteral(";") : separator;
    m_separatorUtf8 = m_separator.toUtf8();
}

CsvCodec::Fault CsvCodec::split(QByteArrayView record, std::vector<QByteArrayView> &fields)
{
#if defined(__SSE2__)
    if (m_separatorUtf8.size() == 1)
        return splitBytes(record, m_separatorUtf8.front(), fields, m_bytes);
#endif
    return splitRecord(record, QByteArrayView(m_separatorUtf8), '"', fields, m_bytes);
}

CsvCodec::Fault CsvCodec::split(QStringView record, std::vector<QStringView> &fields)
{
    return splitRecord(record, QStringView(m_separator), QChar(u'"'), fields, m_text);
}

CsvCodec::Fault CsvCodec::split(QStringView record, QStringList *fields)
{
    std::vector<QStringView> views;
    const Fault fault = split(record, views);
    fields->clear();
    fields->reserve(qsizetype(views.size()));
    for (const QStringView view : views)
        fields->append(view.toString());
    return fault;
}

QString CsvCodec::decodeText(QByteArrayView bytes, Encoding encoding)
{
    return encoding == Encoding::Latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

QString CsvCodec::encodingName(Encoding encoding)
{
    return encoding == Encoding::Latin1 ? QStringLiteral("ISO-8859-1") : QStringLiteral("UTF-8");
}

bool CsvCodec::encodingNamed(QStringView name, Encoding *encoding)
{
    QString key = name.trimmed().toString().toLower();
    key.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (key == QLatin1String("utf-8") || key == QLatin1String("utf8")) {
        *encoding = Encoding::Utf8;
        return true;
    }
    if (key == QLatin1String("iso-8859-1") || key == QLatin1String("latin-1")
        || key == QLatin1String("latin1")) {
        *encoding = Encoding::Latin1;
        return true;
    }
    return false;
}

QString CsvCodec::unencodable(QStringView text, Encoding encoding)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text[i + 1].unicode());
        if (encoding == Encoding::Latin1 ? c >= 0x100 : (QChar::isSurrogate(c) && !pair))
            return text.sliced(i, pair ? 2 : 1).toString();
        if (pair)
            ++i;
    }
    return QString();
}

void CsvCodec::Utf8Scan::breakAt(qint64 offset)
{
    if (m_firstInvalid < 0)
        m_firstInvalid = offset;
    m_need = 0;
    m_low = 0x80;
    m_high = 0xBF;
}

void CsvCodec::Utf8Scan::feed(const char *bytes, qsizetype size, qint64 offset)
{
    // Bytes seen before (a block read again) are passed over; a gap cannot be judged.
    if (offset + size <= m_seen || offset > m_seen)
        return;
    const auto *p = reinterpret_cast<const uchar *>(bytes) + (m_seen - offset);
    const auto *end = reinterpret_cast<const uchar *>(bytes) + size;
    const qint64 base = offset + (reinterpret_cast<const char *>(p) - bytes);
    const auto *first = p;
    m_seen = offset + size;
    // Once both are known there is nothing left to learn.
    if (m_firstInvalid >= 0 && m_multibyte)
        return;
    while (p < end) {
        if (m_need > 0) {
            const uchar c = *p;
            if (c < m_low || c > m_high) {
                // The byte that breaks the sequence is read anew, as the start of another.
                breakAt(m_sequenceStart);
                continue;
            }
            ++p;
            m_low = 0x80;
            m_high = 0xBF;
            if (--m_need == 0)
                m_multibyte = true;
            continue;
        }
        // A run of ASCII, sixteen bytes a step.
        while (end - p >= 16) {
            quint64 a;
            quint64 b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            if ((a | b) & 0x8080808080808080ULL)
                break;
            p += 16;
        }
        while (p < end && *p < 0x80)
            ++p;
        if (p == end)
            break;
        const uchar lead = *p;
        m_sequenceStart = base + (p - first);
        ++p;
        if (lead >= 0xC2 && lead <= 0xDF) {
            m_need = 1;
        } else if (lead == 0xE0) {
            m_need = 2;
            m_low = 0xA0;
        } else if (lead == 0xED) {
            m_need = 2;
            m_high = 0x9F; // no surrogates
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            m_need = 2;
        } else if (lead == 0xF0) {
            m_need = 3;
            m_low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            m_need = 3;
        } else if (lead == 0xF4) {
            m_need = 3;
            m_high = 0x8F; // nothing past U+10FFFF
        } else {
            breakAt(m_sequenceStart);
        }
        if (m_firstInvalid >= 0 && m_multibyte)
            return;
    }
}

void CsvCodec::Utf8Scan::finish()
{
    if (m_need > 0)
        breakAt(m_sequenceStart);
}

QString CsvCodec::faultText(Fault fault)
{
    switch (fault) {
    case Fault::None:
        break;
    case Fault::UnterminatedQuote:
        return QCoreApplication::translate("CsvCodec", "a quote that is never closed");
    case Fault::TextAfterQuote:
        return QCoreApplication::translate("CsvCodec", "text after the closing quote of a cell");
    }
    return QString();
}

bool CsvCodec::needsQuotes(const char16_t *text, qsizetype length, char separator)
{
    const char16_t sep = char16_t(uchar(separator));
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c == sep || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

bool CsvCodec::needsQuotes(QByteArrayView cell, char separator)
{
    for (const char c : cell) {
        if (c == separator || c == '"' || c == '\r' || c == '\n')
            return true;
    }
    return false;
}

void CsvCodec::appendCell(QByteArray &out, QByteArrayView cell, char separator)
{
    if (!needsQuotes(cell, separator)) {
        out.append(cell);
        return;
    }
    out.reserve(out.size() + cell.size() + 2);
    out.append('"');
    qsizetype at = 0;
    for (;;) {
        const qsizetype quote = cell.indexOf('"', at);
        if (quote < 0)
            break;
        out.append(cell.sliced(at, quote + 1 - at));
        out.append('"');
        at = quote + 1;
    }
    out.append(cell.sliced(at));
    out.append('"');
}

CsvCodec::RecordReader::RecordReader(QIODevice &device, qint64 offset, const QString &separator,
    qint64 blockSize, Keep keep, Utf8Scan *scan)
    : m_device(device)
    , m_scanText(scan)
    , m_separator((separator.isEmpty() ? QStringLiteral(";") : separator).toUtf8())
    , m_keepBytes(keep == Keep::Bytes)
    , m_bufferOffset(offset)
    , m_recordStart(offset)
{
    m_buffer.resize(qsizetype(qMax<qint64>(blockSize, 4096)));
}

bool CsvCodec::RecordReader::atCellStart(const char *quote) const
{
    const qint64 before = m_bufferOffset + (quote - m_buffer.constData()) - m_recordStart;
    const qsizetype sep = m_separator.size();
    // fill keeps the separator's length of bytes before the scan, so these are at hand.
    return before == 0
        || (before >= sep && std::memcmp(quote - sep, m_separator.constData(), size_t(sep)) == 0);
}

void CsvCodec::RecordReader::restartAt(qint64 at)
{
    if (at < m_bufferOffset || at > m_bufferOffset + m_length) {
        // A cut record's rest, dropped from the buffer (offsets only): read again from there.
        m_device.seek(at);
        m_bufferOffset = at;
        m_length = 0;
        m_atEnd = false;
    }
    m_recordStart = at;
    m_scan = qsizetype(at - m_bufferOffset);
    m_firstBreak = -1;
    m_breaks = 0;
    m_inQuotes = false;
}

void CsvCodec::RecordReader::fill()
{
    // The record being read moves to the front; a record as long as the buffer doubles it. Only
    // its offsets wanted, the bytes scanned go, but for a separator's length before the scan.
    const qsizetype recordAt = qsizetype(qMax<qint64>(0, m_recordStart - m_bufferOffset));
    const qsizetype keepFrom
        = m_keepBytes ? recordAt : qMax<qsizetype>(0, m_scan - m_separator.size());
    if (keepFrom > 0) {
        std::memmove(m_buffer.data(), m_buffer.constData() + keepFrom, size_t(m_length - keepFrom));
        m_length -= keepFrom;
        m_scan -= keepFrom;
        m_bufferOffset += keepFrom;
    }
    if (m_length == m_buffer.size())
        m_buffer.resize(2 * m_buffer.size());
    const qint64 got = m_device.read(m_buffer.data() + m_length, m_buffer.size() - m_length);
    if (got < 0)
        m_failed = true;
    if (got > 0 && m_scanText)
        m_scanText->feed(m_buffer.constData() + m_length, qsizetype(got), m_bufferOffset + m_length);
    if (got <= 0) {
        if (m_scanText && !m_atEnd)
            m_scanText->finish();
        m_atEnd = true;
    } else {
        m_length += qsizetype(got);
    }
}

bool CsvCodec::RecordReader::next(Record &record)
{
    const auto emitRecord = [&](qint64 end, qint64 next, bool ended, int breaks) {
        record.bytes = QByteArrayView();
        if (m_recordStart >= m_bufferOffset) {
            const char *begin = m_buffer.constData() + (m_recordStart - m_bufferOffset);
            qsizetype size = qsizetype(end - m_recordStart);
            if (size > 0 && begin[size - 1] == '\r')
                --size;
            record.bytes = QByteArrayView(begin, size);
        }
        record.offset = m_recordStart;
        record.next = next;
        record.lineBreaks = breaks;
        record.ended = ended;
        restartAt(next);
    };
    for (;;) {
        const char *buffer = m_buffer.constData();
        const char *end = buffer + m_length;
        const char *p = buffer + m_scan;
        while (p < end) {
            if (m_inQuotes) {
                const void *found = std::memchr(p, '"', size_t(end - p));
                const char *quote = found ? static_cast<const char *>(found) : end;
                for (const char *lf = p;; ++lf) {
                    lf = static_cast<const char *>(std::memchr(lf, '\n', size_t(quote - lf)));
                    if (!lf)
                        break;
                    if (m_firstBreak < 0)
                        m_firstBreak = m_bufferOffset + (lf - buffer);
                    ++m_breaks;
                }
                // Open past the bound and a line break: a fault, not a cell (wherever the
                // blocks of the read happen to end).
                if (m_firstBreak >= 0
                    && m_bufferOffset + (quote - buffer) - m_recordStart > MaxQuotedRecord) {
                    const qint64 lf = m_firstBreak;
                    emitRecord(lf, lf + 1, true, 0);
                    return true;
                }
                if (!found) {
                    p = end;
                    break;
                }
                // A quote at the end of what was read may be the first of a doubled one.
                if (quote + 1 == end && !m_atEnd) {
                    p = quote;
                    break;
                }
                if (quote + 1 < end && quote[1] == '"') {
                    p = quote + 2;
                    continue;
                }
                m_inQuotes = false;
                p = quote + 1;
                continue;
            }
            const void *found = std::memchr(p, '\n', size_t(end - p));
            const char *stop = found ? static_cast<const char *>(found) : end;
            bool opened = false;
            for (const char *quote = p; quote < stop; ++quote) {
                quote = static_cast<const char *>(std::memchr(quote, '"', size_t(stop - quote)));
                if (!quote)
                    break;
                if (atCellStart(quote)) {
                    m_inQuotes = true;
                    p = quote + 1;
                    opened = true;
                    break;
                }
            }
            if (opened)
                continue;
            if (!found) {
                p = end;
                break;
            }
            const qint64 lf = m_bufferOffset + (stop - buffer);
            emitRecord(lf, lf + 1, true, m_breaks);
            return true;
        }
        m_scan = p - buffer;
        // A quote still open at the end of the input ends its record at its first line break.
        if (m_inQuotes && m_firstBreak >= 0 && m_atEnd) {
            const qint64 lf = m_firstBreak;
            emitRecord(lf, lf + 1, true, 0);
            return true;
        }
        if (m_atEnd) {
            const qint64 inputEnd = m_bufferOffset + m_length;
            if (m_recordStart >= inputEnd)
                return false;
            // The last record has no line break; an open quote in it is its fault.
            emitRecord(inputEnd, inputEnd, false, m_breaks);
            return true;
        }
        fill();
    }
}
