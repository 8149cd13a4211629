#include "catalog/parsedprgfile.h"

ParsedPrgFile::ParsedPrgFile(const QString &path)
    : m_path(path)
{
}

const PrgImage &ParsedPrgFile::image() const
{
    if (!m_image)
        m_image = PrgImage::readFile(m_path);
    return *m_image;
}

bool ParsedPrgFile::isNull() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return image().isNull();
}

PRGJobDirectory ParsedPrgFile::jobDirectory() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_jobs)
        m_jobs = image().jobDirectory();
    return *m_jobs;
}

QStringList ParsedPrgFile::tableNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_tableNames)
        m_tableNames = image().tableNames();
    return *m_tableNames;
}

std::optional<PRGTable> ParsedPrgFile::table(const QString &tableName, const QString &ecu) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto kept = m_tables.constFind(tableName);
    if (kept == m_tables.cend()) {
        std::optional<PRGTable> parsed = image().table(tableName, ecu);
        if (m_tables.size() < MaxTables)
            m_tables.insert(tableName, parsed);
        return parsed;
    }
    std::optional<PRGTable> table = *kept;
    // The table says whose it is as this caller named the file.
    if (table)
        table->ecu = ecu;
    return table;
}

QHash<QString, PRGJobDescription> ParsedPrgFile::jobDescriptions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_descriptions)
        m_descriptions = image().jobDescriptions();
    return *m_descriptions;
}

QString ParsedPrgFile::infoText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_infoText)
        m_infoText = image().infoText();
    return *m_infoText;
}

QString ParsedPrgFile::infoFirstLine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_infoFirstLine)
        m_infoFirstLine = image().infoFirstLine();
    return *m_infoFirstLine;
}
