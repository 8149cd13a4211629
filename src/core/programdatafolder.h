#pragma once
// The folder where the program keeps the files it writes for itself beside the executable: the
// settings file "morva.ini", the program log "morva.log" with the logs of earlier sessions, the
// record of outside actions and the day databases. It is the folder of the executable unless
// overridden; the tests point it at a temporary folder of their own, so that a test run never
// leaves settings, logs or databases in a build's program folder. What the program reads as part
// of its installation (ediabaslib/, config/, ecu/, www/, themes/) still comes from the folder of
// the executable. Any thread.

#include <QString>

class ProgramDataFolder
{
public:
    // The absolute folder: the override when one is set, else the folder of the executable.
    static QString path();
    // name below path().
    static QString filePath(const QString &name);
    // Sends every file named above to folder from now on (made absolute, not created); an empty
    // folder puts them beside the executable again.
    static void setOverride(const QString &folder);
    // The folder set by setOverride, or empty.
    static QString overrideFolder();
};
