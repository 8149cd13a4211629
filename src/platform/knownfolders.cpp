#include "platform/knownfolders.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

QString KnownFolders::localAppData()
{
    // Works before the application object exists: the crash handler asks before it is created.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (path.isEmpty() || QDir::isRelativePath(path))
        return QString();
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString KnownFolders::crashDumpFolder()
{
    const QString base = localAppData();
    if (base.isEmpty())
        return QString();
    return QDir::toNativeSeparators(
        QDir(QDir::fromNativeSeparators(base)).filePath(QStringLiteral("morva/crashes")));
}

} // namespace platform
