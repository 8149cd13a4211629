/*
 * Reads the theme files of the search folders on a worker thread and hands them over as one map
 * from name to theme, in a signal that also ends the thread.
 */
#include "shell/ui/themescanner.h"

#include "core/folderfiles.h"

#include <QThread>

ThemeScanner::ThemeScanner(QObject *parent)
    : QObject(parent)
{
}

void ThemeScanner::runInThread()
{
    auto *thread = new QThread;
    // The scanner must have no parent here, since Qt does not move a child object to another
    // thread.
    moveToThread(thread);
    connect(thread, &QThread::started, this, &ThemeScanner::scan);
    connect(this, &ThemeScanner::themesReady, thread, &QThread::quit);
    connect(thread, &QThread::finished, this, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void ThemeScanner::scan()
{
    QMap<QString, qt_themes::Theme> themes;
    for (const QString &folderPath : qt_themes::themeSearchPaths()) {
        // Regular files within the bound only; anything else is named in the log and passed by.
        const FolderFiles::Scan scan = FolderFiles::read(
            folderPath, {QStringLiteral("*.json")}, qt_themes::MaxThemeFileBytes, "themes");
        for (const FolderFiles::File &file : scan.files) {
            const std::optional<qt_themes::Theme> theme = qt_themes::themeFromJson(file.data);
            // Cuts the five characters of the extension, so "dark.json" is listed as "dark".
            if (theme)
                themes.insert(file.fileName.left(file.fileName.size() - 5), *theme);
        }
    }
    emit themesReady(themes);
}
