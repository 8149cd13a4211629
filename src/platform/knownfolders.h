#pragma once
// Where the user's per-machine folders are: the local application-data folder and the crash-dump
// folder below it that the crash handler, the About dialog and the dump uploader share.
// Any thread; nothing is cached.

#include <QString>

namespace platform {

class KnownFolders
{
public:
    // The user's local application-data folder (Windows: FOLDERID_LocalAppData; here the XDG data
    // home, "~/.local/share" unless XDG_DATA_HOME names another absolute folder), in native
    // separators; empty when it cannot be determined.
    static QString localAppData();

    // localAppData() + "morva/crashes" in native separators, below the program's data folder
    // (one casing for all of the program's folders); empty when localAppData() is.
    static QString crashDumpFolder();
};

} // namespace platform
