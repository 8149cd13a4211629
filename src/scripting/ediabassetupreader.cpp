#include "scripting/ediabassetupreader.h"

#include "catalog/ecupathresolver.h"
#include "catalog/prgutils.h"
#include "core/folderfiles.h"
#include "core/installfolders.h"
#include "ediabas_setup/bmwediabasinifile.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "ediabas_setup/ediabasloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace {

QJsonObject okResult(const QJsonObject &result)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
}

QString implementationText(EdiabasLoader::Implementation implementation)
{
    switch (implementation) {
    case EdiabasLoader::Bmw:
        return QStringLiteral("bmw");
    case EdiabasLoader::EdiabasLib:
        return QStringLiteral("ediabaslib");
    default:
        return QStringLiteral("unknown");
    }
}

QString sameFolderKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString EdiabasSetupReader::ecuFolderSource(const QString &ecuDir, const QString &applicationDir)
{
    const QString key = sameFolderKey(ecuDir);
    const BmwEdiabasIniFile bmw;
    if (bmw.isAvailable()) {
        const QString ecuPath = bmw.ecuPath();
        if (!ecuPath.isEmpty() && sameFolderKey(ecuPath) == key)
            return QStringLiteral("bmw ediabas.ini EcuPath");
    } else {
        const EdiabasLibConfigFile ediabasLib;
        if (ediabasLib.isAvailable()) {
            QString ecuPath = ediabasLib.value(QStringLiteral("EcuPath"));
            if (!ecuPath.isEmpty() && QFileInfo(ecuPath).isRelative())
                ecuPath = QFileInfo(ediabasLib.configFilePath()).absoluteDir().filePath(ecuPath);
            if (!ecuPath.isEmpty() && sameFolderKey(ecuPath) == key)
                return QStringLiteral("EdiabasLib.config EcuPath");
        }
    }
    // The program's own EdiabasLib configuration, read before any library is loaded: the ECU
    // folder comes from its EcuPath even while no EDIABAS call has mapped a library yet.
    QFile ownConfig(QDir(applicationDir).filePath(QStringLiteral("ediabaslib/EdiabasLib.config")));
    if (ownConfig.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QStringList values
            = EcuPathResolver::ediabasLibConfigEcuPaths(QString::fromUtf8(ownConfig.readAll()));
        for (const QString &value : values) {
            if (!value.trimmed().isEmpty()
                && sameFolderKey(QDir(applicationDir).absoluteFilePath(value.trimmed())) == key)
                return QStringLiteral("EdiabasLib.config EcuPath");
        }
    }
    if (sameFolderKey(QStringLiteral("./ecu")) == key)
        return QStringLiteral("fallback (./ecu)");
    return QStringLiteral("EDIABAS settings (the folder every ECU list of the program reads)");
}

QJsonObject EdiabasSetupReader::listEcus(const QString &filter)
{
    const QString ecuDir = PRGUtils::instance()->getEcuPath();
    const QString source = ecuFolderSource(ecuDir, InstallFolders::dataFolder());
    const QDir dir(ecuDir);
    if (ecuDir.isEmpty() || !dir.exists()) {
        const QString shown = QDir::toNativeSeparators(ecuDir);
        return QJsonObject{
            {QStringLiteral("ok"), false},
            {QStringLiteral("error"),
                QJsonObject{{QStringLiteral("code"), QStringLiteral("ecu_dir_not_found")},
                    {QStringLiteral("message"),
                        QStringLiteral("ECU directory does not exist: %1").arg(shown)},
                    {QStringLiteral("ecuDir"), shown}, {QStringLiteral("source"), source}}},
        };
    }

    const QString lowerFilter = filter.toLower();
    // Regular files only: a link to a device or a FIFO of a description file's name is named in
    // the log and not listed (name filters ignore case).
    const QStringList files
        = FolderFiles::regularNames(dir.absolutePath(), {QStringLiteral("*.prg")}, "scripting");
    QJsonArray ecus;
    for (const QString &fileName : std::as_const(files)) {
        const QFileInfo file(dir.filePath(fileName));
        const QString name = file.completeBaseName();
        if (!lowerFilter.isEmpty() && !name.toLower().contains(lowerFilter))
            continue;
        ecus.append(QJsonObject{{QStringLiteral("name"), name},
            {QStringLiteral("sizeBytes"), static_cast<double>(file.size())}});
    }
    return okResult(QJsonObject{
        {QStringLiteral("ecuDir"), QDir::toNativeSeparators(dir.absolutePath())},
        {QStringLiteral("source"), source},
        {QStringLiteral("count"), ecus.size()},
        {QStringLiteral("total"), files.size()},
        {QStringLiteral("ecus"), ecus},
    });
}

QJsonObject EdiabasSetupReader::loadedDll()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    return okResult(QJsonObject{
        {QStringLiteral("loaded"), info.loaded},
        {QStringLiteral("path"), info.path},
        {QStringLiteral("fileVersion"), info.fileVersion},
        {QStringLiteral("companyName"), info.companyName},
        {QStringLiteral("fileDescription"), info.fileDescription},
        {QStringLiteral("legalCopyright"), info.legalCopyright},
        {QStringLiteral("productName"), info.productName},
        {QStringLiteral("implementation"), implementationText(info.implementation)},
    });
}

QJsonObject EdiabasSetupReader::ediabasConfig()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    QJsonObject data{
        {QStringLiteral("loaded"), info.loaded},
        {QStringLiteral("path"), info.path},
        {QStringLiteral("fileVersion"), info.fileVersion},
        {QStringLiteral("legalCopyright"), info.legalCopyright},
        {QStringLiteral("implementation"), implementationText(info.implementation)},
    };

    QJsonObject config;
    const BmwEdiabasIniFile bmw;
    const EdiabasLibConfigFile ediabasLib;
    if (bmw.isAvailable()) {
        config = QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("bmw")},
            {QStringLiteral("ediabasIniPath"), bmw.ediabasIniPath()},
            {QStringLiteral("obdIniPath"), bmw.obdIniPath()},
            {QStringLiteral("interface"), bmw.interfaceSetting()},
            {QStringLiteral("ecuPath"), bmw.ecuPath()},
            {QStringLiteral("availableObdSections"), QJsonArray::fromStringList(bmw.obdSections())},
        };
        const QString section = bmw.obdSection();
        if (!section.isEmpty()) {
            config.insert(QStringLiteral("obd"),
                QJsonObject{{QStringLiteral("section"), section},
                    {QStringLiteral("port"), bmw.port(section)},
                    {QStringLiteral("hardware"), bmw.hardware(section)}});
        }
    } else if (ediabasLib.isAvailable()) {
        config = QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("ediabaslib")},
            {QStringLiteral("configPath"), ediabasLib.configFilePath()},
            {QStringLiteral("interface"),
                QString::fromLatin1(
                    EdiabasLibConfigFile::interfaceTypeName(ediabasLib.interfaceType()))},
            {QStringLiteral("obdComPort"), ediabasLib.obdComPort()},
            {QStringLiteral("enetRemoteHost"), ediabasLib.enetRemoteHost()},
            {QStringLiteral("ecuPath"), ediabasLib.value(QStringLiteral("EcuPath"))},
        };
    } else {
        config = QJsonObject{
            {QStringLiteral("kind"), QStringLiteral("none")},
            {QStringLiteral("note"),
                info.loaded
                    ? QStringLiteral("Loaded libapi64.so is not recognised as BMW or EdiabasLib.")
                    : QStringLiteral(
                        "No libapi64.so currently loaded \u2014 trigger an EDIABAS call first.")},
        };
    }
    data.insert(QStringLiteral("config"), config);
    return okResult(data);
}
