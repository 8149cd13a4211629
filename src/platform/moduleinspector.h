#pragma once
// Which shared libraries are mapped into this process, and what a library file says about itself:
// this platform's counterpart of GetModuleHandleW, GetModuleFileNameW and GetFileVersionInfoW.
// It never loads, binds or unloads anything. The base class looks at this process
// (dl_iterate_phdr) and reads the version resource from the file's ".morva_version" ELF section;
// tests install a subclass. Any thread; nothing is cached.

#include <QByteArray>
#include <QString>

namespace platform {

class ModuleInspector
{
public:
    struct MappedModule
    {
        bool mapped = false; // a module of that file name is mapped into the process
        QString filePath; // the full path of its file; empty when it could not be obtained
        int errorCode = 0; // why filePath is empty (an errno value)
    };

    virtual ~ModuleInspector() = default;

    // The first mapped module whose file name (without folder) equals fileName without regard to
    // letter case, as Windows matches module names.
    virtual MappedModule findMapped(const QString &fileName) const;

    // The version resource of the library file at path (see VersionResource). False when the file
    // cannot be read or carries none; block is then left alone.
    virtual bool readVersionBlock(const QString &path, QByteArray *block) const;

    // This platform's words for log lines: the call that looks a mapped module up
    // ("GetModuleHandleW" on Windows), the one that tells its file ("GetModuleFileNameW") and where
    // the reason of a failure is read ("GetLastError").
    static QString lookupCallName();
    static QString fileNameCallName();
    static QString errorSourceName();

    // The inspector in use: the installed one, or this process's own.
    static const ModuleInspector &instance();
    // Replaces the inspector used from now on (null restores this process's own). The caller keeps
    // ownership and keeps the object alive until it is replaced.
    static void install(const ModuleInspector *inspector);
};

} // namespace platform
