#include "catalog/prgutils.h"

#include "catalog/ecupathresolver.h"
#include "catalog/parsedprgcache.h"

#include "core/morvalog.h"

#include <QMutexLocker>

PRGUtils *PRGUtils::instance()
{
    static PRGUtils *const utils = [] {
        auto *created = new PRGUtils; // lives until the process ends
        created->resolveEcuPath();
        return created;
    }();
    return utils;
}

// ---- ECU directory ------------------------------------------------------------------------------

QString PRGUtils::resolveEcuPath()
{
    // ---- ECU directory resolution: delegated to EcuPathResolver ----
    // The road through the EDIABAS settings and installations is the resolver's; this object only
    // keeps the answer. The resolution runs outside the lock.
    const QString path = EcuPathResolver::resolve();
    setEcuPath(path);
    return path;
}

QString PRGUtils::getEcuPath() const
{
    QMutexLocker lock(&m_mutex);
    return m_ecuPath;
}

void PRGUtils::setEcuPath(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_ecuPath = path;
}

QString PRGUtils::prgFilePath(const QString &ecu) const
{
    const QString directory = getEcuPath();
    if (ecu.isEmpty() || directory.isEmpty())
        return QString();
    if (!isPlainFileName(ecu)) {
        MLOG_WARN("prgutils", QStringLiteral("refused ECU file name: %1").arg(ecu));
        return QString();
    }
    return EcuPathResolver::prgFilePath(directory, ecu);
}

bool PRGUtils::isPlainFileName(const QString &fileName)
{
    return !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\'))
        && !fileName.contains(QLatin1String("..")) && !fileName.contains(QChar(0));
}

PrgImage PRGUtils::openInEcuDirectory(const QString &fileName) const
{
    const QString directory = getEcuPath();
    if (directory.isEmpty())
        return PrgImage();
    if (!isPlainFileName(fileName)) {
        MLOG_WARN("prgutils", QStringLiteral("refused ECU file name: %1").arg(fileName));
        return PrgImage();
    }
    return PrgImage::openFile(directory + QLatin1Char('/') + fileName);
}

PrgImage PRGUtils::readImage(const QString &ecu) const
{
    const QString path = prgFilePath(ecu);
    return path.isEmpty() ? PrgImage() : PrgImage::readFile(path);
}

QString PRGUtils::ecuFileName(const QString &ecu)
{
    return ecu.endsWith(QLatin1String(".prg"), Qt::CaseInsensitive) ? ecu
                                                                    : ecu + QStringLiteral(".prg");
}

PrgImage PRGUtils::openImage(const QString &ecu) const
{
    const QString path = prgFilePath(ecu);
    return path.isEmpty() ? PrgImage() : PrgImage::openFile(path);
}

std::shared_ptr<const ParsedPrgFile> PRGUtils::parsedEcuFile(const QString &ecu) const
{
    const QString path = prgFilePath(ecuFileName(ecu));
    return path.isEmpty() ? nullptr : ParsedPrgCache::instance().file(path);
}

// Each operation reads only the structures it needs from the open file.

PRGJobDirectory PRGUtils::readJobDirectory(const QString &fileName) const
{
    PRGJobDirectory jobs = openInEcuDirectory(fileName).jobDirectory();
    for (auto &job : jobs)
        job.first = job.first.trimmed();
    return jobs;
}

QStringList PRGUtils::readJobNames(const QString &fileName) const
{
    const PRGJobDirectory jobs = openInEcuDirectory(fileName).jobDirectory();
    QStringList names;
    names.reserve(jobs.size());
    for (const auto &job : jobs)
        names.append(job.first);
    return names;
}

QStringList PRGUtils::readTableNames(const QString &fileName) const
{
    return openInEcuDirectory(fileName).tableNames();
}

PRGTable *PRGUtils::readTable(const QString &fileName, const QString &tableName) const
{
    if (tableName.isEmpty())
        return nullptr;
    std::optional<PRGTable> table = openInEcuDirectory(fileName).table(tableName, fileName);
    return table ? new PRGTable(std::move(*table)) : nullptr;
}

QString PRGUtils::readInfoText(const QString &fileName) const
{
    const QString path = prgFilePath(fileName);
    return path.isEmpty() ? QString() : PrgImage::openFile(path).infoText();
}

QString PRGUtils::readInfoFirstLine(const QString &fileName) const
{
    const QString path = prgFilePath(fileName);
    return path.isEmpty() ? QString() : PrgImage::openFile(path).infoFirstLine();
}

QHash<QString, PRGJobDescription> PRGUtils::parseJobDescriptions(const QString &fileName) const
{
    return openInEcuDirectory(fileName).jobDescriptions();
}
