#pragma once
// The folders where the program keeps the files it writes for itself: the settings file
// "morva.ini", the program log "morva.log" with the logs of earlier starts and the record of
// outside actions, and the day databases with the CSV logs. Installed, they follow the user's
// folders: settings in $XDG_CONFIG_HOME/morva, the log and the record in $XDG_STATE_HOME/morva, the
// day databases and CSV logs in $XDG_DATA_HOME/morva. A portable copy keeps all of them beside the
// executable. Until start-up chooses, and for every helper program, that is the folder of the
// executable; the tests point all of them at one temporary folder of their own, so that a test run
// never leaves settings, logs or databases in a build's program folder or in the user's folders.
// What the program reads as part of its installation (ediabaslib/, config/, ecu/, www/, themes/) is
// found by InstallFolders. Any thread.

#include <QString>
#include <QStringList>

class ProgramDataFolder
{
public:
    // What a file is for, which decides its folder in the user's folders.
    enum class Kind {
        Settings, // morva.ini
        State, // the program log and the record of outside actions
        Data // day databases and CSV logs
    };

    // Where the files go when no override is set.
    enum class Mode {
        BesideExecutable, // portable: every kind beside the executable
        UserFolders // the XDG folders
    };

    // The absolute folder of kind: the override when one is set, else as the mode says.
    static QString path(Kind kind);
    // name below path(kind).
    static QString filePath(Kind kind, const QString &name);
    // The folder of the portable mode: the override when one is set, else the executable's folder.
    static QString path();

    static void setMode(Mode mode);
    static Mode mode();

    // The folder of kind in the user's folders for the given environment values (empty: the
    // default below home); QStandardPaths gives them for the running process (userFolder(kind)).
    static QString userFolder(Kind kind, const QString &xdgValue, const QString &home);
    static QString userFolder(Kind kind);

    // Sends every file named above to folder from now on (made absolute, not created); an empty
    // folder leaves the choice to the mode again.
    static void setOverride(const QString &folder);
    // The folder set by setOverride, or empty.
    static QString overrideFolder();
};
