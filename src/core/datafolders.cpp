#include "core/datafolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString DataFolders::find(const QString &relative)
{
    return find(relative, QDir::currentPath(), QCoreApplication::applicationDirPath());
}

QString DataFolders::find(const QString &relative, const QString &workDir, const QString &appDir)
{
    const QString inWorkDir = QDir::cleanPath(QDir(workDir).absoluteFilePath(relative));
    if (QFileInfo::exists(inWorkDir) || appDir.isEmpty())
        return inWorkDir;
    const QString inAppDir = QDir::cleanPath(QDir(appDir).absoluteFilePath(relative));
    return QFileInfo::exists(inAppDir) ? inAppDir : inWorkDir;
}
