#include "ediabas_setup/ediabasapidetect.h"

#include "core/installfolders.h"
#include "core/morvalog.h"
#include "ediabas_setup/configtextfile.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "ediabas_setup/ediabasloader.h"
#include "platform/ediabasinstalllayout.h"
#include "platform/registryreader.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const char *const EdiabasApiDetectLog = "ediabas";
const QString EcuPathKey = QStringLiteral("EcuPath");

// The absolute form of value, taken relative to baseDir, with "." and ".." resolved as text.
QString absoluteFolder(const QString &baseDir, const QString &value)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(baseDir).absoluteFilePath(value)));
}

QString dllFolder(const QString &dllPath)
{
    return QFileInfo(dllPath).absolutePath();
}

// The lines of a text as a line reader returns them: without their line ends, and without an
// empty line after a final line end.
QStringList splitDetectLines(const QString &text)
{
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

} // namespace

EdiabasApiDetect::ScanInputs EdiabasApiDetect::currentScanInputs()
{
    ScanInputs inputs;
    inputs.registry = &platform::RegistryReader::instance();
    inputs.configDirSet = qEnvironmentVariableIsSet("EDIABAS_CONFIG_DIR");
    inputs.configDir = qEnvironmentVariable("EDIABAS_CONFIG_DIR");
    inputs.path = qEnvironmentVariable("PATH");
    inputs.fixedFolders = platform::EdiabasInstallLayout::fixedInstallFolders();
    const EdiabasLoader::ModuleInfo loaded = EdiabasLoader::currentlyLoaded();
    if (loaded.loaded)
        inputs.loadedLibrary = QDir::fromNativeSeparators(loaded.path);
    return inputs;
}

QList<EdiabasApiDetect::Candidate> EdiabasApiDetect::detectApi64Candidates()
{
    return detectApi64Candidates(currentScanInputs());
}

QList<EdiabasApiDetect::Candidate> EdiabasApiDetect::detectApi64Candidates(const ScanInputs &inputs)
{
    MLOG_DEBUG(EdiabasApiDetectLog, "detectApi64Candidates: starting scan");
    QList<Candidate> list;
    QSet<QString> seen;
    const QString library = platform::EdiabasInstallLayout::apiLibraryFileName();
    const QString binLibrary
        = platform::EdiabasInstallLayout::binFolderName() + QLatin1Char('/') + library;
    const QString registrySource = QStringLiteral("registry");

    const auto probeInstallFolder = [&](const QString &folder, const QString &details) {
        if (folder.isEmpty())
            return;
        addCandidate(list, seen, QDir(folder).filePath(binLibrary), registrySource, details);
        addCandidate(list, seen, QDir(folder).filePath(library), registrySource, details);
    };
    probeInstallFolder(
        readHklmString(inputs.registry,
            QStringLiteral("SOFTWARE/WOW6432Node/BMWGroup/ISPI/ediabas"), QStringLiteral("Path")),
        QStringLiteral("BMWGroup ISPI ediabas Path"));
    probeInstallFolder(
        readHklmString(inputs.registry, QStringLiteral("SOFTWARE/WOW6432Node/Softing/EDIABAS"),
            QStringLiteral("Installdir")),
        QStringLiteral("Softing EDIABAS Installdir"));
    QString legacy = readHklmString(
        inputs.registry, QStringLiteral("SOFTWARE/BMWGroup/ediabas"), QStringLiteral("Path"));
    if (legacy.isEmpty())
        legacy = readHklmString(inputs.registry, QStringLiteral("SOFTWARE/BMWGroup/ediabas"),
            QStringLiteral("Installdir"));
    probeInstallFolder(legacy, QStringLiteral("BMWGroup legacy ediabas"));

    if (inputs.configDirSet && !inputs.configDir.isEmpty()) {
        addCandidate(list, seen,
            QFileInfo(QDir(inputs.configDir).filePath(QStringLiteral("../") + binLibrary))
                .absoluteFilePath(),
            QStringLiteral("environment"), QStringLiteral("EDIABAS_CONFIG_DIR"));
    }

    const QStringList pathFolders = inputs.path.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &folder : pathFolders)
        addCandidate(list, seen, QDir(folder).filePath(library), QStringLiteral("path"),
            QStringLiteral("PATH"));

    for (const QString &folder : inputs.fixedFolders) {
        if (!folder.isEmpty())
            addCandidate(list, seen, QDir(folder).filePath(library), QStringLiteral("filesystem"),
                QStringLiteral("common path"));
    }

    // The program's own copy (EdiabasLib beside it, as shipped) lies in none of those places.
    if (!inputs.loadedLibrary.isEmpty())
        addCandidate(list, seen, inputs.loadedLibrary, QStringLiteral("loaded"),
            QStringLiteral("in use by this program"));

    std::stable_sort(list.begin(), list.end(), [](const Candidate &a, const Candidate &b) {
        const int rankA = sourcePriority(a.source);
        const int rankB = sourcePriority(b.source);
        if (rankA != rankB)
            return rankA < rankB;
        return a.path < b.path;
    });

    MLOG_DEBUG(EdiabasApiDetectLog,
        QStringLiteral("detectApi64Candidates: found %1 candidate(s)").arg(list.size()));
    for (const Candidate &candidate : std::as_const(list)) {
        MLOG_DEBUG(EdiabasApiDetectLog,
            QStringLiteral("  candidate: %1 [source=%2, details=%3, bmw=%4]")
                .arg(candidate.path, candidate.source, candidate.details,
                    candidate.bmw ? QStringLiteral("yes") : QStringLiteral("no")));
    }
    return list;
}

void EdiabasApiDetect::addCandidate(QList<Candidate> &list, QSet<QString> &seenKeys,
    const QString &filePath, const QString &source, const QString &details)
{
    const QFileInfo file(filePath);
    if (!file.exists() || !file.isFile())
        return;
    QString path = file.canonicalFilePath();
    if (path.isEmpty())
        path = file.absoluteFilePath();
    path = QDir::toNativeSeparators(path);

    const QString key = path.toLower();
    if (seenKeys.contains(key))
        return;
    seenKeys.insert(key);

    Candidate candidate;
    candidate.path = path;
    candidate.source = source;
    candidate.details = details;
    candidate.bmw
        = QFileInfo::exists(QDir(QFileInfo(path).absolutePath())
                                .filePath(platform::EdiabasInstallLayout::apiServerFileName()));
    list.append(candidate);
}

QString EdiabasApiDetect::readHklmString(
    const platform::RegistryReader *registry, const QString &key, const QString &valueName)
{
    return registry ? registry->readHklmString(key, valueName) : QString();
}

int EdiabasApiDetect::sourcePriority(const QString &source)
{
    if (source == QLatin1String("registry"))
        return 0;
    if (source == QLatin1String("environment"))
        return 1;
    if (source == QLatin1String("path"))
        return 2;
    if (source == QLatin1String("loaded"))
        return 4;
    return 3;
}

bool EdiabasApiDetect::isInsideXmlComment(const QString &text, qsizetype position)
{
    if (position < 0)
        return false;
    const qsizetype open = text.lastIndexOf(QLatin1String("<!--"), position);
    if (open < 0)
        return false;
    const qsizetype close = text.indexOf(QLatin1String("-->"), open);
    return close < 0 || close > position;
}

QString EdiabasApiDetect::readEcuPathForLoadedDll()
{
    const EdiabasLoader::ModuleInfo loaded = EdiabasLoader::currentlyLoaded();
    if (!loaded.loaded) {
        MLOG_DEBUG(EdiabasApiDetectLog,
            QStringLiteral("readEcuPathForLoadedDll: no %1 loaded")
                .arg(platform::EdiabasInstallLayout::apiLibraryFileName()));
        return QString();
    }
    MLOG_DEBUG(EdiabasApiDetectLog,
        QStringLiteral("readEcuPathForLoadedDll: implementation=%1, path=%2")
            .arg(EdiabasLoader::implementationName(loaded.implementation), loaded.path));
    if (loaded.implementation == EdiabasLoader::EdiabasLib) {
        const QString fromConfig = readEcuPathFromEdiabasLibConfig(loaded.path);
        if (!fromConfig.isEmpty())
            return fromConfig;
    }
    return readEcuPathFromIni(loaded.path);
}

QString EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(const QString &dllPath)
{
    if (dllPath.isEmpty())
        return QString();
    const QString configPath = dllFolder(dllPath) + QStringLiteral("/EdiabasLib.config");
    MLOG_DEBUG(EdiabasApiDetectLog,
        QStringLiteral("readEcuPathFromEdiabasLibConfig: trying ") + configPath);
    ConfigTextFile::Content content;
    if (ConfigTextFile::read(configPath, &content, nullptr) != ConfigTextFile::ReadResult::Ok) {
        MLOG_DEBUG(EdiabasApiDetectLog, "readEcuPathFromEdiabasLibConfig: not found or unreadable");
        return QString();
    }
    const QString found = EdiabasLibConfigFile::findSetting(content.text, EcuPathKey);
    if (found.isNull()) {
        MLOG_DEBUG(EdiabasApiDetectLog, "readEcuPathFromEdiabasLibConfig: no EcuPath key found");
        return QString();
    }
    const QString value = found.trimmed();
    if (value.isEmpty())
        return QString();
    const QString result = absoluteFolder(InstallFolders::dataFolder(), value);
    MLOG_DEBUG(
        EdiabasApiDetectLog, QStringLiteral("readEcuPathFromEdiabasLibConfig: EcuPath=") + result);
    return result;
}

QString EdiabasApiDetect::readEcuPathFromIni(const QString &dllPath)
{
    if (dllPath.isEmpty())
        return QString();
    const QString folder = dllFolder(dllPath);
    const QString iniPath = folder + QStringLiteral("/ediabas.ini");
    MLOG_DEBUG(EdiabasApiDetectLog, QStringLiteral("readEcuPathFromIni: trying ") + iniPath);
    ConfigTextFile::Content content;
    if (ConfigTextFile::read(iniPath, &content, nullptr) != ConfigTextFile::ReadResult::Ok) {
        MLOG_DEBUG(EdiabasApiDetectLog, "readEcuPathFromIni: not found or unreadable");
        return QString();
    }

    // The first EcuPath line decides, even with an empty value.
    const QStringList lines = splitDetectLines(content.text);
    const int index = findEcuPathLine(lines);
    const QString value = index < 0
        ? QString()
        : lines.at(index).mid(lines.at(index).indexOf(QLatin1Char('=')) + 1).trimmed();
    if (value.isEmpty()) {
        MLOG_DEBUG(EdiabasApiDetectLog, "readEcuPathFromIni: no EcuPath key found");
        return QString();
    }
    // A relative folder counts from the installation root, the parent of the library's folder.
    const QString result = absoluteFolder(
        folder, QDir::isRelativePath(value) ? QStringLiteral("../") + value : value);
    MLOG_DEBUG(EdiabasApiDetectLog, QStringLiteral("readEcuPathFromIni: EcuPath=") + result);
    return result;
}

int EdiabasApiDetect::findEcuPathLine(const QStringList &lines)
{
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))
            || line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals >= 1
            && line.left(equals).trimmed().compare(EcuPathKey, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool EdiabasApiDetect::readForEdit(const QString &path, const QString &notFoundMessage,
    ConfigTextFile::Content *content, QString *error)
{
    QString reason;
    switch (ConfigTextFile::read(path, content, &reason)) {
    case ConfigTextFile::ReadResult::NotFound:
        if (error)
            *error = notFoundMessage.arg(path);
        return false;
    case ConfigTextFile::ReadResult::CannotOpen:
        if (error)
            *error = tr("Cannot read %1: %2").arg(path, reason);
        return false;
    case ConfigTextFile::ReadResult::Ok:
        break;
    }
    return true;
}

bool EdiabasApiDetect::writeEdited(
    const QString &path, const ConfigTextFile::Content &content, QString *error)
{
    QString reason;
    if (!ConfigTextFile::write(path, content.text, content.encoding, &reason)) {
        if (error)
            *error = tr("Cannot write %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

bool EdiabasApiDetect::writeEcuPathForLoadedDll(const QString &value, QString *error)
{
    const EdiabasLoader::ModuleInfo loaded = EdiabasLoader::currentlyLoaded();
    if (!loaded.loaded) {
        if (error)
            *error = tr("No %1 currently loaded")
                         .arg(platform::EdiabasInstallLayout::apiLibraryFileName());
        return false;
    }
    const QString folder = dllFolder(loaded.path);
    const QString configPath = folder + QStringLiteral("/EdiabasLib.config");
    if (loaded.implementation == EdiabasLoader::EdiabasLib && QFileInfo::exists(configPath))
        return writeEcuPathToEdiabasLibConfig(configPath, value, error);
    return writeEcuPathToIni(folder + QStringLiteral("/ediabas.ini"), value, error);
}

bool EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(
    const QString &configPath, const QString &value, QString *error)
{
    ConfigTextFile::Content content;
    if (!readForEdit(configPath, tr("EdiabasLib.config not found: %1"), &content, error))
        return false;
    // A null value would remove the element; an empty one is stored as such.
    const QString stored = value.isNull() ? QStringLiteral("") : value;
    if (!EdiabasLibConfigFile::applySetting(content.text, EcuPathKey, stored, nullptr)) {
        if (error)
            *error = tr("EdiabasLib.config has no <appSettings> element");
        return false;
    }
    return writeEdited(configPath, content, error);
}

bool EdiabasApiDetect::writeEcuPathToIni(
    const QString &iniPath, const QString &value, QString *error)
{
    ConfigTextFile::Content content;
    if (!readForEdit(iniPath, tr("ediabas.ini not found: %1"), &content, error))
        return false;

    // The line the readers take is replaced, so that they read the new value back.
    const QString newLine = QStringLiteral("EcuPath=") + value;
    QStringList lines = splitDetectLines(content.text);
    const int index = findEcuPathLine(lines);
    if (index >= 0)
        lines[index] = newLine;
    else
        lines.append(newLine);

    content.text.clear();
    for (const QString &line : std::as_const(lines))
        content.text += line + QLatin1Char('\n');
    return writeEdited(iniPath, content, error);
}
