#pragma once
// A temporary working folder whose "morva.ini" is the process-wide settings file while the object
// lives; the program's own file is pointed at again afterwards. Header only: the test support
// library does not link the settings store; every test that includes this one does.

#include "core/appsettings.h"
#include "testfolder.h"

class SettingsFolder : public TestFolder
{
public:
    SettingsFolder() { AppSettings::setFilePathForTesting(filePath(QStringLiteral("morva.ini"))); }
    ~SettingsFolder() { AppSettings::setFilePathForTesting(QString()); }
};
