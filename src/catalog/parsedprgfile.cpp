/*
 * Queries lock the mutex, parse what they need from the image on first use and return copies of
 * what is kept. The image is itself read by the first query that needs it. The helpers image() and
 * kept() take no lock: the mutex is not recursive, so locking again there would deadlock.
 */
#include "catalog/parsedprgfile.h"

namespace {

// The structure kept in slot, parsed into it at the first call.
template <typename T, typename Parse> T kept(std::optional<T> &slot, Parse parse)
{
    // An empty result also fills the slot, so a file without jobs is not parsed again.
    if (!slot)
        slot = parse();
    return *slot;
}

} // namespace

ParsedPrgFile::ParsedPrgFile(const QString &path)
    : m_path(path)
{
}

const PrgImage &ParsedPrgFile::image() const
{
    // A failed read is kept as a null image and not retried by this object.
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
    return kept(m_jobs, [this] { return image().jobDirectory(); });
}

QStringList ParsedPrgFile::tableNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return kept(m_tableNames, [this] { return image().tableNames(); });
}

std::optional<PRGTable> ParsedPrgFile::table(const QString &tableName, const QString &ecu) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_tables.constFind(tableName);
    if (found == m_tables.cend()) {
        std::optional<PRGTable> parsed = image().table(tableName, ecu);
        // Nothing is evicted, and missing names take places too: after 64 of them no table is
        // kept.
        if (m_tables.size() < MaxTables)
            m_tables.insert(tableName, parsed);
        return parsed;
    }
    // A copy, so the kept table is not changed by setting ecu.
    std::optional<PRGTable> table = *found;
    // The table says whose it is as this caller named the file.
    if (table)
        table->ecu = ecu;
    return table;
}

QHash<QString, PRGJobDescription> ParsedPrgFile::jobDescriptions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return kept(m_descriptions, [this] { return image().jobDescriptions(); });
}

QString ParsedPrgFile::infoText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return kept(m_infoText, [this] { return image().infoText(); });
}

QString ParsedPrgFile::infoFirstLine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return kept(m_infoFirstLine, [this] { return image().infoFirstLine(); });
}
