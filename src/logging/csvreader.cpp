#include "logging/csvreader.h"

#include "core/morvalog.h"
#include "logging/csvcodec.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace {

const char *const CSVReaderLog = "CSVReader";
constexpr qint64 ScanChunk = 1 << 20;
// Rows are read through a window of this size; reading rows in order costs one read a window.
constexpr qint64 WindowSize = 1 << 20;

QByteArrayView withoutCarriageReturn(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

} // namespace

CSVReader::CSVReader() = default;

CSVReader::~CSVReader() = default;

bool CSVReader::load(const QString &path, const QString &separator)
{
    return load(path, {}, separator);
}

bool CSVReader::load(
    const QString &path, const std::function<bool()> &cancelled, const QString &separator)
{
    MLOG_DEBUG(CSVReaderLog, QStringLiteral(">load:%1").arg(path));
    // A folder opens as a file on some systems and then fails every read.
    if (QFileInfo(path).isDir())
        return false;
    // Opened beside the current file, so that a file that cannot be opened (or a cancelled scan)
    // leaves the reader as it was.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;

    MLOG_DEBUG(CSVReaderLog, "> while");
    // Read in large blocks, the record ends found with memchr: a line-by-line scan is several
    // times slower on multi-gigabyte logs.
    std::vector<std::uint64_t> index;
    std::vector<ExtraLines> extraLines;
    qint64 extra = 0;
    // A small log needs no large block. The scan of its bytes for the encoding rides along.
    CsvCodec::Utf8Scan text;
    CsvCodec::RecordReader records(file, 0, separator,
        qBound<qint64>(4096, file.size(), ScanChunk), CsvCodec::RecordReader::Keep::OffsetsOnly,
        &text);
    CsvCodec::RecordReader::Record record;
    qint64 nextCheck = 0;
    while (records.next(record)) {
        if (record.offset >= nextCheck) {
            if (cancelled && cancelled()) {
                MLOG_DEBUG(CSVReaderLog, QStringLiteral("load of %1 cancelled").arg(path));
                return false;
            }
            nextCheck = record.offset + ScanChunk;
        }
        if (record.lineBreaks > 0) {
            extra += record.lineBreaks;
            extraLines.push_back({int(index.size()), extra});
        }
        index.push_back(record.ended ? std::uint64_t(record.next) : NoOffset);
    }
    MLOG_DEBUG(CSVReaderLog, "< while");
    MLOG_DEBUG(CSVReaderLog, QStringLiteral("<load:%1").arg(path));

    m_path = path;
    m_lineIndex.swap(index);
    m_extraLines.swap(extraLines);
    m_textFound = TextFound{text.valid(), text.firstInvalid(), text.sawMultibyte()};
    m_encoding = text.valid() ? CsvCodec::Encoding::Utf8 : CsvCodec::Encoding::Latin1;
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(path);
    m_window.clear();
    m_windowStart = 0;
    m_windowAtEnd = false;
    // The scan's handle is not kept: the reader's own is opened the same way.
    file.close();
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // Asked once: a row read asks for its end, and a size query is a system call.
    m_fileSize = std::uint64_t(qMax<qint64>(0, m_file.size()));
    return true;
}

bool CSVReader::fillWindow(std::uint64_t offset, qint64 minimum)
{
    // No more than the file holds from offset (a small log gets a small window).
    const qint64 rest = qMax<qint64>(0, m_file.size() - qint64(offset));
    const qint64 wanted = qMax(qMin(WindowSize, rest + 1), minimum);
    if (!m_file.seek(qint64(offset)))
        return false;
    m_window.resize(qsizetype(wanted));
    const qint64 got = m_file.read(m_window.data(), wanted);
    m_window.resize(qsizetype(qMax<qint64>(0, got)));
    m_windowStart = offset;
    m_windowAtEnd = got < wanted;
    return got >= 0;
}

QByteArrayView CSVReader::readLineBytes(int row)
{
    if (row < 0 || std::size_t(row) >= m_lineIndex.size()) {
        MLOG_WARN(CSVReaderLog,
            QStringLiteral("readLine: row %1 is not in the index of %2 lines of %3")
                .arg(row)
                .arg(m_lineIndex.size())
                .arg(m_path));
        return QByteArrayView();
    }
    const std::uint64_t offset = m_lineIndex[std::size_t(row)];
    if (offset == NoOffset || !m_file.isOpen())
        return QByteArrayView();
    // The record runs to where the next begins (the last one to the end of the file).
    const std::size_t following = std::size_t(row) + 1;
    const std::uint64_t fileSize = m_fileSize;
    std::uint64_t end = following < m_lineIndex.size() ? m_lineIndex[following] : fileSize;
    if (end == NoOffset || end > fileSize)
        end = fileSize;
    if (end <= offset)
        return QByteArrayView();
    const qint64 length = qint64(end - offset);
    const std::uint64_t windowEnd = m_windowStart + std::uint64_t(m_window.size());
    if (offset < m_windowStart || end > windowEnd) {
        if (!fillWindow(offset, length))
            return QByteArrayView();
    }
    QByteArrayView record(m_window.constData() + (offset - m_windowStart),
        qMin<qint64>(length, qint64(m_windowStart + std::uint64_t(m_window.size()) - offset)));
    if (record.endsWith('\n'))
        record.chop(1);
    return withoutCarriageReturn(record);
}

QString CSVReader::readLine(int row)
{
    return CsvCodec::decodeText(readLineBytes(row), m_encoding);
}

QString CSVReader::readHeader()
{
    if (m_lineIndex.empty() || !m_file.isOpen())
        return QString();
    const std::uint64_t end = m_lineIndex.front() == NoOffset ? m_fileSize : m_lineIndex.front();
    if (end > m_windowStart + std::uint64_t(m_window.size()) || m_windowStart > 0) {
        if (!fillWindow(0, qint64(end)))
            return QString();
    }
    QByteArrayView record(m_window.constData(), qMin<qint64>(qint64(end), m_window.size()));
    if (record.endsWith('\n'))
        record.chop(1);
    return CsvCodec::decodeText(withoutCarriageReturn(record), m_encoding);
}

int CSVReader::lineCount() const
{
    return int(m_lineIndex.size());
}

qint64 CSVReader::lineOffset(int row) const
{
    if (row < 0 || std::size_t(row) >= m_lineIndex.size()
        || m_lineIndex[std::size_t(row)] == NoOffset)
        return m_file.isOpen() ? m_file.size() : 0;
    return qint64(m_lineIndex[std::size_t(row)]);
}

qint64 CSVReader::lineNumber(int row) const
{
    // Data row r is record r + 1; the line breaks of records up to r count.
    const auto after = std::upper_bound(m_extraLines.cbegin(), m_extraLines.cend(), row,
        [](int record, const ExtraLines &extra) { return record < extra.record; });
    const qint64 extra = after == m_extraLines.cbegin() ? 0 : std::prev(after)->lines;
    return qint64(row) + 2 + extra;
}

qint64 CSVReader::lineNumberAt(qint64 offset) const
{
    // Entry r is where record r + 1 begins: the record that holds the byte is the first whose
    // entry lies past it (the header is record 0, data row r record r + 1).
    const auto after
        = std::upper_bound(m_lineIndex.cbegin(), m_lineIndex.cend(), std::uint64_t(qMax<qint64>(0, offset)));
    const qint64 record = after - m_lineIndex.cbegin();
    return record == 0 ? 1 : lineNumber(int(record - 1));
}

QString CSVReader::readFirstLine(const QString &path, const QString &separator)
{
    if (QFileInfo(path).isDir())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    CsvCodec::RecordReader records(file, 0, separator, 4096);
    CsvCodec::RecordReader::Record header;
    if (!records.next(header))
        return QString();
    CsvCodec::Utf8Scan text;
    text.feed(header.bytes.data(), header.bytes.size(), 0);
    text.finish();
    return CsvCodec::decodeText(header.bytes,
        text.valid() ? CsvCodec::Encoding::Utf8 : CsvCodec::Encoding::Latin1);
}
