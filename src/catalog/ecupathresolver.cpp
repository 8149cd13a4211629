#include "catalog/ecupathresolver.h"

#include "core/installfolders.h"
#include "core/appsettings.h"
#include "catalog/ediabasinstallsource.h"
#include "platform/ediabasinstalllayout.h"

#include <QCoreApplication>
#include <QObject>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

const QString IniFileName = QStringLiteral("ediabas.ini");
const QString ConfigFileName = QStringLiteral("EdiabasLib.config");

// Built once per process; QRegularExpression is safe to match from several threads.
const QRegularExpression &ecuPathPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"re(<add\s+key\s*=\s*"EcuPath"\s+value\s*=\s*"([^"]*)"\s*/?>)re"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// True when position lies inside an XML comment. An unterminated comment runs to the end of the
// text, so whatever follows its opening is commented out.
bool insideComment(const QString &text, qsizetype position)
{
    const qsizetype open
        = position > 0 ? text.lastIndexOf(QLatin1String("<!--"), position - 1) : -1;
    if (open < 0)
        return false;
    const qsizetype close = text.indexOf(QLatin1String("-->"), open + 4);
    return close < 0 || close + 3 > position;
}

// An attribute value as an XML reader reads it, so a folder written as "R&amp;D" is "R&D"; a
// value that does not parse is taken as it stands.
QString decodedAttributeValue(const QString &raw)
{
    if (!raw.contains(QLatin1Char('&')))
        return raw;
    QXmlStreamReader reader(QStringLiteral("<v a=\"%1\"/>").arg(raw));
    if (!reader.readNextStartElement() || reader.hasError())
        return raw;
    return reader.attributes().value(QLatin1String("a")).toString();
}

bool holdsPrgFile(const QString &dirPath)
{
    QDir dir(dirPath);
    if (!dir.exists())
        return false;
    // Name filters ignore letter case unless asked otherwise, so "*.PRG" counts as well.
    return !dir.entryList({QStringLiteral("*.prg")}, QDir::Files).isEmpty();
}

QString bmwRoad(const EcuPathResolver::Inputs &inputs)
{
    const QStringList probed = EcuPathResolver::bmwProbeDirs(inputs);
    const EdiabasInstallSource &source = EdiabasInstallSource::instance();
    for (const QString &dir : probed) {
        if (!QFileInfo::exists(QDir(dir).filePath(IniFileName)))
            continue;
        const QString apiLibrary = QDir(dir).filePath(EdiabasInstallSource::apiLibraryFileName());
        const QString ecuPath = source.readEcuPathFromIni(apiLibrary);
        if (!ecuPath.isEmpty() && QFileInfo(ecuPath).isDir())
            return ecuPath;
    }
    qWarning().noquote()
        << "[PRGUtils] [ediabas]/implementation=bmw but no usable ediabas.ini found. Probed dirs:"
        << probed.join(QStringLiteral(", "));
    return QString();
}

QString ediabasLibRoad(const EcuPathResolver::Inputs &inputs)
{
    const QDir appDir(inputs.applicationDir);
    const QDir libraryDir(inputs.libraryDir.isEmpty() ? inputs.applicationDir : inputs.libraryDir);
    QFile config(libraryDir.filePath(QStringLiteral("ediabaslib/") + ConfigFileName));
    if (config.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString text = QString::fromUtf8(config.readAll());
        const QStringList values = EcuPathResolver::ediabasLibConfigEcuPaths(text);
        for (const QString &value : values) {
            const QString trimmed = value.trimmed();
            if (trimmed.isEmpty())
                continue; // an empty value would name the application folder itself
            const QString dir
                = QDir::toNativeSeparators(QDir::cleanPath(appDir.absoluteFilePath(trimmed)));
            if (QFileInfo(dir).isDir())
                return dir;
        }
    }
    qWarning().noquote()
        << "[PRGUtils] [ediabas]/implementation=ediabaslib but "
           "./ediabaslib/EdiabasLib.config EcuPath could not be resolved; falling back.";
    return QString();
}

} // namespace

EcuPathResolver::Inputs EcuPathResolver::currentInputs()
{
    Inputs inputs;
    const AppSettings &settings = AppSettings::instance();
    inputs.implementation
        = settings.value(SettingsKeys::EdiabasImplementation, QVariant(QString())).toString();
    inputs.detectedPath = settings.get(SettingsKeys::EdiabasDetectedPath);
    inputs.applicationDir = InstallFolders::dataFolder();
    inputs.libraryDir = InstallFolders::libraryFolder();
    const EdiabasInstallSource::ModuleInfo loaded
        = EdiabasInstallSource::instance().currentlyLoaded();
    if (loaded.loaded)
        inputs.loadedApiLibrary = loaded.modulePath;
    return inputs;
}

QString EcuPathResolver::resolve()
{
    return resolve(currentInputs());
}

QString EcuPathResolver::resolve(const Inputs &inputs)
{
    QString implementation = inputs.implementation.toLower();
    if (implementation.isEmpty())
        implementation = QString::fromLatin1(SettingsKeys::EdiabasImplementationEdiabasLib);

    QString result;
    if (implementation == QLatin1String(SettingsKeys::EdiabasImplementationBmw))
        result = bmwRoad(inputs);
    else if (implementation == QLatin1String(SettingsKeys::EdiabasImplementationEdiabasLib))
        result = ediabasLibRoad(inputs);
    if (!result.isEmpty())
        return result;

    const QString cwdEcu = QStringLiteral("ecu");
    if (holdsPrgFile(cwdEcu))
        return QDir::toNativeSeparators(QDir(cwdEcu).absolutePath());
    return lastFallbackEcuDir(inputs.applicationDir);
}

QString EcuPathResolver::prgFilePath(const QString &ecuDir, const QString &ecu)
{
    if (ecu.isEmpty() || ecuDir.isEmpty())
        return QString();
    const QString withExtension = ecu.endsWith(QLatin1String(".prg"), Qt::CaseInsensitive)
        ? ecu
        : ecu + QStringLiteral(".prg");

    for (const QString &name : {ecu, withExtension}) {
        const QString candidate = ecuDir + QLatin1Char('/') + name;
        if (QFileInfo::exists(candidate))
            return candidate;
    }

    const QDir dir(ecuDir);
    if (!dir.exists())
        return QString();
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name.compare(ecu, Qt::CaseInsensitive) == 0
            || name.compare(withExtension, Qt::CaseInsensitive) == 0)
            return entry.absoluteFilePath();
    }
    return QString();
}

QStringList EcuPathResolver::ediabasLibConfigEcuPaths(const QString &configText)
{
    QStringList values;
    QRegularExpressionMatchIterator it = ecuPathPattern().globalMatch(configText);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (insideComment(configText, match.capturedStart(0)))
            continue;
        values << decodedAttributeValue(match.captured(1));
    }
    return values;
}

QStringList EcuPathResolver::bmwProbeDirs(const Inputs &inputs)
{
    QStringList dirs;
    if (!inputs.loadedApiLibrary.isEmpty())
        dirs << QFileInfo(inputs.loadedApiLibrary).absolutePath();
    if (!inputs.detectedPath.isEmpty())
        dirs << QFileInfo(inputs.detectedPath).absolutePath();
    if (qEnvironmentVariableIsSet("EDIABAS_CONFIG_DIR"))
        dirs << qEnvironmentVariable("EDIABAS_CONFIG_DIR");
    if (!vendorBinDir().isEmpty())
        dirs << vendorBinDir();
    const QString apiLibrary = EdiabasInstallSource::apiLibraryFileName();
    const QStringList pathEntries
        = qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString &entry : pathEntries) {
        if (QFileInfo::exists(QDir(entry).filePath(apiLibrary)))
            dirs << entry;
    }
    return dirs;
}

QString EcuPathResolver::vendorBinDir()
{
    return platform::EdiabasInstallLayout::vendorBinFolder();
}

QString EcuPathResolver::lastFallbackEcuDir(const QString &applicationDir)
{
    return QDir::toNativeSeparators(
        QDir::cleanPath(QDir(applicationDir).absoluteFilePath(QStringLiteral("ecu"))));
}

QString EcuPathResolver::describeResolution(const QString &applicationDir)
{
    return QObject::tr(
        "This folder is decided by your EDIABAS implementation choice (Settings → EDIABAS):\n"
        "  • EdiabasLib → EcuPath from EdiabasLib.config\n"
        "  • BMW EDIABAS → EcuPath from ediabas.ini next to %1 (in the folder of the loaded "
        "library, of a detected one, EDIABAS_CONFIG_DIR, %2 or a folder on PATH)\n\n"
        "If neither configures it, Morva falls back to ./ecu in the working folder when it "
        "holds .prg files, then to the sample ECU set beside the program:\n%3")
        .arg(EdiabasInstallSource::apiLibraryFileName(), vendorBinDir(),
            lastFallbackEcuDir(applicationDir));
}
