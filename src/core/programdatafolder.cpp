#include "core/programdatafolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

struct ProgramDataState
{
    QMutex mutex;
    QString folder;
    ProgramDataFolder::Mode mode = ProgramDataFolder::Mode::BesideExecutable;
};

// Made on first use, so that a static initialiser of another file may set it.
ProgramDataState &programDataState()
{
    static ProgramDataState state;
    return state;
}

// The XDG variable of kind and the folder below home it stands for when unset or not absolute.
struct XdgBase
{
    const char *variable;
    const char *belowHome;
    const char *subfolder;
};

XdgBase xdgBase(ProgramDataFolder::Kind kind)
{
    switch (kind) {
    case ProgramDataFolder::Kind::Settings:
        return {"XDG_CONFIG_HOME", ".config", "morva"};
    case ProgramDataFolder::Kind::State:
        return {"XDG_STATE_HOME", ".local/state", "morva"};
    case ProgramDataFolder::Kind::Data:
        return {"XDG_DATA_HOME", ".local/share", "morva"};
    }
    return {"XDG_DATA_HOME", ".local/share", "morva"};
}

} // namespace

QString ProgramDataFolder::path(Kind kind)
{
    ProgramDataState &state = programDataState();
    Mode mode = Mode::BesideExecutable;
    {
        QMutexLocker locker(&state.mutex);
        if (!state.folder.isEmpty())
            return state.folder;
        mode = state.mode;
    }
    return mode == Mode::UserFolders ? userFolder(kind) : QCoreApplication::applicationDirPath();
}

QString ProgramDataFolder::filePath(Kind kind, const QString &name)
{
    return QDir(path(kind)).filePath(name);
}

QString ProgramDataFolder::path()
{
    const QString folder = overrideFolder();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

void ProgramDataFolder::setMode(Mode mode)
{
    ProgramDataState &state = programDataState();
    QMutexLocker locker(&state.mutex);
    state.mode = mode;
}

ProgramDataFolder::Mode ProgramDataFolder::mode()
{
    ProgramDataState &state = programDataState();
    QMutexLocker locker(&state.mutex);
    return state.mode;
}

QString ProgramDataFolder::userFolder(Kind kind, const QString &xdgValue, const QString &home)
{
    const XdgBase base = xdgBase(kind);
    // The XDG rule: a relative value is invalid and the default applies.
    const QString root = !xdgValue.isEmpty() && QDir::isAbsolutePath(xdgValue)
        ? xdgValue
        : QDir(home).filePath(QLatin1String(base.belowHome));
    return QDir::cleanPath(QDir(root).filePath(QLatin1String(base.subfolder)));
}

QString ProgramDataFolder::userFolder(Kind kind)
{
    const XdgBase base = xdgBase(kind);
    switch (kind) {
    case Kind::Settings:
        return QDir::cleanPath(
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                .filePath(QLatin1String(base.subfolder)));
    case Kind::Data:
        return QDir::cleanPath(
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                .filePath(QLatin1String(base.subfolder)));
    case Kind::State:
        // This Qt has no location of its own for the state folder.
        break;
    }
    return userFolder(kind, qEnvironmentVariable(base.variable), QDir::homePath());
}

void ProgramDataFolder::setOverride(const QString &folder)
{
    ProgramDataState &state = programDataState();
    QMutexLocker locker(&state.mutex);
    state.folder = folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

QString ProgramDataFolder::overrideFolder()
{
    ProgramDataState &state = programDataState();
    QMutexLocker locker(&state.mutex);
    return state.folder;
}
