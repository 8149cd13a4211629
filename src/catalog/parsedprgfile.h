#pragma once
// One ECU description file (.prg) read once, whose structures are each parsed at their first use
// and kept: the job directory, the table names, the job descriptions, the info text and the
// tables asked for (at most MaxTables of them; beyond, a table is parsed anew each time). Made and
// shared by ParsedPrgCache; several threads may use one file at once (one mutex inside, held
// while a structure is parsed).

#include "catalog/prgimage.h"
#include "catalog/prgjobdescription.h"
#include "catalog/prgtable.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

class ParsedPrgFile
{
public:
    static constexpr int MaxTables = 64;

    // The file at path, not read before its first use.
    explicit ParsedPrgFile(const QString &path);

    // True when the file could not be read; every structure is then empty.
    bool isNull() const;
    PRGJobDirectory jobDirectory() const;
    QStringList tableNames() const;
    // As PrgImage::table: exactly that name, ecu stored in the table as given.
    std::optional<PRGTable> table(const QString &tableName, const QString &ecu) const;
    QHash<QString, PRGJobDescription> jobDescriptions() const;
    QString infoText() const;
    QString infoFirstLine() const;

private:
    // The image, read at the first call; the caller holds m_mutex.
    const PrgImage &image() const;

    const QString m_path;
    mutable std::mutex m_mutex;
    mutable std::optional<PrgImage> m_image;
    mutable std::optional<PRGJobDirectory> m_jobs;
    mutable std::optional<QStringList> m_tableNames;
    mutable std::optional<QHash<QString, PRGJobDescription>> m_descriptions;
    mutable std::optional<QString> m_infoText;
    mutable std::optional<QString> m_infoFirstLine;
    // By table name; a name the file has no table of is kept as nothing.
    mutable QHash<QString, std::optional<PRGTable>> m_tables;
};
