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
    // Where a file the program writes belongs: where it exists (as find() finds it), else beside
    // sibling, the file it goes with as find() finds that, so that what the program writes lands
    // next to what it read.
    static QString findOrBeside(const QString &relative, const QString &sibling);
    static QString findOrBeside(const QString &relative, const QString &sibling,
        const QString &workDir, const QString &appDir);
};
