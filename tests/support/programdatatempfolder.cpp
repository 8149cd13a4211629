// Every test process keeps the files the program writes beside its executable (settings, program
// log, record of outside actions, day databases) in a temporary folder of its own, made when the
// application object is and removed when the process ends. The test executables share one folder
// of the build, and a file a test left there would be read by the next test as its own. Linked
// whole into every test (tests/CMakeLists.txt): nothing refers to this file. A test of the default
// itself moves the folder back beside the executable (ProgramDataFolderScope).

#include "core/programdatafolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {

void keepProgramDataInTemporaryFolder()
{
    static QTemporaryDir folder(QDir::temp().filePath(
        QCoreApplication::applicationName() + QStringLiteral("-data-XXXXXX")));
    if (!folder.isValid())
        qFatal("No temporary folder for the program's files: %s", qPrintable(folder.errorString()));
    ProgramDataFolder::setOverride(folder.path());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(keepProgramDataInTemporaryFolder)
