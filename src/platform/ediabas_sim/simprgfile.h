#pragma once
// The stand-in's own reader of an ECU description file (.prg): the job directory and the job
// descriptions of the info text, which is all the simulation needs. Built once per file and then
// read from any thread without locking.

#include "platform/ediabas_sim/simjobdescription.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

namespace ediabassim {

class SimPrgFile
{
public:
    // Exclusive-or key of the scrambled parts of every .prg file.
    static constexpr unsigned char ScrambleKey = 0xF7;

    // Reads the file; returns null when it cannot be opened or is not a description file.
    static std::shared_ptr<const SimPrgFile> read(const QString &path);
    // Same from the file's bytes (for files already in memory).
    static std::shared_ptr<const SimPrgFile> parse(const QByteArray &bytes);

    // Job names in directory order, trimmed.
    const std::vector<QByteArray> &jobNames() const { return m_jobNames; }
    // The directory entry matching name without regard to ASCII letter case; empty when none.
    QByteArray findJob(const QByteArray &name) const;
    // The description of a job (by the name findJob returned); null when the info text has none.
    const SimJobDescription *description(const QByteArray &jobName) const;
    struct Table
    {
        QList<QByteArray> header;
        QList<QList<QByteArray>> rows; // each as wide as the header
        int column(const QByteArray &name) const { return int(header.indexOf(name)); }
    };
    // A table by its exact name; null when the file has none of that name.
    const Table *table(const QByteArray &name) const;
    // The text of a fault location from a fault text table (columns ORT, ORTTEXT); empty when none.
    QByteArray faultText(const QByteArray &tableName, quint32 code) const;
    // The text after "ECU:" on the first info line, trimmed.
    const QByteArray &ecuDescription() const { return m_ecuDescription; }

private:
    void parseInfoText(const QByteArray &text);
    void readTables(const QByteArray &bytes);

    std::vector<QByteArray> m_jobNames;
    QHash<QByteArray, QByteArray> m_jobByUpperName;
    QHash<QByteArray, SimJobDescription> m_descriptions; // keyed by upper-case job name
    QByteArray m_ecuDescription;
    QHash<QByteArray, Table> m_tables;
};

} // namespace ediabassim
