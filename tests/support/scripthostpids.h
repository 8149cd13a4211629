#pragma once
// The script hosts this process runs now: its children whose program is morva-scripthost, found
// through every thread's list of children (a host is the child of the thread that started it).
// Header-only, Linux.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace morvatest {

inline QList<qint64> scriptHostPids()
{
    QList<qint64> pids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            const QString exe = QFile::symLinkTarget(
                QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid.trimmed())));
            if (!pid.trimmed().isEmpty() && exe.endsWith(QLatin1String("/morva-scripthost")))
                pids.append(pid.trimmed().toLongLong());
        }
    }
    return pids;
}

} // namespace morvatest
