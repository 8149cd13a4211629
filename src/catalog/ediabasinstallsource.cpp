/*
 * Finds the EDIABAS API library mapped into the process and reads the ECU directory from the
 * configuration beside it. instance() yields the object given to install(), or a static fallback.
 * readEcuPathForLoadedDll() takes the module path from currentlyLoaded(), tries EdiabasLib.config
 * in that folder and falls back to readEcuPathFromIni(). No result is kept here, so each call
 * looks and reads again.
 */
#include "catalog/ediabasinstallsource.h"

#include "catalog/ecupathresolver.h"
#include "platform/dynamiclibrary.h"

#include <QAtomicPointer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Null stands for the built-in source. The pointer does not own its object, so replacing it
// deletes nothing.
QAtomicPointer<EdiabasInstallSource> installedSource;

EdiabasInstallSource &builtInSource()
{
    static EdiabasInstallSource source;
    return source;
}

// A relative EcuPath counts from the parent of the library's folder (the installation root).
QString absoluteEcuPath(const QString &apiLibraryPath, const QString &value)
{
    // On Windows, a library in C:/EDIABAS/Bin and the value "Ecu" give C:\EDIABAS\Ecu. An absolute
    // value passes through absoluteFilePath() unchanged.
    QDir root(QFileInfo(apiLibraryPath).absolutePath());
    root.cdUp();
    return QDir::toNativeSeparators(QDir::cleanPath(root.absoluteFilePath(value)));
}

} // namespace

EdiabasInstallSource &EdiabasInstallSource::instance()
{
    // The acquire pairs with the release in install(): a thread that sees the new pointer also
    // sees the writes that set its object up.
    EdiabasInstallSource *source = installedSource.loadAcquire();
    return source ? *source : builtInSource();
}

void EdiabasInstallSource::install(EdiabasInstallSource *source)
{
    installedSource.storeRelease(source);
}

EdiabasInstallSource::ModuleInfo EdiabasInstallSource::currentlyLoaded() const
{
    ModuleInfo info;
    platform::DynamicLibrary library;
    if (!library.attachLoaded(apiLibraryFileName()))
        return info;
    // Only a full path tells where the installation is; a bare module name does not.
    const QString path = library.filePath();
    if (path.isEmpty() || QFileInfo(path).isRelative())
        return info;
    info.loaded = true;
    info.modulePath = QDir::toNativeSeparators(path);
    // The config file beside the library is the only evidence used, so its absence yields Unknown,
    // and Bmw is not reported here.
    info.implementation
        = QFileInfo::exists(
              QDir(QFileInfo(path).absolutePath()).filePath(QStringLiteral("EdiabasLib.config")))
        ? Implementation::EdiabasLib
        : Implementation::Unknown;
    return info;
}

QString EdiabasInstallSource::readEcuPathForLoadedDll() const
{
    const ModuleInfo loaded = currentlyLoaded();
    if (!loaded.loaded || loaded.modulePath.isEmpty())
        return QString();

    QFile config(QDir(QFileInfo(loaded.modulePath).absolutePath())
                     .filePath(QStringLiteral("EdiabasLib.config")));
    if (config.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QStringList values
            = EcuPathResolver::ediabasLibConfigEcuPaths(QString::fromUtf8(config.readAll()));
        // The first value that is not blank wins. If there is none, control drops to ediabas.ini
        // below.
        for (const QString &value : values) {
            if (!value.trimmed().isEmpty())
                return absoluteEcuPath(loaded.modulePath, value.trimmed());
        }
    }
    return readEcuPathFromIni(loaded.modulePath);
}

QString EdiabasInstallSource::readEcuPathFromIni(const QString &apiLibraryPath) const
{
    if (apiLibraryPath.isEmpty())
        return QString();
    QFile ini(
        QDir(QFileInfo(apiLibraryPath).absolutePath()).filePath(QStringLiteral("ediabas.ini")));
    if (!ini.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();

    QTextStream in(&ini);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Section headers are skipped like comments, so EcuPath counts in whichever section it
        // first appears.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))
            || line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        if (line.left(equals).trimmed().compare(QLatin1String("EcuPath"), Qt::CaseInsensitive) != 0)
            continue;
        const QString value = line.mid(equals + 1).trimmed();
        // An empty value configures nothing; resolving it would name the installation root.
        if (value.isEmpty())
            return QString();
        return absoluteEcuPath(apiLibraryPath, value);
    }
    return QString();
}

QString EdiabasInstallSource::apiLibraryFileName()
{
    return platform::DynamicLibrary::ediabasApiFileName();
}
