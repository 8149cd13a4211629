#pragma once
// Writes ECU description files (.prg) in the layout Morva's reader expects: header, job directory,
// table directory and bodies, info block. Used by the prgwriter program (sample ECU set), by tests
// to build their fixtures, by the EDIABAS stand-in's tests and by benchmarks. Qt Core only; a plain
// value object, use it on one thread at a time.
//
// File layout written (all integers 32-bit little-endian):
//   0..255   header; 132 table directory position, 136 job directory position, 144 info position
//   job directory: count (plain), then 68-byte entries (scrambled)
//   table directory: count (scrambled), then 80-byte entries (scrambled)
//   table bodies: fields, each ended by a scrambled 0 byte (scrambled)
//   info block: length (plain), then the info text (scrambled)
//   trailer: optional raw bytes, stored as given

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct PrgWriterField
{
    QString name;
    QString type;
    QString comment; // a line feed splits it into several comment lines
};

struct PrgWriterJob
{
    QString name;
    std::optional<qint32> address; // unset: a made-up address from the job's position
    QStringList comments;
    QList<PrgWriterField> args;
    QList<PrgWriterField> results;
};

struct PrgWriterTable
{
    QString name;
    QStringList header;
    QList<QStringList> rows; // each row is padded or cut to the header's width

    // Fixture controls: leave unset for a consistent table.
    std::optional<qint32> storedRows; // written into the entry instead of rows.size()
    std::optional<qint32> storedColumns; // written instead of header.size()
    std::optional<QByteArray> rawBody; // plain (unscrambled) body bytes used instead of the fields
    std::optional<qint32> bodyPosition; // written instead of the real body position
    qint32 reserved = 0; // bytes 68-71 of the entry

    // A table of these plain body bytes, with the stated size written into its entry.
    static PrgWriterTable raw(
        const QString &name, qint32 columns, qint32 rows, const QByteArray &body);
};

// Where the structures of the last built file lie, so tests can patch or cut it precisely.
struct PrgWriterLayout
{
    qint64 jobDirectory = 0;
    qint64 tableDirectory = 0;
    QList<qint64> tableBodies;
    qint64 infoBlock = 0;
    qint64 trailer = 0;
    qint64 size = 0;
};

class PrgWriter
{
public:
    static constexpr int HeaderBytes = 256;

    // Info text ----------------------------------------------------------------------------------
    // The first info line: "ECU:" + description.
    void setEcuDescription(const QString &description) { m_ecuDescription = description; }
    // Lines written after the ECU line and before the first job (e.g. "ORIGIN:...").
    void addInfoLine(const QString &line) { m_infoLines.append(line); }
    // Replaces the generated info text by these exact Latin-1 bytes.
    void setRawInfoText(const QByteArray &latin1) { m_rawInfo = latin1; }
    // false: the header says the file has no info block (-1).
    void setHasInfoBlock(bool has) { m_hasInfo = has; }
    // Written into the info block instead of the text's real length.
    void setStoredInfoLength(qint32 length) { m_storedInfoLength = length; }

    // Jobs and tables ----------------------------------------------------------------------------
    void addJob(const PrgWriterJob &job) { m_jobs.append(job); }
    void addJob(const QString &name) { m_jobs.append(PrgWriterJob{name, {}, {}, {}, {}}); }
    void addTable(const PrgWriterTable &table) { m_tables.append(table); }
    void addTable(const QString &name, const QStringList &header, const QList<QStringList> &rows);
    // Written instead of the real entry counts.
    void setStoredJobCount(qint32 count) { m_storedJobCount = count; }
    void setStoredTableCount(qint32 count) { m_storedTableCount = count; }
    // Raw bytes stored unchanged after the info block.
    void setTrailer(const QByteArray &bytes) { m_trailer = bytes; }

    const QList<PrgWriterJob> &jobs() const { return m_jobs; }
    const QList<PrgWriterTable> &tables() const { return m_tables; }

    // Output -------------------------------------------------------------------------------------
    // The info text as it will be stored (before scrambling).
    QByteArray infoText() const;
    QByteArray toBytes(PrgWriterLayout *layout = nullptr) const;
    // Writes the file atomically; on failure returns false and, when given, sets error.
    bool writeFile(const QString &path, QString *error = nullptr) const;

    // Helpers for fixtures that damage a file after building it.
    static void patchInt32(QByteArray &bytes, qint64 offset, qint32 value);
    static QByteArray scrambled(const QByteArray &plain);

private:
    QString m_ecuDescription;
    QStringList m_infoLines;
    std::optional<QByteArray> m_rawInfo;
    bool m_hasInfo = true;
    std::optional<qint32> m_storedInfoLength;
    QList<PrgWriterJob> m_jobs;
    QList<PrgWriterTable> m_tables;
    std::optional<qint32> m_storedJobCount;
    std::optional<qint32> m_storedTableCount;
    QByteArray m_trailer;
};
