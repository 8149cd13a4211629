#include "catalog/prgimage.h"

#include "catalog/prgformat.h"
#include "core/folderfiles.h"
#include "core/morvalog.h"
#include "platform/boundedfile.h"

#include <QFile>

#include <QStringView>
#include <QtEndian>

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace {

// A scrambled byte that descrambles to 0 ends a field; one that descrambles to 10 ends a line.
constexpr char StoredZero = char(PrgFormat::ScrambleKey);
constexpr char StoredLineFeed = char('\n' ^ PrgFormat::ScrambleKey);

// Table bodies of a file read range by range are fetched in windows of this size, doubled while
// a body goes on past the window.
constexpr qint64 BodyWindow = 64 * 1024;
constexpr qint64 FirstLineWindow = 512;

qint32 leInt32(const char *bytes)
{
    return qFromLittleEndian<qint32>(reinterpret_cast<const uchar *>(bytes));
}

constexpr quint64 KeyWord = 0x0101010101010101ULL * PrgFormat::ScrambleKey;

// Descrambles eight bytes at a time: files reach megabytes and this runs over every byte read.
void descrambleInto(char *target, const char *source, qsizetype count)
{
    qsizetype i = 0;
    for (; i + 8 <= count; i += 8) {
        quint64 word;
        std::memcpy(&word, source + i, 8);
        word ^= KeyWord;
        std::memcpy(target + i, &word, 8);
    }
    for (; i < count; ++i)
        target[i] = PrgFormat::descramble(source[i]);
}

// Descrambles stored Latin-1 bytes straight into UTF-16, sixteen at a time where it can.
void descrambleLatin1(char16_t *target, const char *source, qsizetype count)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi8(char(PrgFormat::ScrambleKey));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i plain
            = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source + i)), key);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(target + i), _mm_unpacklo_epi8(plain, zero));
        _mm_storeu_si128(
            reinterpret_cast<__m128i *>(target + i + 8), _mm_unpackhi_epi8(plain, zero));
    }
#endif
    for (; i < count; ++i)
        target[i] = char16_t(uchar(PrgFormat::descramble(source[i])));
}

// The length characters at pos in text as a string that shares text's storage (one reference
// more, no copy). The character after them must be 0: a string's text ends with one. Writing to
// either string later copies it first, as with any shared string.
QString sharedSlice(const QString &text, qsizetype pos, qsizetype length)
{
    QString::DataPointer slice = text.data_ptr();
    slice.setBegin(slice.data() + pos);
    slice.size = length;
    return QString(std::move(slice));
}

// The white space QString::trimmed removes, for Latin-1 text.
inline bool isLatin1Space(uchar c)
{
    return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0;
}

// The table text of the body bytes in view (scrambled), exactly as a byte-by-byte reading builds
// it: at most 1024 bytes a field, a TAB after each terminated field, the last byte of each line
// replaced by a line feed, and a body cut short by the end of the file kept to its complete
// lines. Returns false when the view ended before the body did and more of the file follows.
bool slowBody(
    QByteArrayView view, bool viewReachesEnd, qint64 lines, qint32 columns, QByteArray *out)
{
    QByteArray buffer;
    qsizetype pos = 0;
    for (qint64 line = 0; line < lines; ++line) {
        const qsizetype lineStart = buffer.size();
        for (qint32 column = 0; column < columns; ++column) {
            int taken = 0;
            bool terminated = false;
            while (taken < PrgFormat::MaxFieldLength) {
                if (pos == view.size()) {
                    if (!viewReachesEnd)
                        return false;
                    buffer.truncate(lineStart);
                    *out = buffer;
                    return true;
                }
                const char stored = view[pos++];
                ++taken;
                if (stored == StoredZero) {
                    buffer.append('\t');
                    terminated = true;
                    break;
                }
                buffer.append(PrgFormat::descramble(stored));
            }
            Q_UNUSED(terminated)
        }
        if (!buffer.isEmpty())
            buffer.chop(1);
        buffer.append('\n');
    }
    *out = buffer;
    return true;
}

enum class BodyScan { Done, Overlong, NeedMore };

// Set bits of a 16-bit mask, without a library call on processors the build does not assume.
inline int bitCount16(unsigned v)
{
    v = v - ((v >> 1) & 0x5555u);
    v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return int((v + (v >> 8)) & 0x1Fu);
}

// The common case of a table body: every field ends with its terminator within 1024 bytes. One
// pass over the body, sixteen bytes at a time, descrambles it, turns terminators into TABs and
// finds where each line ends. Returns Overlong when a field is not like that, so that the exact
// byte-by-byte reading takes over.
BodyScan fastBody(
    QByteArrayView view, bool viewReachesEnd, qint64 lines, qint32 columns, QString *text)
{
    if (lines == 0) {
        *text = QString();
        return BodyScan::Done;
    }
    const qsizetype size = view.size();
    const char *const in = view.data();
    // The view may run to the end of a large file; the body is usually far shorter.
    QByteArray plain(qMin<qsizetype>(size, 16 * 1024), Qt::Uninitialized);
    char *out = plain.data();
    const auto room = [&](qsizetype needed) {
        if (needed > plain.size()) {
            plain.resize(qMin(size, qMax(needed, 2 * plain.size())));
            out = plain.data();
        }
    };
    QList<qsizetype> lineEnds;
    // Every line takes at least one byte a column.
    lineEnds.reserve(qsizetype(qMin<qint64>(lines, size / columns + 1)));
    qsizetype fieldStart = 0; // where the current field's bytes begin
    qint32 column = 0; // fields of the current line already ended
    qsizetype bodyEnd = -1;
    // One terminator at pos; false when it ends an overlong field or the body.
    const auto terminator = [&](qsizetype pos) {
        if (pos - fieldStart >= PrgFormat::MaxFieldLength)
            return false;
        fieldStart = pos + 1;
        if (++column == columns) {
            column = 0;
            lineEnds.append(pos);
            if (lineEnds.size() == lines) {
                bodyEnd = pos + 1;
                return false;
            }
        }
        return true;
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi8(char(PrgFormat::ScrambleKey));
    const __m128i tab = _mm_set1_epi8('\t');
    for (; i + 16 <= size; i += 16) {
        room(i + 16);
        const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i ends = _mm_cmpeq_epi8(stored, key);
        const __m128i decoded = _mm_or_si128(_mm_xor_si128(stored, key), _mm_and_si128(ends, tab));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), decoded);
        unsigned mask = unsigned(_mm_movemask_epi8(ends));
        if (!mask) {
            if (i + 16 - fieldStart >= PrgFormat::MaxFieldLength)
                break; // maybe overlong: decided below, byte by byte
            continue;
        }
        const int count = bitCount16(mask);
        if (column + count < columns) {
            // No line ends here: only the first field can be long, the others lie inside 16 bytes.
            if (i + qCountTrailingZeroBits(mask) - fieldStart >= PrgFormat::MaxFieldLength)
                return BodyScan::Overlong;
            column += count;
            fieldStart = i + (31 - qCountLeadingZeroBits(quint32(mask))) + 1;
            continue;
        }
        while (mask) {
            const qsizetype pos = i + qCountTrailingZeroBits(mask);
            mask &= mask - 1;
            if (!terminator(pos)) {
                if (bodyEnd < 0)
                    return BodyScan::Overlong;
                break;
            }
        }
        if (bodyEnd >= 0)
            break;
    }
#endif
    for (; i < size && bodyEnd < 0; ++i) {
        room(i + 1);
        const char plainByte = PrgFormat::descramble(in[i]);
        out[i] = plainByte ? plainByte : '\t';
        if (plainByte) {
            if (i + 1 - fieldStart >= PrgFormat::MaxFieldLength)
                return BodyScan::Overlong;
            continue;
        }
        if (!terminator(i) && bodyEnd < 0)
            return BodyScan::Overlong;
    }
    if (bodyEnd < 0) {
        // The view ended inside the body.
        if (!viewReachesEnd)
            return BodyScan::NeedMore;
        // A body cut short by the end of the file keeps its complete lines.
        bodyEnd = lineEnds.isEmpty() ? 0 : lineEnds.last() + 1;
    }
    for (const qsizetype lineEnd : std::as_const(lineEnds))
        out[lineEnd] = '\n';
    plain.truncate(bodyEnd);
    *text = QString::fromLatin1(plain);
    return BodyScan::Done;
}

} // namespace

PrgImage::PrgImage(const QByteArray &bytes)
    : m_bytes(bytes)
    , m_size(bytes.size())
{
}

PrgImage PrgImage::readFile(const QString &path)
{
    // A regular file within the bound, read as far as it goes: a link to a device or a FIFO of a
    // description file's name is named in the log and gives a null image.
    platform::BoundedFile::Result file
        = FolderFiles::readOne(path, MaxFileBytes, "prgutils", "description file");
    if (!file.ok())
        return PrgImage();
    return PrgImage(file.data);
}

PrgImage PrgImage::openFile(const QString &path)
{
    // Only a regular file is opened (never a FIFO, which would wait for a writer); its parts are
    // read as they are asked for, never more than it has.
    platform::BoundedFile::Outcome outcome = platform::BoundedFile::Outcome::Read;
    QString problem;
    const int fd = platform::BoundedFile::openRegular(path, &outcome, &problem);
    if (fd < 0) {
        if (outcome == platform::BoundedFile::Outcome::NotRegular)
            MLOG_WARN("prgutils",
                QStringLiteral("description file %1 not read: %2")
                    .arg(morva::escapeForLog(path), problem));
        return PrgImage();
    }
    auto file = std::make_shared<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return PrgImage();
    PrgImage image;
    image.m_file = file;
    image.m_size = file->size();
    return image;
}

QByteArrayView PrgImage::range(qint64 pos, qint64 length) const
{
    if (pos < 0 || pos >= m_size || length <= 0)
        return QByteArrayView();
    const qint64 count = qMin(length, m_size - pos);
    if (!m_file)
        return QByteArrayView(m_bytes.constData() + pos, qsizetype(count));
    m_window.resize(qsizetype(count));
    if (!m_file->seek(pos))
        return QByteArrayView();
    const qint64 got = m_file->read(m_window.data(), count);
    // A file that shrank since it was opened gives what it still has.
    return QByteArrayView(m_window.constData(), qsizetype(qMax<qint64>(0, got)));
}

bool PrgImage::plainInt32At(qint64 pos, qint32 *value) const
{
    const QByteArrayView bytes = range(pos, 4);
    if (bytes.size() != 4)
        return false;
    *value = leInt32(bytes.data());
    return true;
}

// ---- Job directory ------------------------------------------------------------------------------

PRGJobDirectory PrgImage::jobDirectory() const
{
    PRGJobDirectory jobs;
    qint32 directory = 0;
    qint32 count = 0;
    if (!plainInt32At(PrgFormat::JobDirectoryOffset, &directory) || !plainInt32At(directory, &count)
        || count < 1)
        return jobs;
    // A count beyond the file ends at its last whole entry.
    const qint64 first = qint64(directory) + 4;
    const qint64 fit = qMax<qint64>(0, (m_size - first) / PrgFormat::JobEntrySize);
    const qint64 entries = qMin<qint64>(count, fit);
    const QByteArrayView bytes = range(first, entries * PrgFormat::JobEntrySize);
    const qint64 whole = bytes.size() / PrgFormat::JobEntrySize;
    jobs.reserve(qsizetype(whole));
    char plain[PrgFormat::NameFieldSize];
    for (qint64 i = 0; i < whole; ++i) {
        const char *entry = bytes.data() + i * PrgFormat::JobEntrySize;
        // Only the name up to its terminator and the address are descrambled.
        const void *terminator = std::memchr(entry, StoredZero, PrgFormat::NameFieldSize);
        const qsizetype length
            = terminator ? static_cast<const char *>(terminator) - entry : PrgFormat::NameFieldSize;
        descrambleInto(plain, entry, length);
        char address[4];
        descrambleInto(address, entry + PrgFormat::NameFieldSize, 4);
        jobs.append(qMakePair(QString::fromLatin1(plain, length), leInt32(address)));
    }
    return jobs;
}

// ---- Tables -------------------------------------------------------------------------------------

const QList<PrgImage::TableEntry> &PrgImage::tableDirectory() const
{
    if (m_tables)
        return *m_tables;
    m_tables.emplace();
    qint32 directory = 0;
    if (!plainInt32At(PrgFormat::TableDirectoryOffset, &directory) || directory < 0)
        return *m_tables;
    const QByteArrayView countBytes = range(directory, 4);
    if (countBytes.size() != 4)
        return *m_tables;
    char plainCount[4];
    descrambleInto(plainCount, countBytes.data(), 4);
    const qint32 count = leInt32(plainCount);
    if (count < 1)
        return *m_tables;
    const qint64 first = qint64(directory) + 4;
    const qint64 fit = qMax<qint64>(0, (m_size - first) / PrgFormat::TableEntrySize);
    const qint64 entries = qMin<qint64>(count, fit);
    const QByteArrayView bytes = range(first, entries * PrgFormat::TableEntrySize);
    const qint64 whole = bytes.size() / PrgFormat::TableEntrySize;
    m_tables->reserve(qsizetype(whole));
    char entry[PrgFormat::TableEntrySize];
    for (qint64 i = 0; i < whole; ++i) {
        descrambleInto(
            entry, bytes.data() + i * PrgFormat::TableEntrySize, PrgFormat::TableEntrySize);
        m_tables->append(
            TableEntry{QByteArray(entry, qsizetype(qstrnlen(entry, PrgFormat::NameFieldSize))),
                leInt32(entry + PrgFormat::TableEntryBodyPos),
                leInt32(entry + PrgFormat::TableEntryColumns),
                leInt32(entry + PrgFormat::TableEntryRows)});
    }
    return *m_tables;
}

QStringList PrgImage::tableNames() const
{
    QStringList names;
    for (const TableEntry &entry : tableDirectory())
        names.append(QString::fromLatin1(entry.name));
    return names;
}

std::optional<PRGTable> PrgImage::table(const QString &tableName, const QString &ecu) const
{
    if (tableName.isEmpty())
        return std::nullopt;
    // Names are Latin-1 in the file: a name with other characters is in no file.
    for (const QChar c : tableName) {
        if (c.unicode() > 0xFF)
            return std::nullopt;
    }
    const QByteArray wanted = tableName.toLatin1();
    const TableEntry *found = nullptr;
    for (const TableEntry &entry : tableDirectory()) {
        if (entry.name == wanted) {
            found = &entry;
            break;
        }
    }
    if (!found)
        return std::nullopt;

    const TableEntry &entry = *found;
    QString text;
    const qint64 bodyPos = entry.bodyPos;
    if (bodyPos >= 0 && bodyPos <= m_size) {
        qint64 lines = qMax<qint64>(0, qint64(entry.rows) + 1);
        // Without columns a line only replaces the text's last character by a line feed, so every
        // line after the first leaves the text as it is.
        if (entry.columns < 1)
            lines = qMin<qint64>(lines, 1);
        const qint64 rest = m_size - bodyPos;
        qint64 window = m_file ? qMin(rest, BodyWindow) : rest;
        for (;;) {
            const QByteArrayView view = range(bodyPos, window);
            const bool reachesEnd = bodyPos + view.size() >= m_size || view.size() < window;
            const BodyScan scan = entry.columns < 1
                ? BodyScan::Overlong
                : fastBody(view, reachesEnd, lines, entry.columns, &text);
            if (scan == BodyScan::Done)
                break;
            if (scan == BodyScan::Overlong) {
                QByteArray bytes;
                if (slowBody(view, reachesEnd, lines, entry.columns, &bytes)) {
                    text = QString::fromLatin1(bytes);
                    break;
                }
            }
            window = qMin(rest, window * 2);
        }
    }
    return PRGTable(entry.rows, entry.columns, tableName, text, ecu);
}

// ---- Info text ----------------------------------------------------------------------------------

bool PrgImage::infoExtent(qint64 *start, qint64 *length, QString *problem) const
{
    qint32 info = 0;
    if (m_size < PrgFormat::HeaderSize) {
        *problem = QStringLiteral("the file is too short for a header (%1 bytes)").arg(size());
        return false;
    }
    if (!plainInt32At(PrgFormat::InfoBlockOffset, &info)) {
        *problem = QStringLiteral("the header cannot be read");
        return false;
    }
    if (info == PrgFormat::NoInfoBlock) {
        *problem = QStringLiteral("the file has no info block");
        return false;
    }
    qint32 stored = 0;
    if (info < 0 || !plainInt32At(info, &stored)) {
        *problem = QStringLiteral("the info block position %1 is outside the file of %2 bytes")
                       .arg(info)
                       .arg(size());
        return false;
    }
    *start = qint64(info) + 4;
    // Never trust the stored length further than the file reaches.
    *length = qBound<qint64>(0, qint64(stored), m_size - *start);
    return true;
}

QString PrgImage::infoProblem() const
{
    qint64 start = 0;
    qint64 length = 0;
    QString problem;
    infoExtent(&start, &length, &problem);
    return problem;
}

QByteArray PrgImage::infoBytes() const
{
    qint64 start = 0;
    qint64 length = 0;
    QString problem;
    if (!infoExtent(&start, &length, &problem) || length == 0)
        return QByteArray();
    const QByteArrayView stored = range(start, length);
    QByteArray plain(stored.size(), Qt::Uninitialized);
    descrambleInto(plain.data(), stored.data(), stored.size());
    return plain;
}

QString PrgImage::infoFirstLine() const
{
    qint64 start = 0;
    qint64 length = 0;
    QString problem;
    if (!infoExtent(&start, &length, &problem))
        return QString();
    // The stored length does not bound this line: it ends at the first line feed of the file.
    qint64 window = m_file ? FirstLineWindow : m_size - start;
    for (;;) {
        const QByteArrayView view = range(start, window);
        const void *hit = view.isEmpty()
            ? nullptr
            : std::memchr(view.data(), StoredLineFeed, size_t(view.size()));
        const bool reachesEnd = start + view.size() >= m_size || view.size() < window;
        if (hit || reachesEnd) {
            const qsizetype count
                = hit ? static_cast<const char *>(hit) - view.data() + 1 : view.size();
            QByteArray plain(count, Qt::Uninitialized);
            descrambleInto(plain.data(), view.data(), count);
            return QString::fromLatin1(plain);
        }
        window *= 2;
    }
}

// ---- Job descriptions ---------------------------------------------------------------------------

QHash<QString, PRGJobDescription> PrgImage::jobDescriptions() const
{
    // Parsed as stored: lines, blanks and prefixes are compared in their scrambled form. A file
    // describes thousands of fields; rather than a string of its own each, every value is a view
    // into one descrambled copy of the info block, a string that shares that copy.
    qint64 infoStart = 0;
    qint64 infoLength = 0;
    QString problem;
    if (!infoExtent(&infoStart, &infoLength, &problem) || infoLength == 0)
        return {};
    const QByteArrayView stored = range(infoStart, infoLength);
    const char *const begin = stored.data();
    const char *const end = begin + stored.size();

    enum Kind : quint8 {
        JobName,
        JobComment,
        Arg,
        ArgType,
        ArgComment,
        Result,
        ResultType,
        ResultComment
    };
    struct Line
    {
        qint32 value; // position of the value in the info block (bounded by a stored 32-bit length)
        qint32 length;
        Kind kind;
    };
    // A prefix as stored, compared as two words that cover it (its first and last four or eight
    // bytes, overlapping when it is shorter than two words): one line costs a few compares.
    struct Prefix
    {
        qsizetype size;
        quint64 head;
        quint64 tail;
        Kind kind;
    };
    static const auto prefix = [](const char *plain, Kind kind) {
        QByteArray bytes(plain);
        descrambleInto(bytes.data(), bytes.constData(), bytes.size()); // the key undoes itself
        Prefix made{bytes.size(), 0, 0, kind};
        const qsizetype word = bytes.size() >= 8 ? 8 : 4;
        std::memcpy(&made.head, bytes.constData(), size_t(word));
        std::memcpy(&made.tail, bytes.constData() + bytes.size() - word, size_t(word));
        return made;
    };
    static const Prefix jobPrefixes[]
        = {prefix("JOBNAME:", JobName), prefix("JOBCOMMENT:", JobComment)};
    static const Prefix argPrefixes[]
        = {prefix("ARG:", Arg), prefix("ARGTYPE:", ArgType), prefix("ARGCOMMENT:", ArgComment)};
    static const Prefix resultPrefixes[] = {prefix("RESULT:", Result),
        prefix("RESULTTYPE:", ResultType), prefix("RESULTCOMMENT:", ResultComment)};
    // line holds at least wanted.size bytes.
    const auto startsWith = [](const char *line, const Prefix &wanted) {
        quint64 head = 0;
        quint64 tail = 0;
        if (wanted.size >= 8) {
            std::memcpy(&head, line, 8);
            std::memcpy(&tail, line + wanted.size - 8, 8);
        } else {
            std::memcpy(&head, line, 4);
            std::memcpy(&tail, line + wanted.size - 4, 4);
        }
        return head == wanted.head && tail == wanted.tail;
    };
    const auto space
        = [](char storedByte) { return isLatin1Space(uchar(PrgFormat::descramble(storedByte))); };

    // First pass: the lines that describe something, from the first job name on.
    std::vector<Line> lines;
    lines.reserve(size_t(stored.size() / 32 + 1));
    qsizetype jobCount = 0;
    // Line ends, found in order. Lines are short: a search call per line would cost more than
    // looking at sixteen bytes at a time and taking the line feeds' bits one by one.
#if defined(__SSE2__)
    const __m128i lineFeeds = _mm_set1_epi8(StoredLineFeed);
    const char *looked = begin; // the bytes before it have been looked at
    const char *chunk = begin; // the sixteen bytes whose line feeds not yet taken are in mask
    unsigned mask = 0;
    const auto nextLineEnd = [&](const char *from) {
        for (;;) {
            if (mask) {
                const char *const feed = chunk + qCountTrailingZeroBits(mask);
                mask &= mask - 1;
                return feed;
            }
            if (end - looked >= 16) {
                chunk = looked;
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(chunk));
                mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeeds)));
                looked += 16;
                continue;
            }
            // The last few bytes: searched from the line's start or from the first byte not
            // looked at, whichever comes later.
            const char *const search = qMax(from, looked);
            const void *hit = search < end
                ? std::memchr(search, StoredLineFeed, size_t(end - search))
                : nullptr;
            return hit ? static_cast<const char *>(hit) : end;
        }
    };
#else
    const auto nextLineEnd = [end](const char *from) {
        const void *hit = std::memchr(from, StoredLineFeed, size_t(end - from));
        return hit ? static_cast<const char *>(hit) : end;
    };
#endif
    for (const char *p = begin; p < end;) {
        const char *const lineEnd = nextLineEnd(p);
        const char *first = p;
        const char *last = lineEnd;
        p = lineEnd + 1;
        while (first < last && space(*first))
            ++first;
        while (last > first && space(last[-1]))
            --last;
        const qsizetype length = last - first;
        if (length == 0)
            continue;
        const Prefix *candidates = nullptr;
        size_t count = 0;
        switch (PrgFormat::descramble(first[0])) {
        case 'J':
            candidates = jobPrefixes;
            count = std::size(jobPrefixes);
            break;
        case 'A':
            candidates = argPrefixes;
            count = std::size(argPrefixes);
            break;
        case 'R':
            candidates = resultPrefixes;
            count = std::size(resultPrefixes);
            break;
        default:
            break;
        }
        for (size_t c = 0; c < count; ++c) {
            const Prefix &wanted = candidates[c];
            if (length < wanted.size || !startsWith(first, wanted))
                continue;
            jobCount += wanted.kind == JobName;
            // Lines before the first job name describe nothing.
            if (jobCount > 0)
                lines.push_back(Line{qint32(first + wanted.size - begin),
                    qint32(length - wanted.size), wanted.kind});
            break;
        }
    }
    if (lines.empty())
        return {};

    // The whole block is descrambled in one pass, cheaper than value by value. Every value is
    // followed in it by a blank, a line end or the end of the block, none of them part of any
    // value: that place takes the terminator each shared string needs.
    QString text(stored.size(), Qt::Uninitialized);
    char16_t *const plain = reinterpret_cast<char16_t *>(text.data());
    descrambleLatin1(plain, begin, stored.size());
    for (const Line &line : lines)
        plain[line.value + line.length] = u'\0';
    const auto valueOf
        = [&](const Line &line) { return sharedSlice(text, line.value, line.length); };
    const auto appendComment = [&](PRGJobField &field, const Line &line) {
        if (field.comment.isEmpty()) {
            field.comment = valueOf(line);
        } else {
            // Several lines make one comment: this one needs a string of its own.
            QString joined;
            joined.reserve(field.comment.size() + 1 + line.length);
            joined.append(field.comment)
                .append(QLatin1Char('\n'))
                .append(QStringView(plain + line.value, line.length));
            field.comment = std::move(joined);
        }
    };

    QHash<QString, PRGJobDescription> jobs;
    jobs.reserve(jobCount);
    const auto addJob = [&](const Line *first, const Line *last) {
        const QString name = valueOf(*first);
        qsizetype comments = 0, args = 0, results = 0;
        for (const Line *line = first + 1; line != last; ++line) {
            comments += line->kind == JobComment;
            args += line->kind == Arg;
            results += line->kind == Result;
        }
        PRGJobDescription &job = *jobs.emplace(name, name);
        job.comments.reserve(comments);
        job.args.reserve(args);
        job.results.reserve(results);
        PRGJobField *arg = nullptr; // stay valid: the lists were sized above
        PRGJobField *result = nullptr;
        for (const Line *line = first + 1; line != last; ++line) {
            switch (line->kind) {
            case JobComment:
                job.comments.append(valueOf(*line));
                break;
            case Arg:
                arg = &job.args.emplace_back();
                arg->name = valueOf(*line);
                result = nullptr;
                break;
            case ArgType:
                if (arg)
                    arg->type = valueOf(*line);
                break;
            case ArgComment:
                if (arg)
                    appendComment(*arg, *line);
                break;
            case Result:
                result = &job.results.emplace_back();
                result->name = valueOf(*line);
                arg = nullptr;
                break;
            case ResultType:
                if (result)
                    result->type = valueOf(*line);
                break;
            case ResultComment:
                if (result)
                    appendComment(*result, *line);
                break;
            case JobName:
                break;
            }
        }
    };
    const Line *const all = lines.data();
    const Line *const allEnd = all + lines.size();
    const Line *jobStart = all;
    for (const Line *line = all + 1; line != allEnd; ++line) {
        if (line->kind == JobName) {
            addJob(jobStart, line);
            jobStart = line;
        }
    }
    addJob(jobStart, allEnd);
    return jobs;
}
