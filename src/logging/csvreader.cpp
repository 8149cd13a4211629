#include "logging/csvreader.h"

#include "core/morvalog.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <memory>

namespace {

const char *const Logger = "CSVReader";
constexpr std::size_t ScanChunk = 1 << 20;

void dropCarriageReturn(std::string &line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

} // namespace

CSVReader::CSVReader() = default;

CSVReader::~CSVReader()
{
    if (m_stream.is_open())
        m_stream.close();
}

bool CSVReader::load(const QString &path)
{
    MLOG_DEBUG(Logger, QStringLiteral(">load:%1").arg(path));
    // A folder opens as a file on some systems and then fails every read.
    if (QFileInfo(path).isDir())
        return false;
    // Opened beside the current stream, so that a file that cannot be opened leaves the reader
    // as it was.
    std::ifstream stream(QFile::encodeName(path).constData(), std::ios::in | std::ios::binary);
    if (!stream.is_open())
        return false;
    m_path = path;

    MLOG_DEBUG(Logger, "> while");
    // Read in large blocks and look for line feeds: a byte-wise getline scan is several times
    // slower on multi-gigabyte logs.
    std::vector<std::uint64_t> index;
    std::unique_ptr<char[]> chunk(new char[ScanChunk]);
    std::uint64_t offset = 0;
    bool openLine = false; // bytes after the last line feed seen so far
    for (;;) {
        stream.read(chunk.get(), std::streamsize(ScanChunk));
        const std::size_t got = std::size_t(stream.gcount());
        if (got == 0)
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
        offset += got;
        if (got < ScanChunk)
            break;
    }
    if (openLine)
        index.push_back(NoOffset);
    m_lineIndex.swap(index);
    MLOG_DEBUG(Logger, "< while");
    MLOG_DEBUG(Logger, QStringLiteral("<load:%1").arg(path));

    stream.clear();
    stream.seekg(0);
    m_stream = std::move(stream);
    m_streamPos = 0;
    return true;
}

QString CSVReader::readLine(int row)
{
    if (row < 0 || std::size_t(row) >= m_lineIndex.size()) {
        MLOG_WARN(Logger, QStringLiteral("readLine: row %1 is not in the index of %2 lines of %3")
                              .arg(row)
                              .arg(m_lineIndex.size())
                              .arg(m_path));
        return QString();
    }
    const std::uint64_t offset = m_lineIndex[std::size_t(row)];
    if (offset == NoOffset || !m_stream.is_open())
        return QString();
    if (m_streamPos != offset) {
        m_stream.clear();
        m_stream.seekg(std::streamoff(offset));
        if (!m_stream) {
            m_streamPos = NoOffset;
            return QString();
        }
        m_streamPos = offset;
    }
    if (!std::getline(m_stream, m_lineBuffer)) {
        m_streamPos = NoOffset;
        return QString();
    }
    if (m_stream.eof())
        m_streamPos = NoOffset;
    else
        m_streamPos += m_lineBuffer.size() + 1;
    dropCarriageReturn(m_lineBuffer);
    return QString::fromUtf8(m_lineBuffer.data(), qsizetype(m_lineBuffer.size()));
}

int CSVReader::lineCount() const
{
    return int(m_lineIndex.size());
}

QString CSVReader::readFirstLine(const QString &path)
{
    if (QFileInfo(path).isDir())
        return QString();
    std::ifstream stream(QFile::encodeName(path).constData(), std::ios::in | std::ios::binary);
    std::string line;
    if (!stream.is_open() || !std::getline(stream, line))
        return QString();
    dropCarriageReturn(line);
    return QString::fromUtf8(line.data(), qsizetype(line.size()));
}
