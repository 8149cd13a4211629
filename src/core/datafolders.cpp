#include "core/datafolders.h"

#include "core/installfolders.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString DataFolders::find(const QString &relative)
{
    return find(relative, QDir::currentPath(), InstallFolders::dataFolder());
}

QString DataFolders::find(const QString &relative, const QString &workDir, const QString &appDir)
{
    const QString inWorkDir = QDir::cleanPath(QDir(workDir).absoluteFilePath(relative));
    if (QFileInfo::exists(inWorkDir) || appDir.isEmpty())
        return inWorkDir;
    const QString inAppDir = QDir::cleanPath(QDir(appDir).absoluteFilePath(relative));
    return QFileInfo::exists(inAppDir) ? inAppDir : inWorkDir;
}

QString DataFolders::findOrBeside(const QString &relative, const QString &sibling)
{
    return findOrBeside(relative, sibling, QDir::currentPath(), InstallFolders::dataFolder());
}

QString DataFolders::findOrBeside(
    const QString &relative, const QString &sibling, const QString &workDir, const QString &appDir)
{
    const QString found = find(relative, workDir, appDir);
    if (QFileInfo::exists(found))
        return found;
    const QString besideOf = find(sibling, workDir, appDir);
    return QDir::cleanPath(QFileInfo(besideOf).dir().filePath(QFileInfo(relative).fileName()));
}
