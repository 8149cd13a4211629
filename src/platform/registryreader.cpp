/*
 * Answers registry string lookups through a replaceable reader; until another is installed,
 * instance returns the built-in one, whose lookups all give a null string.
 */
#include "platform/registryreader.h"

#include <QAtomicPointer>

namespace platform {

namespace {
QAtomicPointer<const RegistryReader> installedReader;
}

QString RegistryReader::readHklmString(const QString &keyPath, const QString &valueName) const
{
    Q_UNUSED(keyPath)
    Q_UNUSED(valueName)
    return QString();
}

const RegistryReader &RegistryReader::instance()
{
    static const RegistryReader own;
    // The acquire load matches the release store in install.
    const RegistryReader *installed = installedReader.loadAcquire();
    return installed ? *installed : own;
}

void RegistryReader::install(const RegistryReader *reader)
{
    installedReader.storeRelease(reader);
}

} // namespace platform
