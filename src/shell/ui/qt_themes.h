#pragma once
// Colour themes: small JSON files of 21 named colours, found in the theme folders, turned into the
// application palette; the theme last applied is kept in the application's property "theme".
// Loading and applying run on the GUI thread; themeFromJson and themeSearchPaths are safe anywhere.

#include <QColor>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

class QByteArray;
class QPalette;
class QStyle;

namespace qt_themes {

struct Theme
{
    QColor primary;
    QColor secondary;
    QColor magenta;
    QColor red;
    QColor orange;
    QColor yellow;
    QColor green;
    QColor cyan;
    QColor blue;
    QColor text;
    QColor subtext1;
    QColor subtext0;
    QColor overlay2;
    QColor overlay1;
    QColor overlay0;
    QColor surface2;
    QColor surface1;
    QColor surface0;
    QColor base;
    QColor mantle;
    QColor crust;

    // The text is brighter (HSV value) than the base; an invalid colour counts as value 0.
    bool isDark() const;

    bool operator==(const Theme &other) const;
    bool operator!=(const Theme &other) const { return !(*this == other); }
};

// Why themeFromJson refused a document.
enum class ThemeError { None, InvalidJson, MissingPrimary };

// The 21 JSON keys in field order, and the field each one fills.
QStringList colourKeys();
QColor Theme::*colourField(int index);

// The built-in folder "themes/qt_themes" under the application folder, then the entries of
// QT_THEMES (split at the platform's path-list separator; empty entries are left out).
QStringList themeSearchPaths();
// A theme file larger than this is no theme: named in the log and not read.
inline constexpr qint64 MaxThemeFileBytes = 1024 * 1024;

// Parses a theme document without any message; nothing plus the reason when it is refused.
std::optional<Theme> themeFromJson(const QByteArray &data, ThemeError *error = nullptr);

// One file; refusals are reported as Qt warnings.
std::optional<Theme> loadThemeFile(const QString &path);
// By name from the theme folders (the first folder holding name + ".json" decides); an empty name
// gives the theme last applied, if any.
std::optional<Theme> loadTheme(const QString &name);

// The multiple-document area's background in theme: its crust, else its mantle, else its base
// darkened; invalid without a theme or any of them.
QColor mdiBackground(const std::optional<Theme> &theme);

// Writes the theme's colours into palette; roles the theme does not map keep their values.
void fillPalette(QPalette &palette, const Theme &theme);
// The style QStyleFactory makes for name, keeping its name, with the outlines of tick boxes and
// radio buttons in a colour that reads on the window and on the field behind them: Fusion derives
// them from the window colour alone, which all but vanishes on a dark theme. Nullptr for a name
// the factory does not know.
QStyle *createStyle(const QString &name);
// Sets the style (when styleName names one QStyleFactory knows) and the palette of theme, or the
// default palette without a theme.
void applyThemeData(const std::optional<Theme> &theme, const QString &styleName);
// Loads name and applies it with the style; a name no folder holds changes nothing. An empty name
// applies the style with the default palette.
void applyTheme(const QString &name, const QString &styleName);

} // namespace qt_themes

using ThemeMap = QMap<QString, qt_themes::Theme>;

Q_DECLARE_METATYPE(qt_themes::Theme)
