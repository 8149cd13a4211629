#pragma once
// The file and folder names of an EDIABAS installation on this platform, and the fixed folders
// where BMW's EDIABAS is looked for. On Windows these are "api64.dll", "api64.exe", "Bin" and
// "C:/EDIABAS/Bin", "C:/Program Files/BMW/ISPI/TRIC/Ediabas/Bin", "C:/Rheingold/Ediabas/Bin".
// The fixed folders can be replaced (tests point them into a temporary folder). Any thread.

#include <QString>
#include <QStringList>

namespace platform {

class EdiabasInstallLayout
{
public:
    // The EDIABAS API library ("api64.dll"): the file the API client binds and the scan looks for.
    static QString apiLibraryFileName();
    // The API server program that BMW's EDIABAS installs beside its library ("api64.exe").
    static QString apiServerFileName();
    // The name of an installation's binary folder ("Bin").
    static QString binFolderName();

    // Where the installation scan looks, in words for the user ("registry, environment or common
    // install paths" on Windows).
    static QString scanPlacesDescription();

    // The fixed folders that may hold BMW's EDIABAS library, most common first.
    static QStringList fixedInstallFolders();
    // The vendor's default binary folder ("C:/EDIABAS/Bin"): the first fixed folder, or empty
    // when the list is empty.
    static QString vendorBinFolder();
    // Replaces the fixed folders from now on; resetFixedInstallFolders() restores the defaults.
    static void setFixedInstallFolders(const QStringList &folders);
    static void resetFixedInstallFolders();
    static QStringList defaultFixedInstallFolders();
};

} // namespace platform
