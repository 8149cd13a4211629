#pragma once
// The dashboards kept as files, one file a dashboard ("<name>.json") in one folder, and which of
// them was shown last. Reading the folder keeps every dashboard it can read and names each file
// and each part of a file it could not; a file it could not read is never written over. File names
// come from dashboard names with every character outside letters, digits, space, '-' and '_'
// replaced, so that a name never reaches outside the folder. Any thread, one store per caller.

#include "gpu/dashboard/dashboarddef.h"

#include <QList>
#include <QString>
#include <QStringList>

class DashboardStore
{
public:
    // The folder the program keeps its dashboards in: "dashboards" beside the settings file.
    static QString defaultFolder();

    explicit DashboardStore(const QString &folder);
    QString folder() const { return m_folder; }

    struct Entry
    {
        QString fileName; // inside the folder
        DashboardDef dashboard;
    };
    struct Loaded
    {
        QList<Entry> entries; // by file name
        // "<file>: <problem>" for each problem of each file, and each file not read at all.
        QStringList problems;
    };
    // Reads every "*.json" of the folder. An unreadable file gives no entry and is remembered, so
    // that save never writes over it.
    Loaded load();

    // Writes the dashboard into fileName (a new name from its name when empty) and returns the
    // file name, or empty with error set. Atomic: a failed write leaves the old file whole.
    QString save(const DashboardDef &dashboard, const QString &fileName, QString *error = nullptr);
    bool remove(const QString &fileName);

    // A file name for a dashboard name that no file of the folder has yet.
    QString freeFileName(const QString &dashboardName) const;
    static QString safeBaseName(const QString &dashboardName);

    // The file of the dashboard shown last, and whether the dashboard window was open at exit.
    struct Session
    {
        QString current;
        bool open = false;
    };
    Session session() const;
    void saveSession(const Session &session);

private:
    QString path(const QString &fileName) const;

    QString m_folder;
    QStringList m_unreadable;
};
