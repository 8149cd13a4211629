#pragma once
// Where the program finds what it ships: the EDIABAS stand-in's folder "ediabaslib" and the shared
// files (config/, ecu/, jobs/, translations/, themes/, www/, docs/). In a build tree and in a
// portable copy they lie beside the executable; an install puts the executable in bin/, the
// library under lib/morva and the rest under share/morva of the same prefix. Stateless; any
// thread.

#include <QString>

class InstallFolders
{
public:
    // The folder that holds the shared files: the executable's folder when it holds "ediabaslib"
    // or "config" (a build tree or a portable copy), else share/morva of the prefix when that
    // exists, else the executable's folder.
    static QString dataFolder();
    static QString dataFolder(const QString &applicationDir);

    // The folder that holds "ediabaslib" (or the library itself): the executable's folder when it
    // holds either, else lib/morva of the prefix when that exists, else the executable's folder.
    static QString libraryFolder();
    static QString libraryFolder(const QString &applicationDir);
};
