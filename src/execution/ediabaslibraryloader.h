#pragma once
// Loads the EDIABAS API library at start-up so that the API client binds to it at its first call:
// from the "ediabaslib" folder beside the executable, else from beside the executable. The loaded
// library stays loaded for the life of the process. Called once on the GUI thread before any
// other thread uses EDIABAS.

#include <QString>

class EdiabasLibraryLoader
{
public:
    struct Result
    {
        bool found = false; // a library file existed in one of the two places
        bool loaded = false; // it was loaded
        bool fromSubfolder = false; // it came from the "ediabaslib" folder
        QString path; // the file chosen (native separators), empty when none
        QString subPath; // where it was looked for first
        QString topPath; // and second
        QString errorText; // why loading failed
    };

    // Looks in appDir + "/ediabaslib", then in appDir, loads the first library file found and
    // logs each step to the logger "ediabas".
    static Result loadAtStartup(const QString &appDir);
};
