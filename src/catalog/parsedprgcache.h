#pragma once
// The parsed ECU description files (.prg) of the process, for readers that ask the same files
// again and again (the scripting service's queries from scripts, MCP clients and the AI chat).
// A file is kept under its path with the size and modification time it had when it was looked
// up; a lookup that finds either changed on disk gets a fresh file, read anew. At most MaxFiles
// files and MaxBytes of file bytes are kept: beyond, the least recently used ones go (their
// users keep what they hold). Any thread; the cache's own lock is held only to look up and
// insert, never while a file is read or parsed.

#include "catalog/parsedprgfile.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class ParsedPrgCache
{
public:
    static constexpr int MaxFiles = 16;
    static constexpr qint64 MaxBytes = 64 * 1024 * 1024;

    // The process-wide cache.
    static ParsedPrgCache &instance();

    // The file at path as it is on disk now; null when there is no such file.
    std::shared_ptr<const ParsedPrgFile> file(const QString &path);
    // How many files are kept (tests).
    int count() const;
    void clear();

private:
    struct Entry
    {
        QString path;
        qint64 size = 0;
        qint64 modifiedMs = 0;
        std::shared_ptr<const ParsedPrgFile> file;
    };

    mutable std::mutex m_mutex;
    // Most recently used first.
    QList<Entry> m_entries;
};
