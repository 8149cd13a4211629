#pragma once
// The decisions and texts of process start-up that do not need a running application: the
// built-in dark palette, the font style sheet, which EDIABAS binding a setting selects, whether a
// modal box may be shown, and the lines that report the
// loaded EDIABAS library. Pure functions, callable from any thread.

#include "ediabas_setup/ediabasloader.h"
#include "core/buildinfo.h"

#include <QIcon>
#include <QPalette>
#include <QString>
#include <QStringList>

class AppStartup
{
public:
    // Fixed application identity.
    static constexpr const char *StyleName = "Fusion";
    static constexpr const char *ApplicationName = "Morva";
    static constexpr const char *DisplayName = "Morva 2.0";
    static constexpr const char *Version = MORVA_VERSION_TEXT;
    static constexpr const char *WindowIcon = ":/icons/morva.svg";
    // The desktop entry installed for the program, without ".desktop".
    static constexpr const char *DesktopFileName = "morva";
    // The application icon from the embedded resources.
    static QIcon windowIcon();

    // The palette used when no colour theme is set: a default-constructed palette with the dark
    // colours written over it.
    static QPalette darkPalette();
    // The dark look the font dialog applies: the font rule first, then the widgets in the dark
    // palette's colours (borders #3c3c3c, accents #E0A85F, focus and hover #569CD6, selection #264F78).
    static QString darkStyleSheet(const QString &family, int pointSize);
    static void fillDarkPalette(QPalette &palette);

    // family when it is installed, else the system's user-interface font family, so that a default
    // made for another platform ("Segoe UI") never falls to whatever family sorts first.
    static QString resolvedFontFamily(const QString &family);

    // The application style sheet for the font family and point size.
    static QString styleSheet(const QString &fontFamily, int pointSize);

    // The ediabas/implementation setting selects EdiabasLib ("ediabaslib" in any letter case);
    // anything else selects BMW's EDIABAS found by the normal library search.
    static bool selectsEdiabasLib(const QString &implementation);

    // Whether a modal box can reach a user on this Qt platform plug-in ("offscreen" and "minimal"
    // have nobody to click it).
    static bool isInteractivePlatform(const QString &platformName);

    // The "EdiabasLib not found" box's text for the two places looked at (native separators).
    static QString ediabasLibNotFoundText(const QString &subPath, const QString &topPath);

    // The report on the loaded API library, one INFO log line each; when nothing is mapped the
    // single line notMappedText(), which start-up logs at WARN. The texts name this platform's
    // library and loader ("libapi64.so", "dlopen").
    static QStringList loadedLibraryReport(
        const EdiabasLoader::ModuleInfo &info, const QString &ecuPath);
    static QString notMappedText();
    // The start-up line of BMW mode, where the library is found by the normal search.
    static QString bmwModeText();
};
