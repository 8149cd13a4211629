#include "core/folderfiles.h"

#include "core/morvalog.h"

#include <QDir>

namespace {

// The entries a scan looks at: files, and what only looks like one (a FIFO, a socket, a device, a
// link to any of them or to nothing), so that each of those is named rather than passed over.
QStringList folderEntries(const QString &folder, const QStringList &nameFilters)
{
    return QDir(folder).entryList(
        nameFilters, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

// A warning on the caller's logger (named per caller, so not cached at a call site here).
void folderWarn(const char *logger, const QString &text)
{
    const log4cplus::Logger log = morva::logger(logger);
    if (log.isEnabledFor(log4cplus::WARN_LOG_LEVEL))
        log.forcedLog(log4cplus::WARN_LOG_LEVEL, text.toStdString(), __FILE__, __LINE__);
}

void folderSkipped(const char *logger, const QString &path, const QString &why)
{
    folderWarn(logger,
        QStringLiteral("%1 skipped: %2")
            .arg(morva::escapeForLog(QDir::toNativeSeparators(path)), why));
}

} // namespace

namespace FolderFiles {

Scan read(
    const QString &folder, const QStringList &nameFilters, qint64 maxBytes, const char *logger)
{
    Scan scan;
    const QDir dir(folder);
    for (const QString &fileName : folderEntries(folder, nameFilters)) {
        platform::BoundedFile::Result file
            = platform::BoundedFile::read(dir.filePath(fileName), maxBytes);
        if (!file.ok()) {
            scan.skipped.append(Skipped{fileName, file.problem});
            folderSkipped(logger, dir.filePath(fileName), file.problem);
            continue;
        }
        scan.files.append(File{fileName, std::move(file.data)});
    }
    return scan;
}

QStringList regularNames(const QString &folder, const QStringList &nameFilters, const char *logger)
{
    QStringList names;
    const QDir dir(folder);
    for (const QString &fileName : folderEntries(folder, nameFilters)) {
        platform::BoundedFile::Outcome outcome = platform::BoundedFile::Outcome::Read;
        QString problem;
        if (!platform::BoundedFile::isRegular(dir.filePath(fileName), &outcome, &problem)) {
            folderSkipped(logger, dir.filePath(fileName), problem);
            continue;
        }
        names << fileName;
    }
    return names;
}

platform::BoundedFile::Result readOne(
    const QString &path, qint64 maxBytes, const char *logger, const char *what)
{
    platform::BoundedFile::Result file = platform::BoundedFile::read(path, maxBytes);
    if (!file.ok() && file.outcome != platform::BoundedFile::Outcome::Missing)
        folderWarn(logger,
            QStringLiteral("%1 %2 not read: %3")
                .arg(QLatin1String(what), morva::escapeForLog(QDir::toNativeSeparators(path)),
                    file.problem));
    return file;
}

} // namespace FolderFiles
