#pragma once
// What the ECU directory resolution of the job catalog learns about the EDIABAS installation,
// answered by this subsystem: the loaded library as EdiabasLoader reports it and the EcuPath
// readers of EdiabasApiDetect. The shell installs one at start-up (EdiabasInstallSource::install).
// Stateless; any thread.

#include "catalog/ediabasinstallsource.h"

class EdiabasSetupInstallSource : public EdiabasInstallSource
{
public:
    ModuleInfo currentlyLoaded() const override;
    QString readEcuPathForLoadedDll() const override;
    QString readEcuPathFromIni(const QString &apiLibraryPath) const override;
};
