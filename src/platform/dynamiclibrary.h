#pragma once
// Binding of a shared library at run time (the EDIABAS API library above all): load it from an
// explicit path or find an already loaded one by name, and resolve entry points by name.
// On Windows this is SetDllDirectoryW/LoadLibraryExW/GetProcAddress; here dlopen/dlsym.

#include <QString>

namespace platform {

class DynamicLibrary
{
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary &) = delete;
    DynamicLibrary &operator=(const DynamicLibrary &) = delete;

    // Loads the library file at path; its folder is searched first for the library's own
    // dependencies. Returns false and fills errorText when it cannot be loaded.
    bool load(const QString &path, QString *errorText = nullptr);
    // Binds an already loaded library by its file name (no load from disk).
    bool attachLoaded(const QString &fileName);
    // Loads the library by its file name through the system's normal library search (here the
    // dynamic loader's: LD_LIBRARY_PATH, its cache, the standard library folders).
    bool loadBySearch(const QString &fileName, QString *errorText = nullptr);
    bool isLoaded() const { return m_handle != nullptr; }
    // The system's handle of the loaded library, null when none is loaded.
    void *handle() const { return m_handle; }
    void *resolve(const char *symbol) const;
    // Full path of the loaded file, empty when none is loaded.
    QString filePath() const;
    void unload();

    // The platform's file name of the EDIABAS API library ("api64.dll" on Windows).
    static QString ediabasApiFileName();
    // What the user calls a shared library, for texts shown to the user ("DLL" on Windows).
    static QString kindName();
    // The platform's call that maps a library ("LoadLibraryExW" on Windows), for log lines.
    static QString loadCallName();
    // Where the platform's normal library search looks, in words, for texts shown to the user.
    static QString searchPathDescription();

private:
    // filePath() promises the full path: the loader knows where the mapped file came from.
    void takeMappedPath(const QString &fallback);

    void *m_handle = nullptr;
    QString m_path;
};

} // namespace platform
