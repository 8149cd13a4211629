#include "logging/csvlinestream.h"

#include <QFileInfo>

#include <cstring>

bool CsvLineStream::open(const QString &path)
{
    // A folder opens as a file on some systems and then fails every read.
    if (QFileInfo(path).isDir()) {
        m_error = QStringLiteral("%1 is a folder").arg(path);
        return false;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return false;
    }
    m_size = m_file.size();
    m_block.resize(qsizetype(qBound<qint64>(4096, m_size + 1, BlockSize)));
    m_begin = m_end = 0;
    m_position = m_read = 0;
    m_error.clear();
    return true;
}

bool CsvLineStream::refill()
{
    if (m_read >= m_size || !m_file.isOpen())
        return false;
    const qsizetype rest = m_end - m_begin;
    if (rest > 0 && m_begin > 0)
        std::memmove(m_block.data(), m_block.constData() + m_begin, std::size_t(rest));
    m_begin = 0;
    m_end = rest;
    // A line longer than the block: the block grows to hold it.
    if (m_end == m_block.size())
        m_block.resize(2 * m_block.size());
    const qint64 wanted = qMin<qint64>(m_block.size() - m_end, m_size - m_read);
    const qint64 got = m_file.read(m_block.data() + m_end, wanted);
    if (got < 0) {
        m_error = m_file.errorString();
        return false;
    }
    if (got == 0) {
        // The file shrank since it was opened: what is left is all there is.
        m_size = m_read;
        return false;
    }
    m_end += qsizetype(got);
    m_read += got;
    return true;
}

bool CsvLineStream::next(QByteArrayView *line, qint64 *offset)
{
    qsizetype searched = m_begin; // bytes before it hold no line feed
    for (;;) {
        const char *base = m_block.constData();
        if (const void *lf = std::memchr(base + searched, '\n', std::size_t(m_end - searched))) {
            const qsizetype at = static_cast<const char *>(lf) - base;
            QByteArrayView bytes(base + m_begin, at - m_begin);
            if (bytes.endsWith('\r'))
                bytes.chop(1);
            *line = bytes;
            *offset = m_position;
            m_position += at + 1 - m_begin;
            m_begin = at + 1;
            return true;
        }
        const qsizetype scanned = m_end - m_begin;
        if (!refill())
            break;
        searched = m_begin + scanned;
    }
    if (!m_error.isEmpty() || m_begin == m_end)
        return false;
    // The last line has no line break: it runs to the end.
    QByteArrayView bytes(m_block.constData() + m_begin, m_end - m_begin);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    *line = bytes;
    *offset = m_position;
    m_position += m_end - m_begin;
    m_begin = m_end;
    return true;
}
