#include "dynamiclibrary.h"

#include <QFileInfo>
#include <dlfcn.h>

namespace platform {

DynamicLibrary::~DynamicLibrary()
{
    unload();
}

bool DynamicLibrary::load(const QString &path, QString *errorText)
{
    unload();
    const QByteArray native = QFileInfo(path).absoluteFilePath().toLocal8Bit();
    m_handle = dlopen(native.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        if (errorText)
            *errorText = QString::fromLocal8Bit(dlerror());
        return false;
    }
    m_path = QFileInfo(path).absoluteFilePath();
    return true;
}

bool DynamicLibrary::attachLoaded(const QString &fileName)
{
    unload();
    m_handle = dlopen(fileName.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!m_handle)
        return false;
    m_path = fileName;
    return true;
}

void *DynamicLibrary::resolve(const char *symbol) const
{
    return m_handle ? dlsym(m_handle, symbol) : nullptr;
}

QString DynamicLibrary::filePath() const
{
    return m_path;
}

void DynamicLibrary::unload()
{
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
    m_path.clear();
}

QString DynamicLibrary::ediabasApiFileName()
{
    return QStringLiteral("libapi64.so");
}

} // namespace platform
