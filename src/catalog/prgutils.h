#pragma once
// The process-wide reader of ECU description files (.prg): it holds the ECU directory and reads job
// directories, job descriptions, info texts and tables straight from the files, anew on every call
// (each call reads only the structures it needs; readImage reads a whole file for decoding
// everything from one read), or, through parsedEcuFile, as the process's cache keeps them parsed. Callable from any thread: each call copies the directory under a
// mutex and uses its own file.

#include "catalog/parsedprgfile.h"
#include "catalog/prgimage.h"
#include "catalog/prgjobdescription.h"
#include "catalog/prgtable.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

class PRGUtils
{
public:
    // Created on first use (thread-safe), which resolves the ECU directory once.
    static PRGUtils *instance();

    // ECU directory ------------------------------------------------------------------------------
    // Works the directory out anew from the EDIABAS settings and stores it; never empty.
    QString resolveEcuPath();
    QString getEcuPath() const;
    // Same as getEcuPath; the name some callers know it by.
    QString getEcuDirectory() const { return getEcuPath(); }
    // Stores a directory worked out elsewhere (tests, tools pointing at a generated ECU set).
    void setEcuPath(const QString &path);
    // Full path of the ECU's .prg file (name with or without ".prg", any letter case), or empty.
    QString prgFilePath(const QString &ecu) const;

    // Reading ------------------------------------------------------------------------------------
    // fileName is a plain file name inside the ECU directory, as a rule the ECU name + ".prg".
    // A missing or unreadable file gives the empty result (null for readTable).
    PRGJobDirectory readJobDirectory(const QString &fileName) const;
    QStringList readJobNames(const QString &fileName) const;
    QStringList readTableNames(const QString &fileName) const;
    // A new table the caller deletes, or null when the file holds no table of exactly that name.
    PRGTable *readTable(const QString &fileName, const QString &tableName) const;
    QString readInfoText(const QString &fileName) const;
    QString readInfoFirstLine(const QString &fileName) const;
    QHash<QString, PRGJobDescription> parseJobDescriptions(const QString &fileName) const;
    // The whole file of the ECU (found as prgFilePath finds it), read once; null when there is
    // none. For readers that want the job directory, descriptions and tables of one file.
    PrgImage readImage(const QString &ecu) const;
    // The same file opened for reading ranges on demand: for a caller that wants a few structures
    // of one file (the scripting service's queries) with one open and no whole-file read.
    PrgImage openImage(const QString &ecu) const;
    // The file name of an ECU's description: "<ecu>.prg", a name given with its extension as it is.
    static QString ecuFileName(const QString &ecu);
    // openImage of exactly that file, never of an extensionless file of the ECU's name.
    PrgImage openEcuFile(const QString &ecu) const { return openImage(ecuFileName(ecu)); }
    // The same file as ParsedPrgCache keeps it parsed (read again once it changed on disk): for
    // readers that ask the same files often. Null when there is no such file.
    std::shared_ptr<const ParsedPrgFile> parsedEcuFile(const QString &ecu) const;

    // True for a name that stays inside the ECU directory: no path separator, no "..", no NUL.
    // Names reach the reader from scripts, MCP clients and the AI chat, so anything else is refused.
    static bool isPlainFileName(const QString &fileName);

private:
    PRGUtils() = default;
    PRGUtils(const PRGUtils &) = delete;
    PRGUtils &operator=(const PRGUtils &) = delete;

    // ECU directory + "/" + fileName opened for reading; null for a refused name or a missing file.
    PrgImage openInEcuDirectory(const QString &fileName) const;

    mutable QMutex m_mutex;
    QString m_ecuPath;
};
