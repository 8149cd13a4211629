#pragma once
// While the object lives the program data folder is the given one; an empty folder puts it beside
// the executable (the build's tests/ folder: for tests of that default, which check paths there
// and write nothing through them). Afterwards it is the test process's temporary folder again.

#include "core/programdatafolder.h"

#include <QString>

class ProgramDataFolderScope
{
public:
    explicit ProgramDataFolderScope(const QString &folder)
        : m_previous(ProgramDataFolder::overrideFolder())
    {
        ProgramDataFolder::setOverride(folder);
    }
    ~ProgramDataFolderScope() { ProgramDataFolder::setOverride(m_previous); }
    ProgramDataFolderScope(const ProgramDataFolderScope &) = delete;
    ProgramDataFolderScope &operator=(const ProgramDataFolderScope &) = delete;

private:
    QString m_previous;
};
