#pragma once
// Tells a configuration form that one of its files changed on disk: written in place, replaced by
// renaming (which ends a plain file watch), removed, or created where there was none. Changes that
// come in a burst are reported once, a short moment after the last. Lives on the thread that
// creates it (the GUI thread for the forms).

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

class ConfigFileWatcher : public QObject
{
    Q_OBJECT
public:
    // paths: the files to watch, relative to the working folder at construction or absolute.
    explicit ConfigFileWatcher(const QStringList &paths, QObject *parent = nullptr);

    QStringList paths() const { return m_paths; }

signals:
    void changed();

private:
    // What a file looks like from outside; a difference means its content may have changed.
    struct FileState
    {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedMs = 0;
        bool operator==(const FileState &other) const
        {
            return exists == other.exists && size == other.size && modifiedMs == other.modifiedMs;
        }
    };

    void arm();
    void onFileChanged();
    void onDirectoryChanged();
    void settle();
    QList<FileState> snapshot() const;

    QStringList m_paths;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QList<FileState> m_lastStates;
    // A watched file itself reported a change: report it even if size and time look the same.
    bool m_fileTouched = false;
};
