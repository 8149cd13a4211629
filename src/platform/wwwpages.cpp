#include "platform/wwwpages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

WwwFolders WwwFolders::ofApplication()
{
    return {QCoreApplication::applicationDirPath(), QDir::currentPath()};
}

QStringList wwwPageCandidates(const WwwFolders &folders, const QString &page)
{
    const QString &a = folders.applicationDir;
    const QString &c = folders.workingDir;
    return {
        a + QStringLiteral("/www/") + page,
        // An install: bin/ beside share/morva.
        a + QStringLiteral("/../share/morva/www/") + page,
        c + QStringLiteral("/src/www/") + page,
        c + QStringLiteral("/www/") + page,
        a + QStringLiteral("/../www/") + page,
        a + QStringLiteral("/../src/www/") + page,
        a + QStringLiteral("/../../www/") + page,
        a + QStringLiteral("/../../src/www/") + page,
    };
}

QString findWwwPage(const WwwFolders &folders, const QStringList &pages)
{
    for (const QString &page : pages) {
        for (const QString &candidate : wwwPageCandidates(folders, page)) {
            const QFileInfo info(candidate);
            if (info.exists())
                return info.absoluteFilePath();
        }
    }
    return QString();
}

} // namespace platform
