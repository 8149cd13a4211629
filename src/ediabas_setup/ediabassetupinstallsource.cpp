#include "ediabas_setup/ediabassetupinstallsource.h"

#include "ediabas_setup/ediabasapidetect.h"
#include "ediabas_setup/ediabasloader.h"

EdiabasInstallSource::ModuleInfo EdiabasSetupInstallSource::currentlyLoaded() const
{
    const EdiabasLoader::ModuleInfo loaded = EdiabasLoader::currentlyLoaded();
    ModuleInfo info;
    info.loaded = loaded.loaded;
    info.modulePath = loaded.path;
    info.fileVersion = loaded.fileVersion;
    info.companyName = loaded.companyName;
    info.productName = loaded.productName;
    switch (loaded.implementation) {
    case EdiabasLoader::Bmw:
        info.implementation = Implementation::Bmw;
        break;
    case EdiabasLoader::EdiabasLib:
        info.implementation = Implementation::EdiabasLib;
        break;
    default:
        info.implementation = Implementation::Unknown;
    }
    return info;
}

QString EdiabasSetupInstallSource::readEcuPathForLoadedDll() const
{
    return EdiabasApiDetect::readEcuPathForLoadedDll();
}

QString EdiabasSetupInstallSource::readEcuPathFromIni(const QString &apiLibraryPath) const
{
    return EdiabasApiDetect::readEcuPathFromIni(apiLibraryPath);
}
