/*
 * Supplies the names and search folders for an EDIABAS installation. The folder list is
 * process-wide state behind one mutex: fixedInstallFolders() returns a copy of the replacement
 * while one is set, otherwise the defaults.
 */
#include "platform/ediabasinstalllayout.h"

#include "platform/dynamiclibrary.h"

#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace platform {

namespace {

QMutex &foldersMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QStringList> &replacedFolders()
{
    // No value means the defaults apply; an empty list is still a replacement and yields no
    // folders. Hold foldersMutex() while using the returned reference.
    static std::optional<QStringList> folders;
    return folders;
}

} // namespace

QString EdiabasInstallLayout::apiLibraryFileName()
{
    return DynamicLibrary::ediabasApiFileName();
}

QString EdiabasInstallLayout::apiServerFileName()
{
    return QStringLiteral("api64");
}

QString EdiabasInstallLayout::binFolderName()
{
    return QStringLiteral("bin");
}

QString EdiabasInstallLayout::scanPlacesDescription()
{
    return QStringLiteral("EDIABAS_CONFIG_DIR, PATH or common install paths");
}

QStringList EdiabasInstallLayout::defaultFixedInstallFolders()
{
    return {QStringLiteral("/opt/ediabas/bin"), QStringLiteral("/opt/bmw/ispi/tric/ediabas/bin"),
        QStringLiteral("/opt/rheingold/ediabas/bin")};
}

QStringList EdiabasInstallLayout::fixedInstallFolders()
{
    QMutexLocker lock(&foldersMutex());
    return replacedFolders().value_or(defaultFixedInstallFolders());
}

QString EdiabasInstallLayout::vendorBinFolder()
{
    // Takes no lock here: fixedInstallFolders() locks the mutex itself, and it is not recursive.
    return fixedInstallFolders().value(0);
}

void EdiabasInstallLayout::setFixedInstallFolders(const QStringList &folders)
{
    QMutexLocker lock(&foldersMutex());
    replacedFolders() = folders;
}

void EdiabasInstallLayout::resetFixedInstallFolders()
{
    QMutexLocker lock(&foldersMutex());
    replacedFolders().reset();
}

} // namespace platform
