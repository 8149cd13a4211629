#pragma once
// The one way the program reads the files of a folder it scans (dashboards, themes, translation
// catalogues, description files) and the single files it reads whole (a script, a theme, a
// session): regular files only, each read within its bound counted in the bytes it gave
// (platform::BoundedFile). A link to a device, a FIFO, a socket, a folder named like a file, a
// file past its bound: each is named in the program log once per scan, with what it is, and
// skipped; the files beside it are read as before. Stateless; any thread.

#include "platform/boundedfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace FolderFiles {

struct File
{
    QString fileName; // inside the folder
    QByteArray data;
};

struct Skipped
{
    QString fileName;
    QString why; // what platform::BoundedFile said
};

struct Scan
{
    QList<File> files; // by name, as QDir sorts them
    QList<Skipped> skipped; // in the same order
};

// Every entry of folder matching nameFilters (as QDir matches them, links and special files
// included so that they are named), each read whole when it is a regular file of at most maxBytes
// bytes. A missing folder is an empty scan. Each skipped entry is logged at WARN on logger.
Scan read(
    const QString &folder, const QStringList &nameFilters, qint64 maxBytes, const char *logger);

// The names of the entries of folder matching nameFilters that are regular files (links followed
// to one), for a folder whose files are read later or in parts (description files); the others
// are logged at WARN on logger and left out.
QStringList regularNames(const QString &folder, const QStringList &nameFilters, const char *logger);

// One file read whole within maxBytes; a refusal other than a missing file is logged at WARN on
// logger with the path. what names the file for the log line ("script", "theme").
platform::BoundedFile::Result readOne(
    const QString &path, qint64 maxBytes, const char *logger, const char *what);

} // namespace FolderFiles
