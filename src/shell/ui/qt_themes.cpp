/*
 * Reads colour themes from JSON files and turns them into the application's palette, along with a
 * style that draws its own tick-box and radio outlines. applyTheme finds a theme by name through
 * loadTheme, which searches the theme folders and parses the file, and hands it to applyThemeData.
 * That sets the style, then the palette from fillPalette, and stores the theme as a property of
 * the application, where loadTheme with an empty name finds it again. Parsing, comparing and
 * listing the colours share one table, kFields.
 */
#include "shell/ui/qt_themes.h"

#include "core/colourcontrast.h"
#include "core/folderfiles.h"
#include "core/installfolders.h"
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qt_themes {

namespace {

// Before any window exists, so a theme can sit in a QVariant and travel in a queued signal.
const int kThemeTypeRegistered = [] {
    qRegisterMetaType<qt_themes::Theme>("qt_themes::Theme");
    return qRegisterMetaType<QMap<QString, qt_themes::Theme>>("QMap<QString,qt_themes::Theme>");
}();

// Written by applyThemeData and read by loadTheme; both must use the same name.
constexpr const char *kThemeProperty = "theme";

// Ties a JSON key to the Theme member it fills, so that code can loop over the colours instead of
// naming them.
struct FieldEntry
{
    const char *key;
    QColor Theme::*field;
};

// The position in this table is the index colourField takes and the order colourKeys returns. A
// Theme colour without an entry here would be neither read from JSON nor compared by operator==.
const FieldEntry kFields[] = {
    {"primary", &Theme::primary},
    {"secondary", &Theme::secondary},
    {"magenta", &Theme::magenta},
    {"red", &Theme::red},
    {"orange", &Theme::orange},
    {"yellow", &Theme::yellow},
    {"green", &Theme::green},
    {"cyan", &Theme::cyan},
    {"blue", &Theme::blue},
    {"text", &Theme::text},
    {"subtext1", &Theme::subtext1},
    {"subtext0", &Theme::subtext0},
    {"overlay2", &Theme::overlay2},
    {"overlay1", &Theme::overlay1},
    {"overlay0", &Theme::overlay0},
    {"surface2", &Theme::surface2},
    {"surface1", &Theme::surface1},
    {"surface0", &Theme::surface0},
    {"base", &Theme::base},
    {"mantle", &Theme::mantle},
    {"crust", &Theme::crust},
};
constexpr int kFieldCount = int(sizeof kFields / sizeof kFields[0]);

// A colour the theme does not give counts as 0, like black, so light and dark can be compared
// without checking for it first.
int hsvValue(const QColor &colour)
{
    return colour.isValid() ? colour.value() : 0;
}

qreal hsvValueF(const QColor &colour)
{
    return colour.isValid() ? colour.valueF() : 0.0;
}

// Of the theme's text colours, the one that reads best on background; fallback when none is a
// colour (a theme that gives only its primary).
QColor readableOn(
    const QColor &background, std::initializer_list<QColor> candidates, const QColor &fallback)
{
    QColor best;
    for (const QColor &candidate : candidates) {
        if (!candidate.isValid() || !background.isValid())
            continue;
        // The comparison is strict, so on equal contrast the earlier candidate stays; callers list
        // their preferred colour first. With an invalid background no candidate qualifies and the
        // fallback is returned.
        if (!best.isValid()
            || ColourContrast::contrastRatio(candidate, background)
                > ColourContrast::contrastRatio(best, background))
            best = candidate;
    }
    return best.isValid() ? best : fallback;
}

// Draws over the base style's tick-box and radio outlines. It is only the base style's proxy (the
// object its own drawing asks for primitives), never the application's style, so the style keeps
// the name the factory gave it and everything else is the base style's own.
class IndicatorOutlineStyle : public QProxyStyle
{
public:
    explicit IndicatorOutlineStyle(QStyle *base)
        : QProxyStyle(base)
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget) const override
    {
        // The base style draws first, fill and tick included; the outline then goes over its edge.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
            return;
        // The placeholder colour is the theme's muted text: readable on both the window and the
        // field, and dimmed with the rest when the box is disabled.
        QColor outline = option->palette.color(QPalette::PlaceholderText);
        // The placeholder colour may be translucent, which would let the base style's outline show
        // through.
        outline.setAlpha(255);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(outline, 1));
        const QRect rect = option->rect;
        if (element == PE_IndicatorCheckBox) {
            // Half a pixel inwards puts the 1-pixel pen on whole pixels: in a 13-pixel box the
            // lines run at 0.5 and 12.5 and fill the first and last pixel.
            painter->drawRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5));
        } else {
            // Even widths are made odd first. At width 14 the radius is 15 / 2 - 1 = 6.5;
            // QRect::center() rounds down to 6, the added 1 makes it 7, and the circle runs from
            // 0.5 to 13.5.
            const qreal radius = (rect.width() + (rect.width() + 1) % 2) / 2.0 - 1;
            painter->drawEllipse(QPointF(rect.center()) + QPointF(1, 1), radius, radius);
        }
        painter->restore();
    }
};

// Null when there is no application object or when it is a plain QCoreApplication without widgets.
QApplication *application()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance());
}

} // namespace

bool Theme::isDark() const
{
    // Text brighter than the base means dark: text 230 on base 40 is dark, while equal values
    // count as light.
    return hsvValue(text) > hsvValue(base);
}

bool Theme::operator==(const Theme &other) const
{
    for (const FieldEntry &entry : kFields) {
        // QColor also compares the colour model, so the same shade held as RGB and as HSV counts
        // as different. Two colours that are both missing are equal.
        if (this->*entry.field != other.*entry.field)
            return false;
    }
    return true;
}

QStringList colourKeys()
{
    QStringList keys;
    for (const FieldEntry &entry : kFields)
        keys.append(QString::fromLatin1(entry.key));
    return keys;
}

QColor Theme::*colourField(int index)
{
    // An index outside the table gives a null member pointer, which the caller must test before
    // using it on a Theme.
    return index >= 0 && index < kFieldCount ? kFields[index].field : nullptr;
}

QStringList themeSearchPaths()
{
    QStringList paths;
    // The data folder comes first, so a theme there hides one of the same name in a QT_THEMES
    // folder.
    paths.append(QDir(InstallFolders::dataFolder()).filePath(QStringLiteral("themes/qt_themes")));
    const QString fromEnvironment = QString::fromLocal8Bit(qgetenv("QT_THEMES"));
    // An empty entry would turn "name.json" into a path at the file-system root.
    for (const QString &entry : fromEnvironment.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        paths.append(entry);
    return paths;
}

std::optional<Theme> themeFromJson(const QByteArray &data, ThemeError *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // Valid JSON whose top level is not an object, such as an array, is reported as InvalidJson as
    // well.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = ThemeError::InvalidJson;
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    Theme theme;
    for (const FieldEntry &entry : kFields) {
        // Keys missing from the file leave their colour invalid, and keys outside the table are
        // ignored; neither is an error.
        const QJsonValue value = object.value(QLatin1String(entry.key));
        // QColor's own parser: a text that names no colour leaves the field invalid.
        theme.*entry.field = value.isString() ? QColor::fromString(value.toString()) : QColor();
    }
    // The primary colour is the one a theme cannot do without; the code that uses the others has
    // to expect invalid ones.
    if (!theme.primary.isValid()) {
        if (error)
            *error = ThemeError::MissingPrimary;
        return std::nullopt;
    }
    if (error)
        *error = ThemeError::None;
    return theme;
}

std::optional<Theme> loadThemeFile(const QString &path)
{
    // At most MaxThemeFileBytes are accepted, so an oversized file ends here and is not parsed.
    const platform::BoundedFile::Result file
        = FolderFiles::readOne(path, MaxThemeFileBytes, "themes", "theme");
    if (!file.ok()) {
        // What it is when it is something (a FIFO, a link to a device) is in the program log.
        qWarning() << "Cannot open theme file:" << path;
        return std::nullopt;
    }
    ThemeError error = ThemeError::None;
    const std::optional<Theme> theme = themeFromJson(file.data, &error);
    if (error == ThemeError::InvalidJson)
        qWarning() << "Invalid JSON in theme file:" << path;
    else if (error == ThemeError::MissingPrimary)
        qWarning() << "Theme missing primary color:" << path;
    return theme;
}

std::optional<Theme> loadTheme(const QString &name)
{
    // An empty name asks for the theme stored on the application. Having no application or no
    // stored theme is an ordinary answer here and logs nothing.
    if (name.isEmpty()) {
        const QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return std::nullopt;
        const QVariant stored = app->property(kThemeProperty);
        if (!stored.isValid() || !stored.canConvert<Theme>())
            return std::nullopt;
        return stored.value<Theme>();
    }
    const QString fileName = name + QStringLiteral(".json");
    for (const QString &folder : themeSearchPaths()) {
        const QString path = folder + QDir::separator() + fileName;
        // The first file that exists decides: if it cannot be read or parsed the result is empty,
        // and later folders are not tried.
        if (QFile::exists(path))
            return loadThemeFile(path);
    }
    qWarning() << "Cannot find theme:" << fileName;
    return std::nullopt;
}

void fillPalette(QPalette &palette, const Theme &theme)
{
    // Selected items must stay readable, with the focus (primary) and without it (surface1): the
    // text is the theme colour that contrasts most with each.
    const QColor valueRule = hsvValueF(theme.primary) > 0.5 ? theme.mantle : theme.text;
    // The two candidate lists differ in order because the order settles ties: crust comes first on
    // the primary, text on surface1.
    const QColor highlightedText
        = readableOn(theme.primary, {theme.crust, theme.mantle, theme.text}, valueRule);
    const QColor inactiveHighlightedText
        = readableOn(theme.surface1, {theme.text, theme.crust, theme.mantle}, valueRule);
    // Keeps hue, saturation and alpha but mirrors the brightness: a text value of 0.9 becomes 0.1,
    // which stands out where the normal text would not.
    const QColor brightText = QColor::fromHsvF(theme.text.hsvHueF(), theme.text.hsvSaturationF(),
        1.0 - hsvValueF(theme.text), theme.text.alphaF());
    // The exact opposite of Theme::isDark, including equal values, which count as light.
    const bool light = hsvValue(theme.text) <= hsvValue(theme.base);

    // Sets the role in all colour groups at once. The Inactive and Disabled entries must therefore
    // come after these calls, or they would be overwritten.
    auto all = [&palette](QPalette::ColorRole role, const QColor &colour) {
        palette.setBrush(role, QBrush(colour, Qt::SolidPattern));
    };
    auto group = [&palette](QPalette::ColorGroup colourGroup, QPalette::ColorRole role,
                     const QColor &colour) {
        palette.setBrush(colourGroup, role, QBrush(colour, Qt::SolidPattern));
    };

    // Input fields get a shade of their own, apart from the window's base colour: crust in a light
    // theme, mantle in a dark one. Alternate rows use the next shade, mantle or base.
    all(QPalette::Base, light ? theme.crust : theme.mantle);
    all(QPalette::AlternateBase, light ? theme.mantle : theme.base);
    all(QPalette::Window, theme.base);
    all(QPalette::WindowText, theme.text);
    // IndicatorOutlineStyle draws its outlines in this role as well, so a change here also changes
    // tick boxes and radio buttons.
    all(QPalette::PlaceholderText, theme.subtext0.isValid() ? theme.subtext0 : theme.overlay1);
    all(QPalette::Text, theme.text);
    all(QPalette::Button, theme.base);
    all(QPalette::ButtonText, theme.text);
    all(QPalette::BrightText, brightText);
    all(QPalette::ToolTipBase, theme.mantle);
    all(QPalette::ToolTipText, theme.text);
    all(QPalette::Highlight, theme.primary);
    all(QPalette::HighlightedText, highlightedText);
    all(QPalette::Link, theme.secondary);
    all(QPalette::LinkVisited, theme.secondary);
    all(QPalette::Light, theme.crust);
    all(QPalette::Midlight, theme.mantle);
    all(QPalette::Mid, theme.surface0);
    all(QPalette::Dark, theme.surface1);
    all(QPalette::Shadow, theme.overlay0);

    // Without the focus, selections and links drop from the accent colours to surface1, so the
    // active window stands out.
    group(QPalette::Inactive, QPalette::Highlight, theme.surface1);
    group(QPalette::Inactive, QPalette::HighlightedText, inactiveHighlightedText);
    group(QPalette::Inactive, QPalette::Link, theme.surface1);
    group(QPalette::Inactive, QPalette::LinkVisited, theme.surface1);

    // Disabled fields take the window's own colour, so they no longer look like places to type.
    group(QPalette::Disabled, QPalette::WindowText, theme.overlay1);
    group(QPalette::Disabled, QPalette::Base, theme.base);
    group(QPalette::Disabled, QPalette::AlternateBase, theme.base);
    group(QPalette::Disabled, QPalette::Text, theme.overlay1);
    group(QPalette::Disabled, QPalette::PlaceholderText, theme.overlay1);
    group(QPalette::Disabled, QPalette::Button, theme.base);
    group(QPalette::Disabled, QPalette::ButtonText, theme.overlay1);
    group(QPalette::Disabled, QPalette::BrightText, theme.mantle);
    group(QPalette::Disabled, QPalette::Highlight, theme.surface2);
    group(QPalette::Disabled, QPalette::HighlightedText, theme.surface0);
    group(QPalette::Disabled, QPalette::Link, theme.surface0);
    group(QPalette::Disabled, QPalette::LinkVisited, theme.surface0);

#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // The Accent role exists only from Qt 6.6 on, hence the version check.
    all(QPalette::Accent, theme.secondary);
    group(QPalette::Inactive, QPalette::Accent, theme.surface1);
    group(QPalette::Disabled, QPalette::Accent, theme.surface2);
#endif
}

QStyle *createStyle(const QString &name)
{
    // The factory returns null for a name it does not know.
    QStyle *style = QStyleFactory::create(name);
    if (!style)
        return nullptr;
    // The proxy takes the style as its child; turned round, the style owns the proxy and whoever
    // owns the style (the application) owns both.
    auto *proxy = new IndicatorOutlineStyle(style);
    // The style must be detached first: while it is still the proxy's child, making the proxy its
    // child would close a parent loop.
    style->setParent(nullptr);
    proxy->setParent(style);
    return style;
}

void applyThemeData(const std::optional<Theme> &theme, const QString &styleName)
{
    QApplication *app = application();
    if (!app) {
        qWarning() << "No QApplication instance available";
        return;
    }
    // An empty or unknown style name keeps the current style. The style is set before the palette
    // so that the palette chosen below has the last word.
    if (!styleName.isEmpty()) {
        if (QStyle *style = createStyle(styleName))
            QApplication::setStyle(style);
    }
    // Without a theme this palette is passed on as constructed, with no theme colours in it.
    QPalette palette;
    if (theme) {
        fillPalette(palette, *theme);
        QApplication::setPalette(palette);
        app->setProperty(kThemeProperty, QVariant::fromValue(*theme));
    } else {
        QApplication::setPalette(palette);
    }
}

void applyTheme(const QString &name, const QString &styleName)
{
    // Here an empty name means no theme, whereas loadTheme would take it as a request for the
    // stored one, so it must be caught before that call.
    if (name.isEmpty()) {
        applyThemeData(std::nullopt, styleName);
        return;
    }
    const std::optional<Theme> theme = loadTheme(name);
    // loadTheme has already logged the reason. Nothing is changed in this case, not even the
    // style, so a bad name leaves the look as it was.
    if (!theme)
        return;
    applyThemeData(theme, styleName);
}

QColor mdiBackground(const std::optional<Theme> &theme)
{
    // An invalid colour tells the caller that the theme offers no background, either because there
    // is no theme or because it lacks crust, mantle and base.
    if (!theme)
        return QColor();
    if (theme->crust.isValid())
        return theme->crust;
    if (theme->mantle.isValid())
        return theme->mantle;
    // darker() divides the brightness by factor / 100: a dark base of value 70 becomes 50 with
    // 140, and a light one of 230 becomes 200 with 115.
    if (theme->base.isValid())
        return theme->base.darker(theme->isDark() ? 140 : 115);
    return QColor();
}

} // namespace qt_themes
