/*
 * Turns raw file and folder notifications into a single change signal. A notification only
 * restarts a single-shot timer; when it runs out, settle() renews the watches, takes a new
 * snapshot of existence, size and modification time, and compares it with the previous one. The
 * constructor takes the first snapshot, so the state found at start is not reported as a change.
 */
#include "sources/configfilewatcher.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// Long enough for a writer's truncate-and-write, or write-aside-and-rename, to be over.
constexpr int SettleMs = 150;

} // namespace

ConfigFileWatcher::ConfigFileWatcher(const QStringList &paths, QObject *parent)
    : QObject(parent)
{
    // Fixed as absolute paths here, so arm() can find them in the watcher's own lists.
    for (const QString &path : paths)
        m_paths << QFileInfo(path).absoluteFilePath();
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &ConfigFileWatcher::settle);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ConfigFileWatcher::onFileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
        &ConfigFileWatcher::onDirectoryChanged);
    m_lastStates = snapshot();
    arm();
}

void ConfigFileWatcher::arm()
{
    // QFileSystemWatcher drops a file that was removed or renamed, so its current lists decide
    // what has to be added again.
    const QStringList files = m_watcher.files();
    const QStringList dirs = m_watcher.directories();
    for (const QString &path : m_paths) {
        const QFileInfo info(path);
        if (info.exists() && !files.contains(path))
            m_watcher.addPath(path);
        // The folder shows a file coming back after a removal or a rename; while the folder itself
        // is missing, its nearest existing parent shows the folder coming.
        QDir dir = info.absoluteDir();
        while (!dir.exists() && !dir.isRoot())
            dir.setPath(QFileInfo(dir.absolutePath()).absolutePath());
        if (!dirs.contains(dir.absolutePath()))
            m_watcher.addPath(dir.absolutePath());
    }
}

void ConfigFileWatcher::onFileChanged()
{
    m_fileTouched = true;
    // Restarts a running timer: events at 0 and 100 ms give one settle() at about 250 ms.
    m_settle.start();
}

void ConfigFileWatcher::onDirectoryChanged()
{
    // Sets no flag, because a folder also reports its other files; the snapshots decide.
    m_settle.start();
}

void ConfigFileWatcher::settle()
{
    // Watches come before the snapshot, so a write landing between the two is still noticed.
    arm();
    const QList<FileState> states = snapshot();
    const bool differs = m_fileTouched || states != m_lastStates;
    m_fileTouched = false;
    m_lastStates = states;
    if (differs)
        emit changed();
}

QList<ConfigFileWatcher::FileState> ConfigFileWatcher::snapshot() const
{
    QList<FileState> states;
    for (const QString &path : m_paths) {
        const QFileInfo info(path);
        FileState state;
        state.exists = info.exists();
        // A missing file keeps zeros, so two snapshots without it compare equal.
        if (state.exists) {
            state.size = info.size();
            state.modifiedMs = info.lastModified().toMSecsSinceEpoch();
        }
        states << state;
    }
    return states;
}
