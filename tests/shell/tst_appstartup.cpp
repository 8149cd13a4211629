// The start-up decisions that need no running program: the dark palette, the style sheet, the
// EDIABAS binding choice, the translate mode, the developer logger list and the library report.

#include "shell/ui/appstartup.h"
#include "core/runtimelogcontroller.h"

#include <QApplication>
#include <QDirIterator>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QtTest>

// Calls the start-up helpers one by one with plain values and compares the palettes, texts and
// choices they return, so neither a main window nor a loaded EDIABAS library is needed. Most tests
// are tables of an input and its expected result. The resource tests instead read what is compiled
// into this test program, and one of them holds that against files of the source tree, which it
// finds through an environment variable.
class tst_AppStartup : public QObject
{
    Q_OBJECT

private slots:
    // The role travels as an int and is cast back in the test, so the enum needs no column type of
    // its own.
    void darkPalette_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("Window") << int(QPalette::Window) << QColor(0x25, 0x25, 0x26);
        QTest::newRow("WindowText") << int(QPalette::WindowText) << QColor(0xD4, 0xD4, 0xD4);
        QTest::newRow("Base") << int(QPalette::Base) << QColor(0x1E, 0x1E, 0x1E);
        QTest::newRow("AlternateBase") << int(QPalette::AlternateBase) << QColor(0x26, 0x26, 0x28);
        QTest::newRow("Text") << int(QPalette::Text) << QColor(0xD4, 0xD4, 0xD4);
        QTest::newRow("Button") << int(QPalette::Button) << QColor(0x2D, 0x2D, 0x30);
        QTest::newRow("ButtonText") << int(QPalette::ButtonText) << QColor(0xD4, 0xD4, 0xD4);
        QTest::newRow("BrightText") << int(QPalette::BrightText) << QColor(0xE0, 0xA8, 0x5F);
        QTest::newRow("Highlight") << int(QPalette::Highlight) << QColor(0x26, 0x4F, 0x78);
        QTest::newRow("HighlightedText") << int(QPalette::HighlightedText) << QColor(255, 255, 255);
        QTest::newRow("Link") << int(QPalette::Link) << QColor(0x56, 0x9C, 0xD6);
        // darker(120) divides the brightness by 1.2: the blue part of the link colour, 0xD6 or
        // 214, comes down to about 178.
        QTest::newRow("LinkVisited")
            << int(QPalette::LinkVisited) << QColor(0x56, 0x9C, 0xD6).darker(120);
        QTest::newRow("ToolTipBase") << int(QPalette::ToolTipBase) << QColor(0x32, 0x32, 0x32);
        QTest::newRow("ToolTipText") << int(QPalette::ToolTipText) << QColor(0xD4, 0xD4, 0xD4);
        QTest::newRow("PlaceholderText")
            << int(QPalette::PlaceholderText) << QColor(0x9C, 0x9C, 0x9C);
    }

    // Active and inactive windows have to look alike, so each role is compared in both groups.
    void darkPalette()
    {
        QFETCH(int, role);
        QFETCH(QColor, colour);
        const QPalette palette = AppStartup::darkPalette();
        const auto r = static_cast<QPalette::ColorRole>(role);
        QCOMPARE(palette.color(QPalette::Active, r), colour);
        QCOMPARE(palette.color(QPalette::Inactive, r), colour);
        // Qt's default placeholder colour is a half-transparent text colour, so a role left to its
        // default would be caught here.
        QCOMPARE(palette.color(QPalette::Active, r).alpha(), 255);
        // Only these three text roles turn grey when disabled. The others keep their colour: a
        // disabled Base is still 0x1E1E1E.
        const bool disabledText
            = r == QPalette::Text || r == QPalette::WindowText || r == QPalette::ButtonText;
        QCOMPARE(
            palette.color(QPalette::Disabled, r), disabledText ? QColor(0x6A, 0x6A, 0x6A) : colour);
    }

    // Roles the dark palette does not set keep the values of a default palette, which is built
    // here under the same application and so matches on any platform.
    void darkPaletteKeepsOtherRoles()
    {
        const QPalette base;
        const QPalette dark = AppStartup::darkPalette();
        for (QPalette::ColorRole role :
            {QPalette::Light, QPalette::Mid, QPalette::Dark, QPalette::Shadow, QPalette::Midlight})
            QCOMPARE(dark.color(QPalette::Active, role), base.color(QPalette::Active, role));
    }

    // Compared to the last blank and line break. The family stands in quotes because font names
    // can contain blanks, as both examples do.
    void styleSheet()
    {
        QCOMPARE(AppStartup::styleSheet(QStringLiteral("Segoe UI"), 9),
            QStringLiteral(
                "\n        QWidget { font-family: \"Segoe UI\"; font-size: 9pt; }\n    "));
        QCOMPARE(AppStartup::styleSheet(QStringLiteral("DejaVu Sans"), 12),
            QStringLiteral(
                "\n        QWidget { font-family: \"DejaVu Sans\"; font-size: 12pt; }\n    "));
    }

    // Case does not matter, but the word has to match as a whole: the row with a trailing blank
    // shows that the value is not trimmed, and an empty value does not select EdiabasLib.
    void implementation_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ediabasLib");
        QTest::newRow("default") << "ediabaslib" << true;
        QTest::newRow("mixed case") << "EdiabasLib" << true;
        QTest::newRow("upper case") << "EDIABASLIB" << true;
        QTest::newRow("bmw") << "bmw" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("with blank") << "ediabaslib " << false;
        QTest::newRow("other") << "ediabas" << false;
    }

    void implementation()
    {
        QFETCH(QString, value);
        QFETCH(bool, ediabasLib);
        QCOMPARE(AppStartup::selectsEdiabasLib(value), ediabasLib);
    }

    void interactivePlatform()
    {
        QVERIFY(AppStartup::isInteractivePlatform(QStringLiteral("xcb")));
        QVERIFY(AppStartup::isInteractivePlatform(QStringLiteral("wayland")));
        QVERIFY(!AppStartup::isInteractivePlatform(QStringLiteral("offscreen")));
        QVERIFY(!AppStartup::isInteractivePlatform(QStringLiteral("minimal")));
        // An empty platform name counts as not interactive.
        QVERIFY(!AppStartup::isInteractivePlatform(QString()));
    }

    // Blanks around the names and an empty piece between two commas.
    void devLogging()
    {
        // Split at the commas this gives " ediabas ", "", " runner" and "". Trimming the pieces
        // and dropping the empty ones leaves two names.
        const QByteArray value(" ediabas ,, runner,");
        QCOMPARE(RuntimeLogController::parseDevLoggers(value), (QStringList{"ediabas", "runner"}));
        RuntimeLogController controller;
        const QHash<QString, int> before = controller.levelTable();
        // The first argument is empty, so only the list of names can change the table. The levels
        // from before the call are kept for the comparison below.
        controller.applyEnvironment(QByteArray(), value);
        const QHash<QString, int> after = controller.levelTable();
        QCOMPARE(after.value("ediabas"), int(RuntimeLogController::Debug));
        QCOMPARE(after.value("runner"), int(RuntimeLogController::Debug));
        // A logger that was not named has to keep its level.
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            if (it.key() != QLatin1String("ediabas") && it.key() != QLatin1String("runner"))
                QCOMPARE(after.value(it.key()), it.value());
        }
        // The empty pieces must not create a logger without a name.
        QVERIFY(!after.contains(QString()));
    }

    // Any number other than 0 switches logging on, even -2. A word is no number and leaves it off,
    // as an unset variable does.
    void enableLogging_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("one") << QByteArray("1") << true;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("negative") << QByteArray("-2") << true;
        QTest::newRow("word") << QByteArray("yes") << false;
    }

    void enableLogging()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, enabled);
        QCOMPARE(RuntimeLogController::parseEnableLogging(value), enabled);
    }

    // The report is a list of lines built from the given record alone, so a hand-filled ModuleInfo
    // stands for a loaded library.
    void loadedLibraryReport()
    {
        EdiabasLoader::ModuleInfo info;
        // A fresh record is not marked as loaded, which gives this single line and none of the
        // details.
        QCOMPARE(AppStartup::loadedLibraryReport(info, QString()),
            QStringList{"libapi64.so not yet mapped after dlopen"});

        info.loaded = true;
        info.path = QStringLiteral("/opt/morva/ediabaslib/libapi64.so");
        info.fileVersion = QStringLiteral("1.2.3.4");
        info.productName = QStringLiteral("Product");
        info.companyName = QStringLiteral("Company");
        info.implementation = EdiabasLoader::EdiabasLib;
        QCOMPARE(AppStartup::loadedLibraryReport(info, QString()),
            (QStringList{"loaded libapi64.so: /opt/morva/ediabaslib/libapi64.so",
                "  implementation: ediabaslib", "  version: 1.2.3.4", "  product: Product",
                "  company: Company", "  EcuPath: (not set)"}));
        // The same record with only the implementation changed. mid(1) leaves out the first line,
        // the path, which was compared above.
        info.implementation = EdiabasLoader::Bmw;
        QCOMPARE(AppStartup::loadedLibraryReport(info, QStringLiteral("/ecu")).mid(1),
            (QStringList{"  implementation: bmw", "  version: 1.2.3.4", "  product: Product",
                "  company: Company", "  EcuPath: /ecu"}));
        info.implementation = EdiabasLoader::Unknown;
        QCOMPARE(AppStartup::loadedLibraryReport(info, QString()).at(1),
            QStringLiteral("  implementation: unknown"));
    }

    // Every icon, font and picture the windows name is compiled into a program that links the
    // shell; the application icon draws.
    void embeddedResources_data()
    {
        // Each path becomes a row of its own, so a resource that is absent fails under its own
        // name and the others are still tested.
        QTest::addColumn<QString>("path");
        for (const char *path : {":/icons/morva.svg", ":/icons/follow.svg", ":/icons/save.svg",
                 ":/icons/paypal-donate.png", ":/icons/Zoom-In-64.png", ":/icons/Zoom-Out-64.png",
                 ":/icons/gnome_preferences_system.png", ":/icons/gnome_edit_delete.png",
                 ":/pics/turbo.png", ":/fonts/ProggyClean.ttf", ":/fonts/digital-7.ttf",
                 ":/fonts/digital_counter_7.ttf"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }

    void embeddedResources()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.isEmpty());
        // Being present is not enough: a font has to be accepted by the font database, which
        // returns -1 for data it cannot use, and a png has to decode. An svg is only checked for
        // not being empty.
        if (path.endsWith(QLatin1String(".ttf")))
            QVERIFY2(QFontDatabase::addApplicationFontFromData(bytes) >= 0, qPrintable(path));
        else if (path.endsWith(QLatin1String(".png")))
            QVERIFY(!QImage::fromData(bytes).isNull());
    }

    // Every file the program embeds is ours (resources/morva.qrc, under the copyright file's
    // "Files: *") or named, by the name the program carries it under, in the copyright file's
    // description of what it embeds: a font or picture taken in from elsewhere without its
    // licence fails here. Qt's libraries bring resources of their own under these roots, with Qt's
    // licence as their code (a root a newer Qt adds fails here until it is named).
    void embeddedFilesAreOursOrNamedWithTheirLicence()
    {
        const QStringList qtRoots{QStringLiteral("qt-project.org"), // QtCore, QtGui, QtWidgets
            QStringLiteral("qpdf"), // QtGui's PDF writer
            QStringLiteral("defaultMeshes"), QStringLiteral("shaders")}; // QtDataVisualization
        // The test has to be started with this variable set to the top of the source tree; without
        // it the test fails rather than skipping the check.
        const QString sourceDir = qEnvironmentVariable("MORVA_SOURCE_DIR");
        QVERIFY(!sourceDir.isEmpty());
        // A file that cannot be opened comes back empty, which the check below turns into a
        // failure. Otherwise an unread list would make the loop blame the embedded files.
        const auto read = [&sourceDir](const char *name) {
            QFile file(sourceDir + QLatin1Char('/') + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray copyright = read("packaging/copyright");
        const QByteArray ours = read("resources/morva.qrc");
        QVERIFY(!copyright.isEmpty() && !ours.isEmpty());
        int named = 0;
        for (QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            // The part after the first slash is the root: for :/qpdf/x the pieces are ":", "qpdf"
            // and "x", and piece 1 is compared.
            if (qtRoots.contains(path.section(QLatin1Char('/'), 1, 1)))
                continue;
            if (ours.contains("<file>" + path.mid(2).toUtf8() + "</file>"))
                continue;
            QVERIFY2(copyright.contains(path.toUtf8()),
                qPrintable(path + QStringLiteral(" is embedded but packaging/copyright does not name it")));
            // The total is compared after the loop: 8 + 1 + 2 = 11. Adding or removing such a file
            // means changing that number, and a scan that found no fonts at all fails as well.
            ++named;
        }
        // The fonts: eight Roboto faces, the monospace face and the two seven-segment faces.
        QCOMPARE(named, 11);
    }

    // An icon can be non-null and still draw nothing, for example when its picture cannot be
    // rendered. So it is drawn at 64 by 64 and the pixel in the middle, (32, 32), is looked at.
    void windowIconIsNeverNull()
    {
        const QIcon icon = AppStartup::windowIcon();
        QVERIFY(!icon.isNull());
        const QImage drawn = icon.pixmap(64, 64).toImage();
        QVERIFY(!drawn.isNull());
        // Not a blank square: the drawing has opaque pixels.
        QVERIFY(qAlpha(drawn.pixel(32, 32)) > 0);
    }

    // The two paths are made up and appear in the text in the order they are passed.
    void notFoundText()
    {
        const QStringList lines = AppStartup::ediabasLibNotFoundText(
            QStringLiteral("/a/ediabaslib/x"), QStringLiteral("/a/x"))
                                      .split(QLatin1Char('\n'));
        // Checked first, because at() must not be called with an index past the end.
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.at(0), QStringLiteral("Morva is configured to use EdiabasLib, but neither"));
        QCOMPARE(lines.at(1), QStringLiteral("  /a/ediabaslib/x"));
        QCOMPARE(lines.at(2), QStringLiteral("nor"));
        QCOMPARE(lines.at(3), QStringLiteral("  /a/x"));
        QCOMPARE(lines.at(4), QStringLiteral("was found."));
        QVERIFY(lines.at(5).isEmpty());
        QVERIFY(lines.at(7).isEmpty());
        QVERIFY(lines.at(8).startsWith(QStringLiteral("To fix this")));
        // The fallback and the files named are this build's own.
        QCOMPARE(lines.at(6),
            QStringLiteral(
                "libapi64.so will now be looked for on the library search path (LD_LIBRARY_PATH, "
                "then the system's library folders), which finds BMW's EDIABAS when it is "
                "installed there."));
        // Each line is searched for the file names, drive paths and variable syntax of Windows,
        // which would mislead a user of this build. The line is the failure message, so the wrong
        // one is shown.
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(QLatin1String("morva.exe"))
                    && !line.contains(QLatin1String("C:\\"))
                    && !line.contains(QLatin1String("api64.dll"))
                    && !line.contains(QLatin1String("%PATH%")),
                qPrintable(line));
        }
        QVERIFY(lines.at(8).contains(QStringLiteral("libapi64.so")));
    }
};

// Fonts, pixmaps and icons need a GUI application object, which this main function creates before
// the first test.
QTEST_MAIN(tst_AppStartup)
#include "tst_appstartup.moc"
