#pragma once
// String values under HKEY_LOCAL_MACHINE, where Windows installations of EDIABAS record their
// folders. This platform has no registry, so the base class finds nothing; tests install a subclass
// that answers from a map. Any thread.

#include <QString>

namespace platform {

class RegistryReader
{
public:
    virtual ~RegistryReader() = default;

    // The string value valueName of the key keyPath below HKEY_LOCAL_MACHINE (written with "/",
    // for example "SOFTWARE/Softing/EDIABAS"); empty when the key or the value is missing.
    virtual QString readHklmString(const QString &keyPath, const QString &valueName) const;

    // The reader in use: the installed one, or this platform's own.
    static const RegistryReader &instance();
    // Replaces the reader used from now on (null restores this platform's own). The caller keeps
    // ownership and keeps the object alive until it is replaced.
    static void install(const RegistryReader *reader);
};

} // namespace platform
