#pragma once
// The choice between the portable mode (every file the program writes beside the executable) and
// the user's folders, and the one-time move into the user's folders of what an earlier version
// kept beside an installed executable. Start-up calls it before anything reads the settings; the
// folders are given, so that tests run it on folders of their own. Any thread.

#include <QString>
#include <QStringList>

class UserFolderTakeover
{
public:
    // Portable when asked for (--portable), or when a "morva.ini" lies beside the executable in
    // a folder the user may write: a portable copy keeps its files where they are. A settings
    // file beside an executable the user cannot write to (an installed program) is taken over
    // instead.
    static bool choosePortable(bool asked, const QString &executableFolder);

    // Why the portable mode cannot keep its files in executableFolder (a folder this user may
    // not write to: an installed program's, a read-only medium), found by creating a file there
    // and naming the system's reason; empty when it can.
    static QString portableRefusal(const QString &executableFolder);

    // Moves what an earlier version kept in oldFolder (a folder of another casing, such as
    // "Morva" beside "morva") into newFolder: the whole folder in one rename when newFolder does
    // not exist, else each entry newFolder lacks; an entry newFolder already has is left where
    // it is. An empty oldFolder is removed. Nothing happens when both name the same folder (a
    // file system that ignores case). Returns a line for each move and each failure, with the
    // system's reason.
    static QStringList moveOldCasing(const QString &oldFolder, const QString &newFolder);

    // The first start in the user's folders (no "morva.ini" in settingsFolder yet) copies
    // "morva.ini" and the day databases ("yyyy_MM_dd.db" with their "-wal"/"-shm" files) from
    // executableFolder into settingsFolder and dataFolder, creating them; nothing is removed
    // there and no file already in the user's folders is written over. Returns the lines that
    // say what was taken over, empty when there was nothing to take.
    static QStringList takeOver(
        const QString &executableFolder, const QString &settingsFolder, const QString &dataFolder);
};
