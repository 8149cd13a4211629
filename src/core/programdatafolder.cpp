#include "core/programdatafolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct ProgramDataOverride
{
    QMutex mutex;
    QString folder;
};

// Made on first use, so that a static initialiser of another file may set it.
ProgramDataOverride &programDataOverride()
{
    static ProgramDataOverride state;
    return state;
}

} // namespace

QString ProgramDataFolder::path()
{
    const QString folder = overrideFolder();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

QString ProgramDataFolder::filePath(const QString &name)
{
    return QDir(path()).filePath(name);
}

void ProgramDataFolder::setOverride(const QString &folder)
{
    ProgramDataOverride &state = programDataOverride();
    QMutexLocker locker(&state.mutex);
    state.folder = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

QString ProgramDataFolder::overrideFolder()
{
    ProgramDataOverride &state = programDataOverride();
    QMutexLocker locker(&state.mutex);
    return state.folder;
}
