#include "shell/ui/appstartup.h"

#include "platform/dynamiclibrary.h"

#include <QColor>
#include <QFontDatabase>
#include <QObject>

void AppStartup::fillDarkPalette(QPalette &palette)
{
    const QColor text(0xD4, 0xD4, 0xD4);
    const QColor link(0x56, 0x9C, 0xD6);
    const QColor disabledText(0x6A, 0x6A, 0x6A);
    palette.setColor(QPalette::Window, QColor(0x25, 0x25, 0x26));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x2D, 0x2D, 0x30));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xE0, 0xA8, 0x5F));
    palette.setColor(QPalette::Highlight, QColor(0x26, 0x4F, 0x78));
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link.darker(120));
    palette.setColor(QPalette::ToolTipBase, QColor(0x32, 0x32, 0x32));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9C, 0x9C, 0x9C));
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
}

QString AppStartup::resolvedFontFamily(const QString &family)
{
    // Listed as the font boxes list them; an alias fontconfig would substitute does not count.
    if (!family.isEmpty() && QFontDatabase::families().contains(family))
        return family;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QIcon AppStartup::windowIcon()
{
    return QIcon(QString::fromLatin1(WindowIcon));
}

QPalette AppStartup::darkPalette()
{
    QPalette palette;
    fillDarkPalette(palette);
    return palette;
}

QString AppStartup::styleSheet(const QString &fontFamily, int pointSize)
{
    return QStringLiteral("\n        QWidget { font-family: \"%1\"; font-size: %2pt; }\n    ")
        .arg(fontFamily, QString::number(pointSize));
}

bool AppStartup::selectsEdiabasLib(const QString &implementation)
{
    return implementation.toLower() == QLatin1String("ediabaslib");
}

bool AppStartup::isTranslateMode(int argc, const QStringList &arguments)
{
    return argc >= 2 && arguments.contains(QStringLiteral("translate"), Qt::CaseSensitive);
}

bool AppStartup::isInteractivePlatform(const QString &platformName)
{
    const QString name = platformName.toLower();
    return !name.isEmpty() && name != QLatin1String("offscreen") && name != QLatin1String("minimal")
        && name != QLatin1String("minimalegl");
}

QString AppStartup::ediabasLibNotFoundText(const QString &subPath, const QString &topPath)
{
    const QString library = platform::DynamicLibrary::ediabasApiFileName();
    const QStringList lines{
        QObject::tr("Morva is configured to use EdiabasLib, but neither"),
        QStringLiteral("  %1").arg(subPath),
        QObject::tr("nor"),
        QStringLiteral("  %1").arg(topPath),
        QObject::tr("was found."),
        QString(),
        QObject::tr("%1 will now be looked for on %2, which finds BMW's EDIABAS when it is installed there.")
            .arg(library, platform::DynamicLibrary::searchPathDescription()),
        QString(),
        QObject::tr("To fix this, make sure the EdiabasLib files (%1, EdiabasLib.config) are in the ediabaslib/ "
                    "subfolder next to the morva program.")
            .arg(library),
    };
    return lines.join(QLatin1Char('\n'));
}

QString AppStartup::notMappedText()
{
    return QStringLiteral("%1 not yet mapped after %2")
        .arg(platform::DynamicLibrary::ediabasApiFileName(), platform::DynamicLibrary::loadCallName());
}

QString AppStartup::bmwModeText()
{
    return QStringLiteral("BMW mode: %1 will resolve from %2")
        .arg(platform::DynamicLibrary::ediabasApiFileName(), platform::DynamicLibrary::searchPathDescription());
}

QStringList AppStartup::loadedLibraryReport(const EdiabasLoader::ModuleInfo &info, const QString &ecuPath)
{
    if (!info.loaded)
        return {notMappedText()};
    return {
        QStringLiteral("loaded %1: ").arg(platform::DynamicLibrary::ediabasApiFileName()) + info.path,
        QStringLiteral("  implementation: ") + EdiabasLoader::implementationName(info.implementation),
        QStringLiteral("  version: ") + info.fileVersion,
        QStringLiteral("  product: ") + info.productName,
        QStringLiteral("  company: ") + info.companyName,
        QStringLiteral("  EcuPath: ") + (ecuPath.isEmpty() ? QStringLiteral("(not set)") : ecuPath),
    };
}
