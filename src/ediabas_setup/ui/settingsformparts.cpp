/*
 * Makes widgets with their object names already set, colours status texts and supplies file,
 * folder and program names. A status text goes from setStatus to statusColourSheet, which checks
 * the wanted colour against the label's own window colour. Nothing is kept between calls; the
 * names come from the platform classes or the running application.
 */
#include "ediabas_setup/ui/settingsformparts.h"

#include "core/colourcontrast.h"
#include "platform/browserlauncher.h"
#include "platform/dynamiclibrary.h"
#include "platform/ediabasinstalllayout.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace SettingsFormParts {

QLabel *newLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QPushButton *newButton(const QString &text, const char *name, QWidget *parent, int maxWidth)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    if (maxWidth > 0)
        button->setMaximumWidth(maxWidth);
    return button;
}

QCheckBox *newCheck(const QString &text, const char *name, QWidget *parent)
{
    auto *check = new QCheckBox(text, parent);
    check->setObjectName(QLatin1String(name));
    return check;
}

// A little above the 4.5 : 1 texts need, for the panels a style shades a touch darker than the
// window (a group box).
QString statusColourSheet(const QWidget *widget, const char *colourName)
{
    const QColor named = QColor::fromString(QLatin1String(colourName));
    // The palette is read at this moment, so a sheet made before a theme change keeps its old
    // colour until it is made again.
    const QColor shown
        = ColourContrast::readableOn(named, widget->palette().color(QPalette::Window), 4.8);
    // An unchanged colour keeps its name, as in "color: green;", while an adjusted one is written
    // as #rrggbb.
    return QStringLiteral("color: %1;")
        .arg(shown == named ? QLatin1String(colourName) : shown.name());
}

void setStatus(QLabel *label, const QString &text, const char *colour)
{
    label->setText(text);
    label->setStyleSheet(statusColourSheet(label, colour));
}

QString libraryFile()
{
    return platform::EdiabasInstallLayout::apiLibraryFileName();
}

QString libraryKind()
{
    return platform::DynamicLibrary::kindName();
}

QString programFile()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString fileManager()
{
    return platform::SystemBrowserLauncher::fileManagerName();
}

QString vendorFolder()
{
    return QDir::toNativeSeparators(platform::EdiabasInstallLayout::vendorBinFolder());
}

QString folderOf(const QString &filePath)
{
    // On Windows C:\EDIABAS\bin\a.dll gives C:/EDIABAS/bin; a relative path is resolved against
    // the current directory.
    return QFileInfo(QDir::fromNativeSeparators(filePath)).absolutePath();
}

} // namespace SettingsFormParts
