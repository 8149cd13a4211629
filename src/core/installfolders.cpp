#include "core/installfolders.h"

#include "core/buildinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString belowPrefix(const QString &applicationDir, const char *fromBin)
{
    return QDir::cleanPath(QDir(applicationDir).filePath(QString::fromLatin1(fromBin)));
}

bool holds(const QString &folder, const char *name)
{
    return QFileInfo::exists(QDir(folder).filePath(QLatin1String(name)));
}

} // namespace

QString InstallFolders::dataFolder()
{
    return dataFolder(QCoreApplication::applicationDirPath());
}

QString InstallFolders::dataFolder(const QString &applicationDir)
{
    if (holds(applicationDir, "ediabaslib") || holds(applicationDir, "config"))
        return applicationDir;
    const QString shared = belowPrefix(applicationDir, MORVA_INSTALL_DATA_FROM_BIN);
    return QFileInfo(shared).isDir() ? shared : applicationDir;
}

QString InstallFolders::libraryFolder()
{
    return libraryFolder(QCoreApplication::applicationDirPath());
}

QString InstallFolders::libraryFolder(const QString &applicationDir)
{
    if (holds(applicationDir, "ediabaslib") || holds(applicationDir, "libapi64.so"))
        return applicationDir;
    const QString library = belowPrefix(applicationDir, MORVA_INSTALL_LIB_FROM_BIN);
    return QFileInfo(library).isDir() ? library : applicationDir;
}
