#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace fuzz {

namespace {
// Removed at the process's exit.
std::unique_ptr<QTemporaryDir> workFolder;

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }
} // namespace

void initialise(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(dropMessage);
    // In memory where the machine offers it: several readers commit their files with QSaveFile,
    // whose sync to a disk costs tens of milliseconds an input, and the fuzzer would then spend
    // its budget waiting on the disk. On a memory file system the sync returns at once.
    const QString memory = QStringLiteral("/dev/shm");
    const QFileInfo memoryInfo(memory);
    if (memoryInfo.isDir() && memoryInfo.isWritable())
        workFolder = std::make_unique<QTemporaryDir>(memory + QStringLiteral("/morva-fuzz-XXXXXX"));
    if (!workFolder || !workFolder->isValid())
        workFolder = std::make_unique<QTemporaryDir>();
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

QList<QByteArray> parts(const QByteArray &input, int count)
{
    QList<QByteArray> cut;
    qsizetype start = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const qsizetype end = input.indexOf('\f', start);
        if (end < 0)
            break;
        cut << input.mid(start, end - start);
        start = end + 1;
    }
    if (cut.isEmpty())
        return QList<QByteArray>(count, input);
    cut << input.mid(start);
    while (cut.size() < count)
        cut << input;
    return cut;
}

QByteArray read(const QString &path)
{
    QFile file(QDir(folder()).filePath(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void check(bool condition)
{
    if (!condition)
        std::abort();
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
