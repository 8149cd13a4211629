#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace fuzz {

namespace {
QTemporaryDir *workFolder = nullptr;

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}
} // namespace

void initialise(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(dropMessage);
    workFolder = new QTemporaryDir();  // removed with the process's temporary files
    QDir::setCurrent(workFolder->path());
}

QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

QString write(const QString &path, const QByteArray &bytes)
{
    const QString full = QDir(folder()).filePath(path);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
    return full;
}

QString folder()
{
    return workFolder ? workFolder->path() : QDir::currentPath();
}

QString ecuFolder()
{
    const QString path = QDir(folder()).filePath(QStringLiteral("ecu"));
    QDir().mkpath(path);
    return path;
}

} // namespace fuzz
