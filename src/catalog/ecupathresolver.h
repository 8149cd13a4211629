#pragma once
// Works out the folder of the ECU description files (.prg) from the EDIABAS implementation chosen
// in the settings, the installation's configuration files and the environment, and finds an
// ECU's file in that folder. Stateless: PRGUtils holds the result. Any thread.

#include <QString>
#include <QStringList>

class EcuPathResolver
{
public:
    // Everything the resolution reads besides the environment (EDIABAS_CONFIG_DIR, PATH) and the
    // current working directory, gathered up front so that it can be fed directly.
    struct Inputs
    {
        QString implementation; // ediabas/implementation as stored; empty reads as "ediabaslib"
        QString detectedPath; // ediabas/detectedPath: an API library found by detection
        QString applicationDir; // the folder of the shipped files (the executable's when built)
        // The folder holding "ediabaslib" (InstallFolders::libraryFolder); empty: applicationDir.
        QString libraryDir;
        QString loadedApiLibrary; // full path of the API library mapped into the process, or empty
    };

    // Inputs from AppSettings, the application folder and the installed EdiabasInstallSource.
    static Inputs currentInputs();
    // The ECU directory for the current inputs. Never empty.
    static QString resolve();
    static QString resolve(const Inputs &inputs);

    // Full path of the ECU's .prg file in ecuDir (exact name, then with ".prg", then a
    // case-insensitive match in the listing), or an empty string.
    static QString prgFilePath(const QString &ecuDir, const QString &ecu);

    // The values of the EcuPath entries of an EdiabasLib.config text that are not commented out,
    // in file order, untrimmed, with character references decoded ("&amp;" reads "&").
    static QStringList ediabasLibConfigEcuPaths(const QString &configText);

    // Folders the BMW road probes for "ediabas.ini", in order, duplicates kept.
    static QStringList bmwProbeDirs(const Inputs &inputs);

    // The installation folder of BMW's EDIABAS binaries always probed on this platform (the first of
    // the fixed EDIABAS install folders).
    static QString vendorBinDir();
    // The last fallback, taken without looking at it: the sample ECU set beside the executable.
    static QString lastFallbackEcuDir(const QString &applicationDir);

    // For the user, in a few lines: where each implementation's EcuPath comes from and the
    // fallbacks this build takes when none is configured.
    static QString describeResolution(const QString &applicationDir);
};
