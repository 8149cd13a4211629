/*
 * Holds one dlopen handle and the path of its file. Both load calls and attachLoaded() first
 * release what is held, so a failed call leaves the object empty and not on the old library. The
 * path is set only after success, and unload(), also run by the destructor, clears both together.
 */
#include "platform/dynamiclibrary.h"

#include <QFileInfo>
#include <dlfcn.h>
#include <link.h>

namespace platform {

DynamicLibrary::~DynamicLibrary()
{
    unload();
}

bool DynamicLibrary::load(const QString &path, QString *errorText)
{
    unload();
    const QByteArray native = QFileInfo(path).absoluteFilePath().toLocal8Bit();
    // RTLD_NOW makes a library with unresolved functions fail here, with a text from dlerror(),
    // and not at its first call.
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
    // RTLD_NOLOAD yields a handle only for a library already mapped. It still counts as a
    // reference, so the dlclose in unload() balances it.
    m_handle = dlopen(fileName.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!m_handle)
        return false;
    takeMappedPath(fileName);
    return true;
}

bool DynamicLibrary::loadBySearch(const QString &fileName, QString *errorText)
{
    unload();
    // A bare file name: dlopen searches as the dynamic loader does for dependencies.
    m_handle = dlopen(fileName.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        if (errorText)
            *errorText = QString::fromLocal8Bit(dlerror());
        return false;
    }
    takeMappedPath(fileName);
    return true;
}

void DynamicLibrary::takeMappedPath(const QString &fallback)
{
    m_path = fallback;
    struct link_map *map = nullptr;
    // The loader owns the link map and its name, so the text is copied. An empty name leaves the
    // fallback.
    if (dlinfo(m_handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0])
        m_path = QString::fromLocal8Bit(map->l_name);
}

void *DynamicLibrary::resolve(const char *symbol) const
{
    // The null check matters: dlsym takes a null handle as RTLD_DEFAULT and would search the whole
    // process.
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

QString DynamicLibrary::kindName()
{
    return QStringLiteral("library");
}

QString DynamicLibrary::loadCallName()
{
    return QStringLiteral("dlopen");
}

QString DynamicLibrary::searchPathDescription()
{
    return QStringLiteral(
        "the library search path (LD_LIBRARY_PATH, then the system's library folders)");
}

} // namespace platform
