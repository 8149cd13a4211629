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

QString AppStartup::darkStyleSheet(const QString &family, int pointSize)
{
    QString sheet = QStringLiteral("QWidget { font-family: \"%1\"; font-size: %2pt; }\n")
                        .arg(family)
                        .arg(pointSize);
    sheet += QStringLiteral(
        "QGroupBox { border: 1px solid #3c3c3c; border-radius: 4px; margin-top: 12px; padding-top: "
        "6px; }\n"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 10px; "
        "padding: 0 6px; color: #E0A85F; }\n"
        "QPushButton { background: #2D2D30; color: #D4D4D4; border: 1px solid #3c3c3c; "
        "border-radius: 3px; padding: 4px 14px; }\n"
        "QPushButton:hover { border-color: #569CD6; }\n"
        "QPushButton:pressed { background: #264F78; }\n"
        "QPushButton:disabled { color: #6A6A6A; }\n"
        "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox { background: "
        "#1E1E1E; color: #D4D4D4;"
        " border: 1px solid #3c3c3c; border-radius: 3px; padding: 3px 6px; "
        "selection-background-color: #264F78; }\n"
        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, "
        "QDoubleSpinBox:focus, QComboBox:focus { border-color: #569CD6; }\n"
        "QTabWidget::pane { border: 1px solid #3c3c3c; top: -1px; }\n"
        "QTabBar::tab { background: #2D2D30; color: #D4D4D4; border: 1px solid #3c3c3c; padding: "
        "4px 12px; }\n"
        "QTabBar::tab:selected { background: #1E1E1E; border-bottom-color: #E0A85F; }\n"
        "QTabBar::tab:hover { color: #569CD6; }\n"
        "QHeaderView::section { background: #2D2D30; color: #D4D4D4; border: 1px solid #3c3c3c; "
        "padding: 3px 6px; }\n"
        "QTableView, QTreeView, QListView { background: #1E1E1E; alternate-background-color: "
        "#262628; color: #D4D4D4;"
        " gridline-color: #3c3c3c; border: 1px solid #3c3c3c; selection-background-color: #264F78; "
        "}\n"
        "QMenuBar { background: #252526; color: #D4D4D4; }\n"
        "QMenuBar::item:selected { background: #264F78; }\n"
        "QMenu { background: #252526; color: #D4D4D4; border: 1px solid #3c3c3c; }\n"
        "QMenu::item:selected { background: #264F78; }\n"
        "QMenu::separator { height: 1px; background: #3c3c3c; margin: 4px 8px; }\n"
        "QToolBar { background: #252526; border: none; }\n"
        "QToolButton { background: transparent; color: #D4D4D4; border: 1px solid transparent; "
        "border-radius: 3px; padding: 2px; }\n"
        "QToolButton:hover { border-color: #569CD6; }\n"
        "QStatusBar { background: #252526; color: #D4D4D4; }\n"
        "QDockWidget::title { background: #2D2D30; color: #D4D4D4; padding: 4px; }\n"
        "QCheckBox, QRadioButton { color: #D4D4D4; spacing: 6px; }\n"
        "QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #E0A85F; "
        "border: 1px solid #E0A85F; }\n"
        "QSlider::groove:horizontal { height: 4px; background: #3c3c3c; border-radius: 2px; }\n"
        "QSlider::handle:horizontal { background: #E0A85F; width: 12px; margin: -5px 0; "
        "border-radius: 6px; }\n"
        "QProgressBar { background: #1E1E1E; color: #D4D4D4; border: 1px solid #3c3c3c; "
        "border-radius: 3px; text-align: center; }\n"
        "QProgressBar::chunk { background: #264F78; }\n"
        "QScrollBar:vertical { background: #1E1E1E; width: 12px; }\n"
        "QScrollBar:horizontal { background: #1E1E1E; height: 12px; }\n"
        "QScrollBar::handle { background: #3c3c3c; border-radius: 4px; min-height: 20px; "
        "min-width: 20px; }\n"
        "QScrollBar::handle:hover { background: #569CD6; }\n"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
        "QToolTip { background: #323232; color: #D4D4D4; border: 1px solid #3c3c3c; }\n"
        "QSplitter::handle { background: #3c3c3c; }\n"
        "QSplitter::handle:hover { background: #569CD6; }\n"
        "QLabel[heading=\"true\"] { color: #E0A85F; font-weight: bold; }\n");
    return sheet;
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
        QObject::tr("%1 will now be looked for on %2, which finds BMW's EDIABAS when it is "
                    "installed there.")
            .arg(library, platform::DynamicLibrary::searchPathDescription()),
        QString(),
        QObject::tr("To fix this, make sure the EdiabasLib files (%1, EdiabasLib.config) are in "
                    "the ediabaslib/ "
                    "subfolder next to the morva program.")
            .arg(library),
    };
    return lines.join(QLatin1Char('\n'));
}

QString AppStartup::notMappedText()
{
    return QStringLiteral("%1 not yet mapped after %2")
        .arg(platform::DynamicLibrary::ediabasApiFileName(),
            platform::DynamicLibrary::loadCallName());
}

QString AppStartup::bmwModeText()
{
    return QStringLiteral("BMW mode: %1 will resolve from %2")
        .arg(platform::DynamicLibrary::ediabasApiFileName(),
            platform::DynamicLibrary::searchPathDescription());
}

QStringList AppStartup::loadedLibraryReport(
    const EdiabasLoader::ModuleInfo &info, const QString &ecuPath)
{
    if (!info.loaded)
        return {notMappedText()};
    return {
        QStringLiteral("loaded %1: ").arg(platform::DynamicLibrary::ediabasApiFileName())
            + info.path,
        QStringLiteral("  implementation: ")
            + EdiabasLoader::implementationName(info.implementation),
        QStringLiteral("  version: ") + info.fileVersion,
        QStringLiteral("  product: ") + info.productName,
        QStringLiteral("  company: ") + info.companyName,
        QStringLiteral("  EcuPath: ") + (ecuPath.isEmpty() ? QStringLiteral("(not set)") : ecuPath),
    };
}
