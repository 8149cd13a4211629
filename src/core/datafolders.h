#pragma once
// Finds the program's data below the working folder or beside the executable: the working folder
// wins when it holds the entry (a user's own set), else the folder of the executable, where the
// build and an install put the shipped set (job lists, translation sources). Stateless; any thread.

#include <QString>

class DataFolders
{
public:
    // The absolute path of relative below the current working folder when it exists there, else
    // below the application folder when it exists there, else below the working folder (so that
    // what is created later lands where it did before).
    static QString find(const QString &relative);
    static QString find(const QString &relative, const QString &workDir, const QString &appDir);
};
