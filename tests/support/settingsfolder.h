#pragma once
// A temporary working folder whose "morva.ini" is the process-wide settings file while the object
// lives; the program's own file (in the test process's program data folder) is pointed at again
// afterwards.

#include "core/appsettings.h"
#include "testfolder.h"

class SettingsFolder : public TestFolder
{
public:
    SettingsFolder() { AppSettings::setFilePathForTesting(filePath(QStringLiteral("morva.ini"))); }
    ~SettingsFolder() { AppSettings::setFilePathForTesting(QString()); }
};
