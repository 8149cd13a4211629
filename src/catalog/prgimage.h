#pragma once
// The bytes of one ECU description file (.prg) and the parsers of its job directory, table
// directory, table bodies, info text and job descriptions. An image holds either the whole file,
// read once (a catalog scan or the job browser decodes everything from one read), or an open file
// from which each parser reads only the ranges it needs (PRGUtils's single operations). Every
// count, size and position stored in the file is bounded by the bytes the file really has.
// Use an image on one thread at a time; images of the same file on several threads are fine.

#include "catalog/prgjobdescription.h"
#include "catalog/prgtable.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The job directory of a file: (job name, job address) in file order.
using PRGJobDirectory = QList<QPair<QString, qint32>>;

class PrgImage
{
public:
    // A null image: every parser gives its empty result.
    PrgImage() = default;
    // The whole file already in memory.
    explicit PrgImage(const QByteArray &bytes);
    // The largest description file read whole; a larger one gives a null image.
    static constexpr qint64 MaxFileBytes = 128 * 1024 * 1024;
    // Reads the whole file once; a file that cannot be read, or is no regular file, gives a null
    // image.
    static PrgImage readFile(const QString &path);
    // Opens the file and reads ranges on demand; a file that cannot be opened gives a null image.
    static PrgImage openFile(const QString &path);

    bool isNull() const { return m_size < 0; }
    qint64 size() const { return qMax<qint64>(0, m_size); }

    // Names as stored (untrimmed), addresses as stored.
    PRGJobDirectory jobDirectory() const;
    QStringList tableNames() const;
    // The table whose name equals tableName exactly (the first of that name); nothing when the
    // file has none or tableName is empty. ecu is stored in the table as given.
    std::optional<PRGTable> table(const QString &tableName, const QString &ecu) const;
    // The descrambled info text, never longer than the file holds; empty without info block.
    QByteArray infoBytes() const;
    QString infoText() const { return QString::fromLatin1(infoBytes()); }
    // The info text up to and including its first line feed; a text without one goes on through
    // the following bytes of the file up to a line feed or the end of the file.
    QString infoFirstLine() const;
    QHash<QString, PRGJobDescription> jobDescriptions() const;

    // Why the info text cannot be read ("no info block", "info block position 70000 is outside
    // the file of 512 bytes", ...); empty when it can.
    QString infoProblem() const;

private:
    struct TableEntry
    {
        QByteArray name; // Latin-1, up to its first 0 byte
        qint32 bodyPos = 0;
        qint32 columns = 0;
        qint32 rows = 0;
    };

    // The bytes from pos, at most length of them, cut at the end of the file; empty for a
    // position outside it. The view stays valid until the next call.
    QByteArrayView range(qint64 pos, qint64 length) const;
    bool plainInt32At(qint64 pos, qint32 *value) const;
    // The position and length of the info text, bounded by the file; false with a reason.
    bool infoExtent(qint64 *start, qint64 *length, QString *problem) const;
    // The table directory, decoded at its first use; its stored count is bounded by the entries
    // the file holds.
    const QList<TableEntry> &tableDirectory() const;

    QByteArray m_bytes; // the whole file, when read whole
    std::shared_ptr<QFile> m_file; // the open file, when read range by range
    mutable QByteArray m_window; // the last range read from m_file
    mutable std::optional<QList<TableEntry>> m_tables;
    qint64 m_size = -1;
};
