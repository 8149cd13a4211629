#pragma once
// Lists every colour theme of the theme folders for the theme dialog. Lives for one scan on a
// thread of its own (runInThread), touching only the file system; the map reaches the receiver
// through the queued themesReady signal.

#include "shell/ui/qt_themes.h"

#include <QMap>
#include <QObject>
#include <QString>

class ThemeScanner : public QObject
{
    Q_OBJECT

public:
    explicit ThemeScanner(QObject *parent = nullptr);

    // Moves the scanner onto a new thread and starts one scan there. The thread and the scanner
    // delete themselves after themesReady; connect to themesReady before calling this.
    void runInThread();

public slots:
    // Every valid theme of the folders, by name; for a name in several folders the last folder
    // wins. Broken files are skipped silently.
    void scan();

signals:
    void themesReady(const QMap<QString, qt_themes::Theme> &themes);
};
