#include "core/programinstance.h"

#include "core/morvalog.h"
#include "core/programdatafolder.h"

#include <QDir>
#include <QFileInfo>

bool ProgramInstance::claim()
{
    if (m_lock.isLocked())
        return true;
    const QString path = lockFilePath();
    if (m_lock.tryLock(path)) {
        m_first = true;
        return true;
    }
    // A folder the user cannot write to makes no lock at all; that is no second instance.
    m_first = !QFileInfo::exists(path);
    if (m_first) {
        MLOG_WARN("services",
            QStringLiteral("Cannot tell whether another instance runs: %1")
                .arg(m_lock.errorString()));
    }
    return m_first;
}

QString ProgramInstance::lockFilePath()
{
    return ProgramDataFolder::filePath(
        ProgramDataFolder::Kind::State, QStringLiteral("morva.instance.lock"));
}

QString ProgramInstance::secondInstanceWarning(const QStringList &servicesOff)
{
    QString text = QStringLiteral("Another instance of Morva is running with the data folder %1.")
                       .arg(QDir::toNativeSeparators(
                           ProgramDataFolder::path(ProgramDataFolder::Kind::State)));
    if (!servicesOff.isEmpty())
        text += QStringLiteral(" In this one %1 stay off: two servers cannot share a port. "
                               "Start them in the settings once the other instance has ended.")
                    .arg(servicesOff.join(QStringLiteral(" and ")));
    return text;
}
