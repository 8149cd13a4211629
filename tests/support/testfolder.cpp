#include "testfolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

TestFolder::TestFolder()
    : m_previous(QDir::currentPath())
{
    QDir::setCurrent(m_dir.path());
}

TestFolder::~TestFolder()
{
    QDir::setCurrent(m_previous);
}

bool TestFolder::write(const QString &relativePath, const QByteArray &content) const
{
    const QString full = m_dir.filePath(relativePath);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

QByteArray TestFolder::read(const QString &relativePath) const
{
    QFile f(m_dir.filePath(relativePath));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

namespace {
bool copyTree(const QString &from, const QString &to)
{
    if (QFileInfo(from).isDir()) {
        if (!QDir().mkpath(to))
            return false;
        for (const QString &entry : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (!copyTree(from + QLatin1Char('/') + entry, to + QLatin1Char('/') + entry))
                return false;
        }
        return true;
    }
    return QFile::copy(from, to);
}
} // namespace

bool TestFolder::copyFromBin(const QString &part, const QString &below) const
{
    const QString to = below.isEmpty() ? part : below + QLatin1Char('/') + part;
    return copyTree(morvatest::binDir() + QLatin1Char('/') + part, m_dir.filePath(to));
}

namespace morvatest {
QString binDir()
{
    const QByteArray env = qgetenv("MORVA_BIN_DIR");
    return env.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")
                         : QString::fromLocal8Bit(env);
}

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("MORVA_SOURCE_DIR"));
}
} // namespace morvatest
