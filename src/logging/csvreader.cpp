#include "logging/csvreader.h"

#include "core/morvalog.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>
#include <memory>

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

bool CSVReader::load(const QString &path)
{
    return load(path, {});
}

bool CSVReader::load(const QString &path, const std::function<bool()> &cancelled)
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
    // Read in large blocks and look for line feeds: a line-by-line scan is several times slower
    // on multi-gigabyte logs.
    std::vector<std::uint64_t> index;
    // A small log needs no large block.
    const qint64 chunkSize = qBound<qint64>(4096, file.size(), ScanChunk);
    std::unique_ptr<char[]> chunk(new char[chunkSize]);
    std::uint64_t offset = 0;
    bool openLine = false; // bytes after the last line feed seen so far
    for (;;) {
        if (cancelled && cancelled()) {
            MLOG_DEBUG(CSVReaderLog, QStringLiteral("load of %1 cancelled").arg(path));
            return false;
        }
        const qint64 got = file.read(chunk.get(), chunkSize);
        if (got <= 0)
            break;
        const char *p = chunk.get();
        const char *end = p + got;
        while (p < end) {
            const void *lf = std::memchr(p, '\n', std::size_t(end - p));
            if (!lf) {
                openLine = true;
                break;
            }
            const char *at = static_cast<const char *>(lf);
            index.push_back(offset + std::uint64_t(at - chunk.get()) + 1);
            openLine = false;
            p = at + 1;
        }
        offset += std::uint64_t(got);
    }
    if (openLine)
        index.push_back(NoOffset);
    MLOG_DEBUG(CSVReaderLog, "< while");
    MLOG_DEBUG(CSVReaderLog, QStringLiteral("<load:%1").arg(path));

    m_path = path;
    m_lineIndex.swap(index);
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(path);
    m_window.clear();
    m_windowStart = 0;
    m_windowAtEnd = false;
    // The scan's handle is not kept: the reader's own is opened the same way.
    file.close();
    return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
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
    for (;;) {
        const std::uint64_t windowEnd = m_windowStart + std::uint64_t(m_window.size());
        if (offset >= m_windowStart && offset <= windowEnd) {
            const char *begin = m_window.constData() + (offset - m_windowStart);
            const qsizetype available = qsizetype(windowEnd - offset);
            if (const void *lf = std::memchr(begin, '\n', std::size_t(available)))
                return withoutCarriageReturn(
                    QByteArrayView(begin, static_cast<const char *>(lf) - begin));
            // The last line of the file has no line break: it runs to the end.
            if (m_windowAtEnd)
                return withoutCarriageReturn(QByteArrayView(begin, available));
            // A line longer than the window: read it whole.
            if (offset == m_windowStart && !fillWindow(offset, 2 * qint64(m_window.size())))
                return QByteArrayView();
            if (offset == m_windowStart)
                continue;
        }
        if (!fillWindow(offset, 0))
            return QByteArrayView();
    }
}

QString CSVReader::readLine(int row)
{
    const QByteArrayView line = readLineBytes(row);
    return QString::fromUtf8(line.data(), line.size());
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

QString CSVReader::readFirstLine(const QString &path)
{
    if (QFileInfo(path).isDir())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray line = file.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    const QByteArrayView bytes = withoutCarriageReturn(line);
    // The data logger writes its header in Latin-1; a header that is not valid UTF-8 is one of
    // those (a UTF-8 header, from another tool, reads as such).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString header = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : header;
}
