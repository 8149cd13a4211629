// Colour themes: reading theme files, finding them in the theme folders, the palette they make,
// applying them to the application and scanning the folders on a worker thread.

#include "shell/ui/qt_themes.h"
#include "textcontrast.h"
#include "shell/ui/themescanner.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QPointer>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a theme with all 21 colour keys, of which primary, text and base can be varied. The
// defaults make a dark theme: the largest channel of text #D8DAE0 is 224, that of base #25272D is
// 45. The other 18 colours stay fixed, so a test that passes a light base still gets the dark
// mantle and crust.
QByteArray fullTheme(const QByteArray &primary = "#4F8FD6", const QByteArray &text = "#D8DAE0",
    const QByteArray &base = "#25272D")
{
    return "{\"primary\":\"" + primary
        + "\",\"secondary\":\"#102030\",\"magenta\":\"#C586C0\","
          "\"red\":\"#E06C6C\",\"orange\":\"#E0A85F\",\"yellow\":\"#D7C76A\",\"green\":\"#7DBE7A\","
          "\"cyan\":\"#5FC1CF\",\"blue\":\"#569CD6\",\"text\":\""
        + text
        + "\",\"subtext1\":\"#BEC1C9\","
          "\"subtext0\":\"#A4A8B2\",\"overlay2\":\"#8C909B\",\"overlay1\":\"#747884\","
          "\"overlay0\":\"#5D616C\",\"surface2\":\"#4A4E58\",\"surface1\":\"#3C3F48\","
          "\"surface0\":\"#30333B\",\"base\":\""
        + base + "\",\"mantle\":\"#1E2025\",\"crust\":\"#17181C\"}";
}

// Creates the parent folders first, so callers can name files in folders that do not exist yet. A
// short write counts as failure just like a failed open. The local QFile closes on return, which
// flushes the content before the caller reads it back.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Parses without a file and so without a path. Rejected JSON becomes a default theme, whose
// colours are all invalid, so a typo in a test's JSON shows up as invalid colours and not as a
// crash on an empty optional.
qt_themes::Theme themeOf(const QByteArray &json)
{
    return qt_themes::themeFromJson(json).value_or(qt_themes::Theme());
}

// QT_THEMES for one test, restored afterwards.
class ThemesVariable
{
public:
    // The initialiser list saves the old state before the body overwrites it. An empty folder list
    // sets the variable to an empty value and does not remove it.
    explicit ThemesVariable(const QStringList &folders)
        : m_old(qgetenv("QT_THEMES"))
        , m_had(qEnvironmentVariableIsSet("QT_THEMES"))
    {
        // Joined with the platform's list separator, as in PATH: on Unix the folders /a and /b
        // become "/a:/b". An empty string in the list yields two separators in a row.
        qputenv("QT_THEMES", folders.join(QDir::listSeparator()).toLocal8Bit());
    }
    ~ThemesVariable()
    {
        // qgetenv gives an empty array both for an unset and for an empty variable, so the flag is
        // needed to put back the right one of the two.
        if (m_had)
            qputenv("QT_THEMES", m_old);
        else
            qunsetenv("QT_THEMES");
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

// The tests share one QApplication, whose style, palette and recorded theme outlive a single test.
// init() resets the style and the palette, while ThemesVariable and the temporary folders keep the
// search for theme files local to a test.
class tst_QtThemes : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one. The
    // tests that expect "nothing changed" compare against the Fusion style set here.
    void init()
    {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(QPalette());
    }

    void themeTypeIsRegistered()
    {
        // Looking a type up by its name works only after it has been registered; the comparison
        // then shows that the name leads to the same type as the template does.
        QVERIFY(QMetaType::fromName("qt_themes::Theme").isValid());
        QCOMPARE(QMetaType::fromName("qt_themes::Theme"), QMetaType::fromType<qt_themes::Theme>());
        QVERIFY(QMetaType::fromType<ThemeMap>().isValid());
    }

    void defaultThemeIsInvalid()
    {
        const qt_themes::Theme theme;
        // colourField(i) yields a pointer to a member, so the loop reaches every colour by its
        // index without naming the fields. The bound has to match the size of colourKeys(),
        // checked below.
        for (int i = 0; i < 21; ++i)
            QVERIFY(!(theme.*qt_themes::colourField(i)).isValid());
        QCOMPARE(qt_themes::colourKeys().size(), 21);
        QCOMPARE(qt_themes::colourKeys().first(), QStringLiteral("primary"));
        QCOMPARE(qt_themes::colourKeys().last(), QStringLiteral("crust"));
    }

    // Whether a file loads depends on two things: the root must be a JSON object, and "primary"
    // must be a string that names a colour. Other colours may be absent.
    void loadThemeFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning"); // empty: loads
        QTest::newRow("all colours") << fullTheme() << QString();
        QTest::newRow("only primary") << QByteArray("{\"primary\":\"red\"}") << QString();
        // Eight hex digits are read by QColor as #AARRGGBB, and "transparent" is one of its colour
        // names, so both count as valid colours even though neither is opaque.
        QTest::newRow("argb and keyword forms")
            << QByteArray("{\"primary\":\"#80FF0000\",\"text\":\"transparent\"}") << QString();
        QTest::newRow("primary a number")
            << QByteArray("{\"primary\":123}") << QStringLiteral("Theme missing primary color:");
        QTest::newRow("primary names no colour") << QByteArray("{\"primary\":\"notacolour\"}")
                                                 << QStringLiteral("Theme missing primary color:");
        QTest::newRow("key case counts") << QByteArray("{\"Primary\":\"red\"}")
                                         << QStringLiteral("Theme missing primary color:");
        QTest::newRow("empty file")
            << QByteArray() << QStringLiteral("Invalid JSON in theme file:");
        // Well-formed JSON, but the root is an array. It gets the same warning as text that does
        // not parse at all.
        QTest::newRow("array") << QByteArray("[\"#FF0000\"]")
                               << QStringLiteral("Invalid JSON in theme file:");
        QTest::newRow("broken json")
            << QByteArray("{\"primary\":\"red\"") << QStringLiteral("Invalid JSON in theme file:");
    }

    void loadThemeFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.json"));
        QVERIFY(writeFile(path, content));
        // The expected warning must be announced before the call that logs it. Qt Test also fails
        // the test when an announced message does not come, so this checks that the warning
        // appears and carries the path in quotes.
        if (!warning.isEmpty())
            QTest::ignoreMessage(
                QtWarningMsg, qPrintable(QStringLiteral("%1 \"%2\"").arg(warning, path)));
        const std::optional<qt_themes::Theme> theme = qt_themes::loadThemeFile(path);
        QCOMPARE(theme.has_value(), warning.isEmpty());
    }

    void fieldsAreReadByKey()
    {
        // primary is valid, so the theme loads although other entries are unusable. Each bad entry
        // leaves just its own field invalid, and the unknown key "other" is ignored.
        const qt_themes::Theme theme
            = themeOf("{\"primary\":\"#010203\",\"crust\":\"#0A0B0C\",\"base\":5,"
                      "\"text\":\"bogus\",\"mantle\":\"#80FF0000\",\"other\":\"red\"}");
        QCOMPARE(theme.primary, QColor(1, 2, 3));
        QCOMPARE(theme.crust, QColor(10, 11, 12));
        QVERIFY(!theme.base.isValid()); // not a string
        QVERIFY(!theme.text.isValid()); // names no colour
        QVERIFY(!theme.secondary.isValid()); // missing
        // In #80FF0000 the first pair is the alpha: 0x80 is 128, followed by red 255, green 0 and
        // blue 0.
        QCOMPARE(theme.mantle, QColor(255, 0, 0, 128));
    }

    void missingFileWarns()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("none.json"));
        // A file that cannot be opened has a warning of its own, distinct from the one for an
        // empty file, which opens but holds no JSON.
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("Cannot open theme file: \"%1\"").arg(path)));
        QVERIFY(!qt_themes::loadThemeFile(path));
    }

    void searchPaths()
    {
        // The folder beside the program comes first in every expected list, ahead of the folders
        // from the variable.
        const QString builtIn = QDir(QCoreApplication::applicationDirPath())
                                    .filePath(QStringLiteral("themes/qt_themes"));
        {
            ThemesVariable variable({});
            QCOMPARE(qt_themes::themeSearchPaths(), QStringList{builtIn});
        }
        {
            // The variable is absent here, while the block above leaves it present and empty. Both
            // must give the built-in folder alone.
            qunsetenv("QT_THEMES");
            QCOMPARE(qt_themes::themeSearchPaths(), QStringList{builtIn});
        }
        {
            // Entries stay as they are (no trimming); empty entries never become a root path.
            ThemesVariable variable(
                {QStringLiteral("/a"), QString(), QStringLiteral(" /b "), QString()});
            // Of the four entries two are empty and drop out; " /b " keeps its blanks, since a
            // folder name may contain them.
            QCOMPARE(qt_themes::themeSearchPaths(),
                (QStringList{builtIn, QStringLiteral("/a"), QStringLiteral(" /b ")}));
        }
    }

    void firstFolderHoldingTheFileDecides()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        // x exists in both folders, but the first copy has a number as primary and cannot load. y
        // exists only in the second folder.
        QVERIFY(writeFile(first.filePath(QStringLiteral("x.json")), "{\"primary\":42}"));
        QVERIFY(writeFile(second.filePath(QStringLiteral("x.json")), fullTheme()));
        QVERIFY(writeFile(second.filePath(QStringLiteral("y.json")), fullTheme("#112233")));
        ThemesVariable variable({first.path(), second.path()});

        // The path in the warning proves which copy was read: the one in the first folder. It is
        // put together with QDir::separator(), as the message must match to the letter.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Theme missing primary color: \"%1\"")
                           .arg(first.path() + QDir::separator() + QStringLiteral("x.json"))));
        // The search ends at the first folder that holds the file. A broken file there hides a
        // good one of the same name further on; loadTheme does not fall back to it.
        QVERIFY(!qt_themes::loadTheme(QStringLiteral("x")));
        // The first folder has no y.json, so the search goes on to the second one.
        QCOMPARE(qt_themes::loadTheme(QStringLiteral("y"))->primary, QColor(0x11, 0x22, 0x33));
        QTest::ignoreMessage(QtWarningMsg, "Cannot find theme: \"z.json\"");
        QVERIFY(!qt_themes::loadTheme(QStringLiteral("z")));

        // The scanner lists x from the later folder all the same.
        ThemeScanner scanner;
        QSignalSpy spy(&scanner, &ThemeScanner::themesReady);
        // Called directly, scan() works in the calling thread and emits before it returns, so the
        // spy can be read at once without an event loop.
        scanner.scan();
        QCOMPARE(spy.size(), 1);
        const auto themes = spy.first().first().value<QMap<QString, qt_themes::Theme>>();
        // QMap hands out its keys sorted. The list is exact, so a loadable theme in any other
        // scanned folder would make this fail.
        QCOMPARE(themes.keys(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
        QCOMPARE(themes.value(QStringLiteral("x")), themeOf(fullTheme()));

        // And applying x changes nothing.
        const QPalette before = QApplication::palette();
        // A pattern is enough here, because the full text with its path was already checked for
        // the same file above.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Theme missing primary color:")));
        // The theme is loaded before the style is touched. If the style were set first, a theme
        // that fails to load would leave the program in the windows style with the old palette.
        qt_themes::applyTheme(QStringLiteral("x"), QStringLiteral("windows"));
        QCOMPARE(QApplication::palette(), before);
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    }

    void fillPaletteDark()
    {
        const qt_themes::Theme theme = themeOf(fullTheme());
        // The rows below hold for a dark theme; a light one fills Base and AlternateBase with
        // other colours, as baseAndAlternateBase() shows.
        QVERIFY(theme.isDark());
        QPalette palette;
        qt_themes::fillPalette(palette, theme);
        // These roles have the same colour with and without the focus. The selection and link
        // roles differ between the two groups and are compared after the loop.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            QCOMPARE(palette.color(group, QPalette::Base), theme.mantle);
            QCOMPARE(palette.color(group, QPalette::AlternateBase), theme.base);
            QCOMPARE(palette.color(group, QPalette::Window), theme.base);
            QCOMPARE(palette.color(group, QPalette::WindowText), theme.text);
            QCOMPARE(palette.color(group, QPalette::PlaceholderText), theme.subtext0);
            QCOMPARE(palette.color(group, QPalette::Button), theme.base);
            QCOMPARE(palette.color(group, QPalette::ToolTipBase), theme.mantle);
            QCOMPARE(palette.color(group, QPalette::ToolTipText), theme.text);
            // In a dark theme the bevel roles run from the darkest colour to the brightest,
            // against what their names suggest: crust #17181C for Light, then mantle, surface0 and
            // surface1, up to overlay0 #5D616C for Shadow.
            QCOMPARE(palette.color(group, QPalette::Light), theme.crust);
            QCOMPARE(palette.color(group, QPalette::Midlight), theme.mantle);
            QCOMPARE(palette.color(group, QPalette::Mid), theme.surface0);
            QCOMPARE(palette.color(group, QPalette::Dark), theme.surface1);
            QCOMPARE(palette.color(group, QPalette::Shadow), theme.overlay0);
        }
        QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), theme.primary);
        QCOMPARE(palette.color(QPalette::Active, QPalette::Link), theme.secondary);
        QCOMPARE(palette.color(QPalette::Active, QPalette::LinkVisited), theme.secondary);
        // Without the focus the selection and the links lose their accent colours and share
        // surface1.
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::Highlight), theme.surface1);
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::Link), theme.surface1);
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::LinkVisited), theme.surface1);
        // Disabled rows override the All rows.
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), theme.overlay1);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Base), theme.base);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::AlternateBase), theme.base);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), theme.overlay1);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::ButtonText), theme.overlay1);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::BrightText), theme.mantle);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Highlight), theme.surface2);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::HighlightedText), theme.surface0);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Link), theme.surface0);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::LinkVisited), theme.surface0);
        // A default QBrush has no pattern and paints nothing, so the colour alone would not prove
        // that the background is filled.
        QCOMPARE(palette.brush(QPalette::Active, QPalette::Base).style(), Qt::SolidPattern);
    }

    void baseAndAlternateBase_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<bool>("dark");
        QTest::newRow("text brighter: dark")
            << QByteArray("#EEEEEE") << QByteArray("#202020") << true;
        QTest::newRow("text darker: light")
            << QByteArray("#202020") << QByteArray("#EEEEEE") << false;
        // Both colours have the HSV value 128, their largest channel, although the red one looks
        // darker. The comparison is strict, so a tie counts as light.
        QTest::newRow("equal value: light")
            << QByteArray("#808080") << QByteArray("#800000") << false;
    }

    void baseAndAlternateBase()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, base);
        QFETCH(bool, dark);
        const qt_themes::Theme theme = themeOf(fullTheme("#4F8FD6", text, base));
        QCOMPARE(theme.isDark(), dark);
        QPalette palette;
        qt_themes::fillPalette(palette, theme);
        // The item background steps one shade along the theme: a dark theme uses mantle with base
        // for alternate rows, a light one crust with mantle.
        QCOMPARE(
            palette.color(QPalette::Active, QPalette::Base), dark ? theme.mantle : theme.crust);
        QCOMPARE(palette.color(QPalette::Active, QPalette::AlternateBase),
            dark ? theme.base : theme.mantle);
    }

    // A selected item's text is the theme colour that reads best on the selection, with the focus
    // (primary) and without it (surface1).
    void highlightedText_data()
    {
        QTest::addColumn<QByteArray>("primary");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("base");
        // The two greys lie on either side of the middle of the range. A choice that switched at a
        // fixed brightness would flip between them, while the contrast hardly changes.
        QTest::newRow("grey 128") << QByteArray("#808080") << QByteArray("#D8DAE0")
                                  << QByteArray("#25272D");
        QTest::newRow("grey 127") << QByteArray("#7F7F7F") << QByteArray("#D8DAE0")
                                  << QByteArray("#25272D");
        // Pure blue has the highest HSV value, 255, but a low luminance. The light text reads
        // better on it, so a choice made by value would pick the wrong colour.
        QTest::newRow("bright blue")
            << QByteArray("#0000FF") << QByteArray("#D8DAE0") << QByteArray("#25272D");
        QTest::newRow("light theme's blue")
            << QByteArray("#2A6FB8") << QByteArray("#2B2E36") << QByteArray("#EEEFF2");
    }

    void highlightedText()
    {
        QFETCH(QByteArray, primary);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, base);
        const qt_themes::Theme theme = themeOf(fullTheme(primary, text, base));
        QPalette palette;
        qt_themes::fillPalette(palette, theme);
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            // With the focus the selection is the row's primary; without it, it is surface1, which
            // is the same in all rows.
            const QColor selection = palette.color(group, QPalette::Highlight);
            const QColor chosen = palette.color(group, QPalette::HighlightedText);
            QVERIFY(chosen == theme.text || chosen == theme.mantle || chosen == theme.crust);
            // The loop also compares the chosen colour with itself, hence >= and not >. Two
            // candidates with equal contrast are both accepted.
            for (const QColor &other : {theme.text, theme.mantle, theme.crust})
                QVERIFY(textcontrast::ratio(chosen, selection)
                    >= textcontrast::ratio(other, selection));
        }
    }

    // The themes the program ships: every text role reads at 4.5 : 1 or better on what it is drawn
    // on, with the focus and without it (selected items included).
    void shippedThemesAreReadable_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("dark") << QStringLiteral("morva-dark.json");
        QTest::newRow("light") << QStringLiteral("morva-light.json");
    }

    void shippedThemesAreReadable()
    {
        QFETCH(QString, file);
        // Read from the source tree that MORVA_SOURCE_DIR names, so the test judges the theme as
        // it is kept in the sources and not a copy beside the program.
        QFile json(qEnvironmentVariable("MORVA_SOURCE_DIR")
            + QStringLiteral("/resources/themes/qt_themes/") + file);
        QVERIFY(json.open(QIODevice::ReadOnly));
        const qt_themes::Theme theme = themeOf(json.readAll());
        // themeOf() turns JSON it cannot use into invalid colours. This stops the test there,
        // before contrasts are worked out from colours that mean nothing.
        QVERIFY(theme.primary.isValid() && theme.crust.isValid());
        QPalette palette;
        qt_themes::fillPalette(palette, theme);
        // Each pair is a text role followed by the background it is drawn on. A new text role in
        // the palette needs a pair here to be covered.
        const QList<QPair<QPalette::ColorRole, QPalette::ColorRole>> pairs{
            {QPalette::Text, QPalette::Base},
            {QPalette::Text, QPalette::AlternateBase},
            {QPalette::WindowText, QPalette::Window},
            {QPalette::ButtonText, QPalette::Button},
            {QPalette::HighlightedText, QPalette::Highlight},
            {QPalette::ToolTipText, QPalette::ToolTipBase},
            {QPalette::PlaceholderText, QPalette::Base},
        };
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            for (const auto &pair : pairs) {
                const double r = textcontrast::ratio(
                    palette.color(group, pair.first), palette.color(group, pair.second));
                // The failure text gives the group and the two roles as their enum numbers,
                // followed by the contrast reached.
                QVERIFY2(r >= 4.5,
                    qPrintable(QStringLiteral("group %1, roles %2 on %3: %4 : 1")
                                   .arg(int(group))
                                   .arg(int(pair.first))
                                   .arg(int(pair.second))
                                   .arg(r)));
            }
        }
    }

    void brightTextInvertsValue()
    {
        // The text needs a hue for this test, as a grey has none to compare. #CC3333 has the hue
        // 0, the saturation 0.75 and the value 204 / 255 = 0.8, so BrightText must come out with
        // the value 0.2.
        const qt_themes::Theme theme = themeOf(fullTheme("#4F8FD6", "#CC3333"));
        QPalette palette;
        qt_themes::fillPalette(palette, theme);
        const QColor bright = palette.color(QPalette::Active, QPalette::BrightText);
        QCOMPARE(bright.hsvHue(), theme.text.hsvHue());
        QCOMPARE(bright.hsvSaturation(), theme.text.hsvSaturation());
        // QColor stores its components as integers, so the inverted value is compared with a small
        // tolerance.
        QVERIFY(qAbs(bright.valueF() - (1.0 - theme.text.valueF())) < 0.001);
        QCOMPARE(bright.alpha(), 255);
    }

    void onlyPrimaryGivesInvalidRoles()
    {
        // This theme loads, since primary is all that is required. Colours it lacks reach the
        // palette as invalid ones; fillPalette puts no substitute in their place.
        const qt_themes::Theme theme = themeOf("{\"primary\":\"#808080\"}");
        QPalette palette;
        qt_themes::fillPalette(palette, theme);
        QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor(0x80, 0x80, 0x80));
        QVERIFY(!palette.color(QPalette::Active, QPalette::Window).isValid());
        QVERIFY(!palette.color(QPalette::Active, QPalette::Text).isValid());
    }

    void applyThemeSetsPaletteAndProperty()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("good.json")), fullTheme()));
        ThemesVariable variable({dir.path()});
        qt_themes::applyTheme(QStringLiteral("good"), QStringLiteral("windows"));
        const qt_themes::Theme theme = themeOf(fullTheme());
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("windows"));
        QCOMPARE(QApplication::palette().color(QPalette::Active, QPalette::Window), theme.base);
        // An empty name does not search the folders: loadTheme then returns the theme that was
        // applied last.
        QCOMPARE(qt_themes::loadTheme(QString()), std::optional<qt_themes::Theme>(theme));

        // The empty name: the style and a default palette; the theme stays recorded.
        qt_themes::applyTheme(QString(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        // With an empty name the palette comes from the style just set, so nothing of the theme's
        // colours remains on screen.
        QCOMPARE(QApplication::palette(), QApplication::style()->standardPalette());
        QCOMPARE(qt_themes::loadTheme(QString()), std::optional<qt_themes::Theme>(theme));
    }

    void unknownThemeChangesNothing()
    {
        QTemporaryDir dir;
        ThemesVariable variable({dir.path()});
        // A palette that differs from the default makes the check meaningful: a reset to the
        // default palette would otherwise look the same as no change.
        QPalette custom;
        custom.setColor(QPalette::Window, QColor(1, 2, 3));
        QApplication::setPalette(custom);
        QTest::ignoreMessage(QtWarningMsg, "Cannot find theme: \"missing.json\"");
        qt_themes::applyTheme(QStringLiteral("missing"), QStringLiteral("windows"));
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(1, 2, 3));
    }

    void unknownStyleKeepsStyle()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("good.json")), fullTheme()));
        ThemesVariable variable({dir.path()});
        // No style is called "default". The name is passed over and Fusion stays, but the theme's
        // palette is applied all the same.
        qt_themes::applyTheme(QStringLiteral("good"), QStringLiteral("default"));
        QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), themeOf(fullTheme()).base);
    }

    void scannerRunsOnItsThread()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        // Together these files cover what the scan must sort out: a name in two folders, broken
        // JSON, another suffix, and a directory whose name ends in .json.
        QVERIFY(writeFile(first.filePath(QStringLiteral("Beta.json")), fullTheme("#010101")));
        QVERIFY(writeFile(first.filePath(QStringLiteral("alpha.json")), fullTheme("#020202")));
        QVERIFY(writeFile(first.filePath(QStringLiteral("broken.json")), "{"));
        QVERIFY(writeFile(first.filePath(QStringLiteral("notes.txt")), fullTheme()));
        QVERIFY(writeFile(second.filePath(QStringLiteral("alpha.json")), fullTheme("#030303")));
        QVERIFY(QDir(second.path()).mkdir(QStringLiteral("dir.json")));
        // A folder that does not exist stands between the two real ones, so the scan has to pass
        // over it and still reach the last.
        ThemesVariable variable(
            {first.path(), QStringLiteral("/nonexistent/themes"), second.path()});

        auto *scanner = new ThemeScanner;
        // The scanner deletes itself once its work is done. The QPointer turns null at that
        // moment, while the raw pointer would dangle.
        QPointer<ThemeScanner> watch(scanner);
        QMap<QString, qt_themes::Theme> received;
        QThread *deliveredOn = nullptr;
        bool delivered = false;
        // With this as the context object the lambda runs in the test's thread, although the
        // signal comes from the worker. Delivery is therefore queued and needs a running event
        // loop, which QTRY_VERIFY provides.
        connect(scanner, &ThemeScanner::themesReady, this,
            [&](const QMap<QString, qt_themes::Theme> &themes) {
                received = themes;
                deliveredOn = QThread::currentThread();
                delivered = true;
            });
        scanner->runInThread();
        QTRY_VERIFY(delivered);
        QCOMPARE(deliveredOn, QThread::currentThread());
        // Upper-case letters sort before lower-case ones, so Beta comes before alpha. broken,
        // notes and dir are absent.
        QCOMPARE(received.keys(), (QStringList{QStringLiteral("Beta"), QStringLiteral("alpha")}));
        // Both folders have an alpha. The later folder wins: #030303 replaces #020202.
        QCOMPARE(received.value(QStringLiteral("alpha")).primary, QColor(3, 3, 3));
        // Waiting for the deletion also makes sure that the lambda, which refers to local
        // variables, cannot be called after the test has returned.
        QTRY_VERIFY(watch.isNull());
    }

    void builtInThemesLoad()
    {
        const QString folder = QDir(qEnvironmentVariable("MORVA_BIN_DIR"))
                                   .filePath(QStringLiteral("themes/qt_themes"));
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
        // Without this check an empty or misnamed folder would pass, because the loop below would
        // have nothing to test.
        QVERIFY2(!files.isEmpty(), qPrintable(folder));
        for (const QString &file : files)
            QVERIFY2(qt_themes::loadThemeFile(QDir(folder).filePath(file)).has_value(),
                qPrintable(file));
    }
};

QTEST_MAIN(tst_QtThemes)
#include "tst_qt_themes.moc"
