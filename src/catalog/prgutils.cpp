#include "catalog/prgutils.h"

#include "catalog/ecupathresolver.h"
#include "catalog/prgformat.h"

#include "core/morvalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringTokenizer>
#include <QtEndian>

#include <cstring>

namespace {

qint32 leInt32(const char *bytes)
{
    return qFromLittleEndian<qint32>(reinterpret_cast<const uchar *>(bytes));
}

// Reads the plain little-endian integer stored at pos; false when the file does not reach that far.
bool readPlainInt32At(QFile &file, qint64 pos, qint32 *value)
{
    if (pos < 0 || pos + 4 > file.size() || !file.seek(pos))
        return false;
    char bytes[4];
    if (file.read(bytes, 4) != 4)
        return false;
    *value = leInt32(bytes);
    return true;
}

// Seeks to a position read from the file itself; a negative or out-of-file position is refused
// (QIODevice would otherwise warn, or silently read nothing).
bool seekStored(QFile &file, qint64 pos)
{
    return pos >= 0 && pos <= file.size() && file.seek(pos);
}

void descrambleInPlace(char *bytes, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        bytes[i] = PrgFormat::descramble(bytes[i]);
}

// Latin-1 text of a fixed-size name field, up to its first 0 byte.
QString nameField(const char *bytes)
{
    return QString::fromLatin1(bytes, int(qstrnlen(bytes, PrgFormat::NameFieldSize)));
}

// Hands out the file's bytes from 8 KiB blocks, for the scans that go byte by byte by nature
// (table fields, the first info line); QIODevice::getChar per byte costs several times the scan.
class ByteReader
{
public:
    enum FieldEnd { Terminated, Overlong, EndOfFile };

    explicit ByteReader(QFile &file) : m_file(file) {}

    bool next(char *byte)
    {
        if (m_pos == m_block.size() && !refill())
            return false;
        *byte = m_block.at(m_pos++);
        return true;
    }

    // Appends the descrambled bytes of one field to out, reading at most limit bytes: up to and
    // including the byte that descrambles to 0 (appended as a TAB), or limit bytes without one.
    FieldEnd readField(QByteArray &out, int limit)
    {
        int taken = 0;
        while (taken < limit) {
            if (m_pos == m_block.size() && !refill())
                return EndOfFile;
            const char *data = m_block.constData() + m_pos;
            const int available = qMin(int(m_block.size()) - m_pos, limit - taken);
            // A stored byte equal to the key is the one that descrambles to 0.
            const void *hit = std::memchr(data, char(PrgFormat::ScrambleKey), size_t(available));
            const int length = hit ? int(static_cast<const char *>(hit) - data) : available;
            const qsizetype start = out.size();
            out.resize(start + length);
            char *target = out.data() + start;
            for (int i = 0; i < length; ++i)
                target[i] = PrgFormat::descramble(data[i]);
            m_pos += length;
            taken += length;
            if (hit) {
                ++m_pos;
                out.append('\t');
                return Terminated;
            }
        }
        return Overlong;
    }

private:
    bool refill()
    {
        m_block = m_file.read(BlockSize);
        m_pos = 0;
        return !m_block.isEmpty();
    }

    static constexpr qint64 BlockSize = 8 * 1024;
    QFile &m_file;
    QByteArray m_block;
    int m_pos = 0;
};

// Walks the table directory and reports each descrambled entry until visit returns false.
// Reading stops at the end of the file however large the stored count is.
template <typename Visit>
void walkTableDirectory(QFile &file, Visit visit)
{
    qint32 directory = 0;
    if (!readPlainInt32At(file, PrgFormat::TableDirectoryOffset, &directory)
        || !seekStored(file, directory))
        return;
    char countBytes[4];
    if (file.read(countBytes, 4) != 4)
        return;
    descrambleInPlace(countBytes, 4);
    const qint32 count = leInt32(countBytes);
    char entry[PrgFormat::TableEntrySize];
    for (qint32 i = 0; i < count; ++i) {
        if (file.read(entry, PrgFormat::TableEntrySize) != PrgFormat::TableEntrySize)
            return;
        descrambleInPlace(entry, PrgFormat::TableEntrySize);
        if (!visit(entry))
            return;
    }
}

} // namespace

PRGUtils *PRGUtils::instance()
{
    static PRGUtils *const utils = [] {
        auto *created = new PRGUtils;  // lives until the process ends
        created->resolveEcuPath();
        return created;
    }();
    return utils;
}

// ---- ECU directory ------------------------------------------------------------------------------

QString PRGUtils::resolveEcuPath()
{
    // ---- ECU directory resolution: delegated to EcuPathResolver ----
    // The road through the EDIABAS settings and installations is the resolver's; this object only
    // keeps the answer. The resolution runs outside the lock.
    const QString path = EcuPathResolver::resolve();
    setEcuPath(path);
    return path;
}

QString PRGUtils::getEcuPath() const
{
    QMutexLocker lock(&m_mutex);
    return m_ecuPath;
}

void PRGUtils::setEcuPath(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_ecuPath = path;
}

QString PRGUtils::prgFilePath(const QString &ecu) const
{
    const QString directory = getEcuPath();
    if (ecu.isEmpty() || directory.isEmpty())
        return QString();
    if (!isPlainFileName(ecu)) {
        MLOG_WARN("prgutils", QStringLiteral("refused ECU file name: %1").arg(ecu));
        return QString();
    }
    return EcuPathResolver::prgFilePath(directory, ecu);
}

bool PRGUtils::isPlainFileName(const QString &fileName)
{
    return !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\'))
        && !fileName.contains(QLatin1String("..")) && !fileName.contains(QChar(0));
}

bool PRGUtils::openInEcuDirectory(const QString &fileName, QFile &file) const
{
    const QString directory = getEcuPath();
    if (directory.isEmpty())
        return false;
    if (!isPlainFileName(fileName)) {
        MLOG_WARN("prgutils", QStringLiteral("refused ECU file name: %1").arg(fileName));
        return false;
    }
    file.setFileName(directory + QLatin1Char('/') + fileName);
    return file.open(QIODevice::ReadOnly);
}

// ---- Job directory ------------------------------------------------------------------------------

PRGJobDirectory PRGUtils::readJobDirectoryFrom(QFile &file)
{
    PRGJobDirectory jobs;
    qint32 directory = 0;
    qint32 count = 0;
    if (!readPlainInt32At(file, PrgFormat::JobDirectoryOffset, &directory)
        || !readPlainInt32At(file, directory, &count))
        return jobs;
    char entry[PrgFormat::JobEntrySize];
    // A count beyond the file ends at its last whole entry.
    for (qint32 i = 0; i < count; ++i) {
        if (file.read(entry, PrgFormat::JobEntrySize) != PrgFormat::JobEntrySize)
            break;
        descrambleInPlace(entry, PrgFormat::JobEntrySize);
        jobs.append(qMakePair(nameField(entry), leInt32(entry + PrgFormat::NameFieldSize)));
    }
    return jobs;
}

PRGJobDirectory PRGUtils::readJobDirectory(const QString &fileName) const
{
    QFile file;
    if (!openInEcuDirectory(fileName, file))
        return {};
    PRGJobDirectory jobs = readJobDirectoryFrom(file);
    for (auto &job : jobs)
        job.first = job.first.trimmed();
    return jobs;
}

QStringList PRGUtils::readJobNames(const QString &fileName) const
{
    QFile file;
    if (!openInEcuDirectory(fileName, file))
        return {};
    const PRGJobDirectory jobs = readJobDirectoryFrom(file);
    QStringList names;
    names.reserve(jobs.size());
    for (const auto &job : jobs)
        names.append(job.first);
    return names;
}

// ---- Tables -------------------------------------------------------------------------------------

QStringList PRGUtils::readTableNames(const QString &fileName) const
{
    QFile file;
    if (!openInEcuDirectory(fileName, file))
        return {};
    QStringList names;
    walkTableDirectory(file, [&names](const char *entry) {
        names.append(nameField(entry));
        return true;
    });
    return names;
}

PRGTable *PRGUtils::readTable(const QString &fileName, const QString &tableName) const
{
    if (tableName.isEmpty())
        return nullptr;
    QFile file;
    if (!openInEcuDirectory(fileName, file))
        return nullptr;

    bool found = false;
    qint32 bodyPos = 0;
    qint32 columns = 0;
    qint32 rows = 0;
    walkTableDirectory(file, [&](const char *entry) {
        if (nameField(entry) != tableName)
            return true;
        found = true;
        bodyPos = leInt32(entry + PrgFormat::TableEntryBodyPos);
        columns = leInt32(entry + PrgFormat::TableEntryColumns);
        rows = leInt32(entry + PrgFormat::TableEntryRows);
        return false;
    });
    if (!found)
        return nullptr;

    QByteArray buffer;
    if (seekStored(file, bodyPos)) {
        qint64 lines = qMax<qint64>(0, qint64(rows) + 1);
        // Without columns a line only replaces the buffer's last byte by a line feed, so every
        // line after the first leaves the text as it is; no need to spin through a huge count.
        if (columns < 1)
            lines = qMin<qint64>(lines, 1);
        ByteReader reader(file);
        bool endOfFile = false;
        for (qint64 line = 0; line < lines && !endOfFile; ++line) {
            const qsizetype lineStart = buffer.size();
            for (qint32 column = 0; column < columns && !endOfFile; ++column)
                endOfFile = reader.readField(buffer, PrgFormat::MaxFieldLength) == ByteReader::EndOfFile;
            if (endOfFile) {
                // A body cut short keeps its complete lines only.
                buffer.truncate(lineStart);
                break;
            }
            if (!buffer.isEmpty())
                buffer.chop(1);
            buffer.append('\n');
        }
    }
    return new PRGTable(rows, columns, tableName, QString::fromLatin1(buffer), fileName);
}

// ---- Info text ----------------------------------------------------------------------------------

QByteArray PRGUtils::readInfoBytes(QFile &file)
{
    qint32 info = 0;
    qint32 length = 0;
    // -1 marks a file without info block; any other negative position is damage.
    if (!readPlainInt32At(file, PrgFormat::InfoBlockOffset, &info) || info < 0
        || !readPlainInt32At(file, info, &length) || length <= 0)
        return QByteArray();
    // Never trust the stored length further than the file reaches.
    const qint64 available = file.size() - file.pos();
    QByteArray bytes = file.read(qMin<qint64>(length, available));
    descrambleInPlace(bytes.data(), bytes.size());
    return bytes;
}

QString PRGUtils::readInfoText(const QString &fileName) const
{
    const QString path = prgFilePath(fileName);
    if (path.isEmpty())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(readInfoBytes(file));
}

QString PRGUtils::readInfoFirstLine(const QString &fileName) const
{
    const QString path = prgFilePath(fileName);
    if (path.isEmpty())
        return QString();
    QFile file(path);
    qint32 info = 0;
    if (!file.open(QIODevice::ReadOnly)
        || !readPlainInt32At(file, PrgFormat::InfoBlockOffset, &info)
        || info < 0 || !seekStored(file, qint64(info) + 4))
        return QString();
    // The stored length does not bound this line: it ends at the first line feed of the file.
    QByteArray line;
    ByteReader reader(file);
    char stored;
    while (reader.next(&stored)) {
        const char plain = PrgFormat::descramble(stored);
        line.append(plain);
        if (plain == '\n')
            break;
    }
    return QString::fromLatin1(line);
}

// ---- Job descriptions ---------------------------------------------------------------------------

QHash<QString, PRGJobDescription> PRGUtils::parseJobDescriptions(const QString &fileName) const
{
    QHash<QString, PRGJobDescription> jobs;
    QFile file;
    if (!openInEcuDirectory(fileName, file))
        return jobs;
    const QString text = QString::fromLatin1(readInfoBytes(file));

    static const QLatin1String jobNamePrefix("JOBNAME:");
    static const QLatin1String jobCommentPrefix("JOBCOMMENT:");
    static const QLatin1String argPrefix("ARG:");
    static const QLatin1String argTypePrefix("ARGTYPE:");
    static const QLatin1String argCommentPrefix("ARGCOMMENT:");
    static const QLatin1String resultPrefix("RESULT:");
    static const QLatin1String resultTypePrefix("RESULTTYPE:");
    static const QLatin1String resultCommentPrefix("RESULTCOMMENT:");

    auto appendComment = [](PRGJobField &field, QStringView value) {
        if (field.comment.isEmpty()) {
            field.comment = value.toString();
        } else {
            field.comment += QLatin1Char('\n');
            field.comment += value;
        }
    };

    PRGJobDescription *job = nullptr;  // stays valid: the hash is not changed while it is held
    int arg = -1;
    int result = -1;
    // Views, not copies: only the values that are kept become strings.
    for (const QStringView rawLine : QStringTokenizer(text, u'\n')) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(jobNamePrefix)) {
            const QString name = line.mid(jobNamePrefix.size()).toString();
            job = &*jobs.insert(name, PRGJobDescription(name));
            arg = -1;
            result = -1;
        } else if (line.startsWith(jobCommentPrefix)) {
            if (job)
                job->comments.append(line.mid(jobCommentPrefix.size()).toString());
        } else if (line.startsWith(argPrefix)) {
            if (job) {
                job->args.append(PRGJobField(line.mid(argPrefix.size()).toString()));
                arg = job->args.size() - 1;
                result = -1;
            }
        } else if (line.startsWith(argTypePrefix)) {
            if (job && arg >= 0)
                job->args[arg].type = line.mid(argTypePrefix.size()).toString();
        } else if (line.startsWith(argCommentPrefix)) {
            if (job && arg >= 0)
                appendComment(job->args[arg], line.mid(argCommentPrefix.size()));
        } else if (line.startsWith(resultPrefix)) {
            if (job) {
                job->results.append(PRGJobField(line.mid(resultPrefix.size()).toString()));
                result = job->results.size() - 1;
                arg = -1;
            }
        } else if (line.startsWith(resultTypePrefix)) {
            if (job && result >= 0)
                job->results[result].type = line.mid(resultTypePrefix.size()).toString();
        } else if (line.startsWith(resultCommentPrefix)) {
            if (job && result >= 0)
                appendComment(job->results[result], line.mid(resultCommentPrefix.size()));
        }
    }
    return jobs;
}
