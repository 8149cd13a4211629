/*
 * Answers a lookup by comparing the file's current size and modification time with those kept for
 * its path. A match moves to the front of the list; otherwise a new ParsedPrgFile, not yet read,
 * goes there and entries are dropped from the back.
 */
#include "catalog/parsedprgcache.h"

#include <QDateTime>
#include <QFileInfo>

ParsedPrgCache &ParsedPrgCache::instance()
{
    static ParsedPrgCache cache;
    return cache;
}

std::shared_ptr<const ParsedPrgFile> ParsedPrgCache::file(const QString &path)
{
    // Asked outside the lock: a stat of the file, which a slow disk may take its time over.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return nullptr;
    const qint64 size = info.size();
    const qint64 modifiedMs = info.lastModified().toMSecsSinceEpoch();

    std::lock_guard<std::mutex> lock(m_mutex);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).path != path)
            continue;
        // Taken out even when stale, so a path is never listed twice.
        Entry entry = m_entries.takeAt(i);
        if (entry.size == size && entry.modifiedMs == modifiedMs) {
            m_entries.prepend(entry);
            return entry.file;
        }
        break; // changed on disk: replaced below
    }
    Entry fresh{path, size, modifiedMs, std::make_shared<const ParsedPrgFile>(path)};
    m_entries.prepend(fresh);
    qint64 bytes = 0;
    for (const Entry &entry : std::as_const(m_entries))
        bytes += entry.size;
    // The newest entry stays whatever its size: a 70 MiB file pushes out all others and is kept
    // alone.
    while (m_entries.size() > 1 && (m_entries.size() > MaxFiles || bytes > MaxBytes)) {
        bytes -= m_entries.last().size;
        m_entries.removeLast();
    }
    return fresh.file;
}

int ParsedPrgCache::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_entries.size());
}

void ParsedPrgCache::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}
