/*
 * Decodes the bytes of a description file into job names, job descriptions and tables, which are
 * only looked up afterwards. Parsing follows 32-bit offsets stored at fixed places to the job
 * directory, the info text and the table directory, and unscrambles names and texts with an
 * exclusive-or. Without a readable job directory it returns null, while damage in the other parts
 * only shortens or empties what they yield. Offsets and counts come from the file itself, so they
 * are checked against its size or a fixed limit before use.
 */
#include "platform/ediabas_sim/simprgfile.h"

#include <QFile>
#include <QList>
#include <cstring>

namespace ediabassim {

namespace {

// This and the other two directory and info offsets are not where the parts begin but where the
// file stores their positions.
constexpr qsizetype JobDirectoryOffset = 136;
constexpr qsizetype InfoOffset = 144;
constexpr qsizetype TableDirectoryOffset = 132;
constexpr qsizetype TableEntrySize = 80;
// The stride from entry to entry; the name fills the first 64 bytes and the last four are not used
// here.
constexpr qsizetype JobEntrySize = 68;
constexpr qsizetype JobNameSize = 64;
// No real description file comes near this; it bounds what a damaged count can make us read.
constexpr qint32 MaxJobs = 100000;

// Reads a little-endian number: the bytes 10 02 00 00 (hex) give 528. On failure *value stays
// untouched, so callers set a default first.
bool readInt(const QByteArray &bytes, qsizetype pos, qint32 *value)
{
    if (pos < 0 || pos + 4 > bytes.size())
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + pos);
    *value = qint32(
        quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24));
    return true;
}

// Exclusive-or undoes itself, so the same step would also scramble. The result is shorter than
// length when the bytes end early.
QByteArray descramble(const QByteArray &bytes, qsizetype pos, qsizetype length)
{
    QByteArray out = bytes.mid(pos, length);
    for (char &c : out)
        c = char(static_cast<unsigned char>(c) ^ SimPrgFile::ScrambleKey);
    return out;
}

// The caller must have checked that the line starts with prefix, since this only cuts off that
// many bytes.
QByteArray afterPrefix(const QByteArray &line, const char *prefix)
{
    return line.mid(qsizetype(std::strlen(prefix)));
}

} // namespace

std::shared_ptr<const SimPrgFile> SimPrgFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return parse(file.readAll());
}

std::shared_ptr<const SimPrgFile> SimPrgFile::parse(const QByteArray &bytes)
{
    qint32 jobDirectory = 0;
    qint32 count = 0;
    // The directory starts with its entry count, which is stored plain, unlike the count of the
    // table directory.
    if (!readInt(bytes, JobDirectoryOffset, &jobDirectory) || !readInt(bytes, jobDirectory, &count))
        return nullptr;

    auto file = std::make_shared<SimPrgFile>();
    const qint32 jobs = qBound(0, count, MaxJobs);
    for (qint32 i = 0; i < jobs; ++i) {
        // The 4 skips the count: with the directory at 1000, entry 2 starts at 1000 + 4 + 2 * 68 =
        // 1140.
        const qsizetype pos = qsizetype(jobDirectory) + 4 + qsizetype(i) * JobEntrySize;
        if (pos + JobEntrySize > bytes.size())
            break; // a directory cut short keeps the entries read so far
        QByteArray name = descramble(bytes, pos, JobNameSize);
        // Must follow the unscrambling, because the terminator is not a zero byte in the file.
        const qsizetype end = name.indexOf('\0');
        if (end >= 0)
            name.truncate(end);
        name = name.trimmed();
        file->m_jobNames.push_back(name);
        // When two names differ only in case, the list keeps both and the later one wins the
        // lookup.
        file->m_jobByUpperName.insert(name.toUpper(), name);
    }

    // A stored offset of -1 means that there is no info text; the file is still accepted.
    qint32 info = -1;
    qint32 length = 0;
    if (readInt(bytes, InfoOffset, &info) && info != -1 && readInt(bytes, info, &length)
        && length > 0) {
        // Cuts a length that runs past the end: in a file of 1000 bytes with the text's length
        // field at 900, at most 96 bytes are taken.
        const qsizetype available = qMax<qsizetype>(0, bytes.size() - (qsizetype(info) + 4));
        file->parseInfoText(
            descramble(bytes, qsizetype(info) + 4, qMin<qsizetype>(length, available)));
    }
    file->readTables(bytes);
    return file;
}

void SimPrgFile::readTables(const QByteArray &bytes)
{
    qint32 directory = 0;
    if (!readInt(bytes, TableDirectoryOffset, &directory) || directory < 0
        || directory + 4 > bytes.size())
        return;
    qint32 count = 0;
    readInt(descramble(bytes, directory, 4), 0, &count);
    // Bodies of a sound file do not overlap, so all its tables together take no more bytes than
    // the file has; entries that point many times at one body stop there.
    qint64 budget = bytes.size();
    for (qint32 i = 0; i < qBound(0, count, MaxJobs); ++i) {
        const qsizetype pos = qsizetype(directory) + 4 + qsizetype(i) * TableEntrySize;
        if (pos + TableEntrySize > bytes.size())
            return;
        const QByteArray entry = descramble(bytes, pos, TableEntrySize);
        // A name may fill all 64 bytes without a terminator, hence the bounded length.
        const QByteArray name(entry.constData(), qstrnlen(entry.constData(), 64));
        qint32 body = 0, columns = 0, rows = 0;
        readInt(entry, 64, &body);
        readInt(entry, 72, &columns);
        readInt(entry, 76, &rows);
        // The first table of a name is kept and later ones are skipped.
        if (body < 0 || columns < 1 || rows < 0 || m_tables.contains(name) || budget <= 0)
            continue;
        // Every field takes at least its terminator byte: a table declaring more columns than the
        // bytes left after its body position cannot be in this file (and padding its rows to
        // that width would allocate without bound).
        if (body >= bytes.size() || columns > bytes.size() - body)
            continue;
        // Fields end at a byte that descrambles to 0; the header line comes first.
        qsizetype at = body;
        // Looks for the key byte itself, since 0 exclusive-or the key is the key, and so finds the
        // end before unscrambling. If the file ends without a terminator, at lands one past its
        // size, which is why the loops test it before each call.
        auto nextField = [&]() {
            const qsizetype end = bytes.indexOf(char(ScrambleKey), at);
            const qsizetype stop = end < 0 ? bytes.size() : end;
            QByteArray field = descramble(bytes, at, stop - at);
            at = stop + 1;
            return field;
        };
        Table table;
        // Runs rows + 1 times because of the header. The 64-bit counter keeps the <= test from
        // overflowing at the largest row count.
        for (qint64 row = 0; row <= rows && at < bytes.size() && budget > 0; ++row) {
            const qsizetype rowStart = at;
            QList<QByteArray> fields;
            for (qint32 c = 0; c < columns && at < bytes.size(); ++c)
                fields.append(nextField());
            // Padding is charged too: a row of 5 columns cut off after 2 fields that took 6 bytes
            // costs 6 + 3 = 9.
            budget -= qMin(at, bytes.size()) - rowStart + (columns - fields.size());
            while (fields.size() < columns)
                fields.append(QByteArray());
            if (row == 0)
                table.header = fields;
            else
                table.rows.append(fields);
        }
        m_tables.insert(name, table);
    }
}

const SimPrgFile::Table *SimPrgFile::table(const QByteArray &name) const
{
    const auto it = m_tables.constFind(name);
    return it == m_tables.constEnd() ? nullptr : &it.value();
}

QByteArray SimPrgFile::faultText(const QByteArray &tableName, quint32 code) const
{
    const Table *t = table(tableName);
    if (!t)
        return {};
    // Falls back to the first column for the code and the second for the text when the header
    // lacks these names.
    const int ort = qMax(0, t->column("ORT"));
    const int text = t->column("ORTTEXT") >= 0 ? t->column("ORTTEXT") : 1;
    for (const QList<QByteArray> &row : t->rows) {
        bool ok = false;
        // The size test covers one-column tables. The ok test must come after the conversion that
        // sets it; without it, a cell that is no number would read as 0 and match code 0.
        if (text < row.size() && row.at(ort).trimmed().toUInt(&ok, 0) == code && ok)
            return row.at(text).trimmed();
    }
    return {};
}

QByteArray SimPrgFile::findJob(const QByteArray &name) const
{
    return m_jobByUpperName.value(name.trimmed().toUpper());
}

const SimJobDescription *SimPrgFile::description(const QByteArray &jobName) const
{
    const auto it = m_descriptions.constFind(jobName.toUpper());
    return it == m_descriptions.constEnd() ? nullptr : &it.value();
}

// Works line by line, with three pointers remembering the job, argument and result that following
// lines belong to.
void SimPrgFile::parseInfoText(const QByteArray &text)
{
    SimJobDescription *job = nullptr;
    SimField *arg = nullptr;
    SimField *result = nullptr;
    bool firstLine = true;
    for (const QByteArray &raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        // The first line is not used up here: it still goes through the tests below.
        if (firstLine) {
            firstLine = false;
            if (line.startsWith("ECU:"))
                m_ecuDescription = afterPrefix(line, "ECU:").trimmed();
        }
        if (line.isEmpty())
            continue;
        if (line.startsWith("JOBNAME:")) {
            const QByteArray name = afterPrefix(line, "JOBNAME:").trimmed();
            SimJobDescription description;
            description.name = name;
            // The pointer leads into the hash and holds until the next insertion, which happens
            // only here and replaces it at once. A repeated job name starts again from an empty
            // description.
            job = &(m_descriptions[name.toUpper()] = description);
            arg = nullptr;
            result = nullptr;
        } else if (!job) {
            continue;
        } else if (line.startsWith("ARG:")) {
            // Appending may move the vector's elements, so the pointer is taken anew each time.
            // Clearing the other pointer keeps a stray RESULTTYPE: line from changing an earlier
            // result.
            job->args.push_back({afterPrefix(line, "ARG:").trimmed(), {}, {}});
            arg = &job->args.back();
            result = nullptr;
        } else if (line.startsWith("ARGTYPE:")) {
            if (arg)
                arg->type = afterPrefix(line, "ARGTYPE:").trimmed();
        } else if (line.startsWith("ARGCOMMENT:")) {
            if (arg && arg->comment.isEmpty())
                arg->comment = afterPrefix(line, "ARGCOMMENT:").trimmed();
        } else if (line.startsWith("RESULT:")) {
            job->results.push_back({afterPrefix(line, "RESULT:").trimmed(), {}, {}});
            result = &job->results.back();
            arg = nullptr;
        } else if (line.startsWith("RESULTTYPE:")) {
            if (result)
                result->type = afterPrefix(line, "RESULTTYPE:").trimmed();
        } else if (line.startsWith("RESULTCOMMENT:")) {
            // Only the first comment line that is not empty is kept.
            if (result && result->comment.isEmpty())
                result->comment = afterPrefix(line, "RESULTCOMMENT:").trimmed();
        }
    }
}

} // namespace ediabassim
