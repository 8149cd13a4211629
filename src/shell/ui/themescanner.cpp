#include "shell/ui/themescanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

ThemeScanner::ThemeScanner(QObject *parent)
    : QObject(parent)
{
}

void ThemeScanner::runInThread()
{
    auto *thread = new QThread;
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
        const QDir folder(folderPath);
        if (!folder.exists())
            continue;
        const QStringList files = folder.entryList(
            {QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QString &fileName : files) {
            QFile file(folder.filePath(fileName));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const std::optional<qt_themes::Theme> theme = qt_themes::themeFromJson(file.readAll());
            if (theme)
                themes.insert(fileName.left(fileName.size() - 5), *theme);
        }
    }
    emit themesReady(themes);
}
