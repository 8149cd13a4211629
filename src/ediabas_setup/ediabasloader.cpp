#include "ediabas_setup/ediabasloader.h"

#include "core/morvalog.h"
#include "platform/ediabasinstalllayout.h"
#include "platform/moduleinspector.h"
#include "platform/versionresource.h"

#include <QDir>

#include <cstring>

namespace {

const char *const EdiabasLoaderLog = "ediabas";

} // namespace

EdiabasLoader::ModuleInfo EdiabasLoader::currentlyLoaded()
{
    ModuleInfo info;
    const platform::ModuleInspector &inspector = platform::ModuleInspector::instance();
    const QString libraryName = platform::EdiabasInstallLayout::apiLibraryFileName();
    const platform::ModuleInspector::MappedModule module = inspector.findMapped(libraryName);
    if (!module.mapped) {
        MLOG_DEBUG(EdiabasLoaderLog,
            QStringLiteral("currentlyLoaded: %1(%2) returned null")
                .arg(platform::ModuleInspector::lookupCallName(), libraryName));
        return info;
    }
    if (module.filePath.isEmpty()) {
        MLOG_WARN(EdiabasLoaderLog,
            QStringLiteral("currentlyLoaded: %1 failed, %2=%3")
                .arg(platform::ModuleInspector::fileNameCallName(),
                    platform::ModuleInspector::errorSourceName())
                .arg(module.errorCode));
        return info;
    }

    info.loaded = true;
    info.path = QDir::toNativeSeparators(module.filePath);
    MLOG_DEBUG(
        EdiabasLoaderLog, QStringLiteral("currentlyLoaded: %1 at %2").arg(libraryName, info.path));
    readVersionInfo(info.path, info);
    info.implementation
        = classifyImplementation(info.legalCopyright, info.fileDescription, info.companyName);
    MLOG_DEBUG(EdiabasLoaderLog,
        QStringLiteral("currentlyLoaded: version=") + info.fileVersion
            + QStringLiteral(", product=") + info.productName + QStringLiteral(", company=")
            + info.companyName + QStringLiteral(", implementation=")
            + implementationName(info.implementation));
    return info;
}

void EdiabasLoader::readVersionInfo(const QString &path, ModuleInfo &info)
{
    QByteArray block;
    if (!platform::ModuleInspector::instance().readVersionBlock(path, &block))
        return;

    quint32 mostSignificant = 0;
    quint32 leastSignificant = 0;
    if (platform::VersionResource::fixedFileVersion(block, &mostSignificant, &leastSignificant)) {
        info.fileVersion = QStringLiteral("%1.%2.%3.%4")
                               .arg(mostSignificant >> 16)
                               .arg(mostSignificant & 0xFFFF)
                               .arg(leastSignificant >> 16)
                               .arg(leastSignificant & 0xFFFF);
    }

    const QByteArray translations = platform::VersionResource::translationTable(block);
    if (translations.size() < 4)
        return;
    // Only the first language and code-page pair is read.
    quint16 language = 0;
    quint16 codePage = 0;
    std::memcpy(&language, translations.constData(), sizeof language);
    std::memcpy(&codePage, translations.constData() + 2, sizeof codePage);

    info.companyName
        = queryStringFileInfo(block, language, codePage, QStringLiteral("CompanyName"));
    info.fileDescription
        = queryStringFileInfo(block, language, codePage, QStringLiteral("FileDescription"));
    info.legalCopyright
        = queryStringFileInfo(block, language, codePage, QStringLiteral("LegalCopyright"));
    info.productName
        = queryStringFileInfo(block, language, codePage, QStringLiteral("ProductName"));
}

QString EdiabasLoader::queryStringFileInfo(
    const QByteArray &block, quint16 language, quint16 codePage, const QString &name)
{
    const QString subBlock = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                                 .arg(language, 4, 16, QLatin1Char('0'))
                                 .arg(codePage, 4, 16, QLatin1Char('0'))
                                 .arg(name);
    QString value;
    if (!platform::VersionResource::stringValue(block, subBlock, &value) || value.isEmpty())
        return QString();
    return value.trimmed();
}

EdiabasLoader::Implementation EdiabasLoader::classifyImplementation(
    const QString &legalCopyright, const QString &fileDescription, const QString &companyName)
{
    // EdiabasLib is recognised by its description first, since EdiabasLib builds may name BMW in
    // their texts. No author name is looked for in LegalCopyright.
    if (fileDescription.contains(QLatin1String("EdiabasLib"), Qt::CaseInsensitive))
        return EdiabasLib;
    if (companyName.contains(QLatin1String("BMW"), Qt::CaseInsensitive))
        return Bmw;
    if (legalCopyright.contains(QLatin1String("BMW"), Qt::CaseInsensitive))
        return Bmw;
    if (legalCopyright.contains(QLatin1String("Softing"), Qt::CaseInsensitive))
        return Bmw;
    return Unknown;
}

QString EdiabasLoader::implementationName(int implementation)
{
    switch (implementation) {
    case Bmw:
        return QStringLiteral("bmw");
    case EdiabasLib:
        return QStringLiteral("ediabaslib");
    default:
        return QStringLiteral("unknown");
    }
}
