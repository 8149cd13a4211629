#pragma once
// Where the ECU directory resolution learns about the EDIABAS installation: which API library is
// mapped into the process and which EcuPath its configuration names. The built-in source is the
// small one that catalog can give on its own (the loaded library by name, "ediabas.ini" beside a
// library, "EdiabasLib.config" beside the loaded library); the EDIABAS set-up subsystem, which sits
// above catalog, installs its full source with EdiabasInstallSource::install(). Any thread.

#include <QString>

class EdiabasInstallSource
{
public:
    enum class Implementation { Unknown = 0, Bmw = 1, EdiabasLib = 2 };

    // The EDIABAS API library mapped into this process.
    struct ModuleInfo
    {
        bool loaded = false;
        QString modulePath; // full path in native separators; empty when not loaded
        QString fileVersion;
        QString companyName;
        QString productName;
        Implementation implementation = Implementation::Unknown;
    };

    virtual ~EdiabasInstallSource() = default;

    // The installed source, or the built-in one when none was installed.
    static EdiabasInstallSource &instance();
    // Replaces the source used from now on (null restores the built-in one). The caller keeps
    // ownership and must keep the object alive until it is replaced or the process ends.
    static void install(EdiabasInstallSource *source);

    // Looks the API library up by module name without loading anything. "loaded" is true only
    // when the library is mapped and its full path could be read.
    virtual ModuleInfo currentlyLoaded() const;
    // The ECU directory configured for the loaded library: EdiabasLib.config, then ediabas.ini,
    // in the library's folder; empty when nothing is loaded or nothing is configured.
    virtual QString readEcuPathForLoadedDll() const;
    // The EcuPath entry of "ediabas.ini" in the folder of the API library at apiLibraryPath; a
    // relative value counts from the parent of that folder. Empty when the path is empty, the file
    // is missing or unreadable, or holds no EcuPath line.
    virtual QString readEcuPathFromIni(const QString &apiLibraryPath) const;

    // The file name of the EDIABAS API library on this platform.
    static QString apiLibraryFileName();
};
