#include "core/privatefile.h"

#include <QFile>
#include <QFileInfo>

bool PrivateFile::create(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFile file(path);
    // NewOnly: a file made in the meantime by someone else is left alone, never truncated.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return true;
    return QFileInfo::exists(path);
}
