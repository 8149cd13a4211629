#include "prgwriter.h"

#include "catalog/prgformat.h"

#include <QSaveFile>
#include <QtEndian>

namespace {

void appendInt32(QByteArray &out, qint32 value)
{
    char bytes[4];
    qToLittleEndian<qint32>(value, reinterpret_cast<uchar *>(bytes));
    out.append(bytes, 4);
}

void appendScrambled(QByteArray &out, const QByteArray &plain)
{
    for (char c : plain)
        out.append(PrgFormat::scramble(c));
}

// A fixed-size name field: Latin-1, cut to the field, zero padded.
QByteArray nameField(const QString &name)
{
    QByteArray field = name.toLatin1().left(PrgFormat::NameFieldSize);
    field.append(PrgFormat::NameFieldSize - field.size(), '\0');
    return field;
}

QByteArray int32Bytes(qint32 value)
{
    QByteArray bytes;
    appendInt32(bytes, value);
    return bytes;
}

void appendFieldLines(QByteArray &text, const char *prefix, const char *typePrefix,
    const char *commentPrefix, const PrgWriterField &field)
{
    text += prefix + field.name.toLatin1() + '\n';
    if (!field.type.isEmpty())
        text += typePrefix + field.type.toLatin1() + '\n';
    if (!field.comment.isEmpty()) {
        const QStringList lines = field.comment.split(QLatin1Char('\n'));
        for (const QString &line : lines)
            text += commentPrefix + line.toLatin1() + '\n';
    }
}

} // namespace

PrgWriterTable PrgWriterTable::raw(
    const QString &name, qint32 columns, qint32 rows, const QByteArray &body)
{
    PrgWriterTable table;
    table.name = name;
    table.storedColumns = columns;
    table.storedRows = rows;
    table.rawBody = body;
    return table;
}

void PrgWriter::addTable(
    const QString &name, const QStringList &header, const QList<QStringList> &rows)
{
    PrgWriterTable table;
    table.name = name;
    table.header = header;
    table.rows = rows;
    m_tables.append(table);
}

QByteArray PrgWriter::infoText() const
{
    if (m_rawInfo)
        return *m_rawInfo;
    QByteArray text = "ECU:" + m_ecuDescription.toLatin1() + '\n';
    for (const QString &line : m_infoLines)
        text += line.toLatin1() + '\n';
    for (const PrgWriterJob &job : m_jobs) {
        text += '\n';
        text += "JOBNAME:" + job.name.toLatin1() + '\n';
        for (const QString &comment : job.comments)
            text += "JOBCOMMENT:" + comment.toLatin1() + '\n';
        for (const PrgWriterField &arg : job.args)
            appendFieldLines(text, "ARG:", "ARGTYPE:", "ARGCOMMENT:", arg);
        for (const PrgWriterField &result : job.results)
            appendFieldLines(text, "RESULT:", "RESULTTYPE:", "RESULTCOMMENT:", result);
    }
    return text;
}

QByteArray PrgWriter::toBytes(PrgWriterLayout *layout) const
{
    PrgWriterLayout where;
    QByteArray out(HeaderBytes, '\0');
    // A readable tag so a hex dump shows where a fixture came from; the reader ignores it.
    out.replace(0, 16, QByteArray("MORVA PRGWRITER\0", 16));

    // Job directory.
    where.jobDirectory = out.size();
    appendInt32(out, m_storedJobCount.value_or(m_jobs.size()));
    for (int i = 0; i < m_jobs.size(); ++i) {
        const PrgWriterJob &job = m_jobs.at(i);
        QByteArray entry = nameField(job.name);
        entry += int32Bytes(job.address.value_or(0x1000 + 0x80 * i));
        appendScrambled(out, entry);
    }

    // Table directory: entries first, bodies after them, so the body positions are known once
    // the directory's size is.
    where.tableDirectory = out.size();
    appendScrambled(out, int32Bytes(m_storedTableCount.value_or(m_tables.size())));
    QList<QByteArray> bodies;
    for (const PrgWriterTable &table : m_tables) {
        QByteArray body;
        if (table.rawBody) {
            body = *table.rawBody;
        } else {
            const int width = table.header.size();
            QList<QStringList> lines;
            lines.append(table.header);
            lines.append(table.rows);
            for (QStringList line : lines) {
                while (line.size() < width)
                    line.append(QString());
                for (int c = 0; c < width; ++c)
                    body += line.at(c).toLatin1() + '\0';
            }
        }
        bodies.append(body);
    }
    qint64 bodyPos = out.size() + qint64(m_tables.size()) * PrgFormat::TableEntrySize;
    for (int i = 0; i < m_tables.size(); ++i) {
        const PrgWriterTable &table = m_tables.at(i);
        where.tableBodies.append(bodyPos);
        QByteArray entry = nameField(table.name);
        entry += int32Bytes(table.bodyPosition.value_or(qint32(bodyPos)));
        entry += int32Bytes(table.reserved);
        entry += int32Bytes(table.storedColumns.value_or(table.header.size()));
        entry += int32Bytes(table.storedRows.value_or(table.rows.size()));
        appendScrambled(out, entry);
        bodyPos += bodies.at(i).size();
    }
    for (const QByteArray &body : bodies)
        appendScrambled(out, body);

    // Info block.
    if (m_hasInfo) {
        where.infoBlock = out.size();
        const QByteArray text = infoText();
        appendInt32(out, m_storedInfoLength.value_or(text.size()));
        appendScrambled(out, text);
    } else {
        where.infoBlock = PrgFormat::NoInfoBlock;
    }

    where.trailer = out.size();
    out += m_trailer;
    where.size = out.size();

    patchInt32(out, PrgFormat::TableDirectoryOffset, qint32(where.tableDirectory));
    patchInt32(out, PrgFormat::JobDirectoryOffset, qint32(where.jobDirectory));
    patchInt32(out, PrgFormat::InfoBlockOffset, qint32(where.infoBlock));
    if (layout)
        *layout = where;
    return out;
}

bool PrgWriter::writeFile(const QString &path, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(toBytes());
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void PrgWriter::patchInt32(QByteArray &bytes, qint64 offset, qint32 value)
{
    if (offset < 0 || offset + 4 > bytes.size())
        return;
    qToLittleEndian<qint32>(value, reinterpret_cast<uchar *>(bytes.data() + offset));
}

QByteArray PrgWriter::scrambled(const QByteArray &plain)
{
    QByteArray out;
    appendScrambled(out, plain);
    return out;
}
