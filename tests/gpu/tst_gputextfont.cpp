// The application font on its way to the vector painter: what is asked of fontconfig, the cache
// file it is copied to (per user, a safe name), the point sizes of the line windows' text, and
// the fall-back to the built-in Roboto Regular face when the export fails.

#include "gpu/ui/gputextfont.h"
#include "platform/vectorpainter/qnanopainter.h"
#include "platform/vectorpainter/systemfontexport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Follows one font from a QFont to drawn text. requestFor reduces it to a face name, height,
// weight and slant, matchFile finds an installed file for that request, and exportFont copies the
// file under the name from fileNameFor and returns its path, or an empty string on failure.
// GpuTextFont::create then loads the copy into a painter and measures it. Tests that export give a
// temporary folder of their own, so no result depends on an earlier test's copy.
class TstGpuTextFont : public QObject
{
    Q_OBJECT

private slots:
    // Exported fonts go to the test-mode cache folder, not the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void requestForAFont()
    {
        // The name has 44 characters. The request keeps the first 31, which end in the middle of
        // "Than".
        QFont font(QStringLiteral("A Family Name That Is Longer Than Thirty-One"));
        font.setPointSize(9);
        font.setWeight(QFont::Bold);
        font.setItalic(true);
        const SystemFontExport::Request request = SystemFontExport::requestFor(font);
        QCOMPARE(request.faceName, QStringLiteral("A Family Name That Is Longer Th"));
        QCOMPARE(request.faceName.size(), 31);
        // The height is the point size negated, not converted to pixels: 9 gives -9.
        QCOMPARE(request.height, -9);
        QCOMPARE(request.weight, 700);
        QVERIFY(request.italic);
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("blanks") << QStringLiteral("Segoe UI")
                                << QStringLiteral("morva_nano_Segoe_UI.ttf");
        QTest::newRow("plain") << QStringLiteral("Roboto")
                               << QStringLiteral("morva_nano_Roboto.ttf");
        // Dots and slashes each become an underscore. The six characters of "../../" give six,
        // which follow the one that ends the prefix, so seven stand before "etc".
        QTest::newRow("no way out of the folder")
            << QStringLiteral("../../etc/x") << QStringLiteral("morva_nano_______etc_x.ttf");
    }

    void fileName()
    {
        QFETCH(QString, family);
        QFETCH(QString, fileName);
        QCOMPARE(SystemFontExport::fileNameFor(family), fileName);
    }

    void cacheFolderIsPerUser()
    {
        const QString folder = SystemFontExport::defaultFolder();
        QCOMPARE(folder,
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                + QStringLiteral("/morva/fonts"));
        // Temporary folders are often shared between users, so the cache must not lie below one.
        QVERIFY(!folder.startsWith(QDir::tempPath()));
    }

    void exportCopiesTheMatchedFile()
    {
        QTemporaryDir dir;
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSize(9);
        // The "fonts" subfolder does not exist yet; the export has to create it.
        const QString path
            = SystemFontExport::exportFont(font, dir.filePath(QStringLiteral("fonts")));
        QCOMPARE(path, dir.filePath(QStringLiteral("fonts/morva_nano_DejaVu_Sans.ttf")));
        // Asking for the match again gives the source file, so the copy can be compared with it
        // byte for byte. This needs DejaVu Sans installed.
        const QString source = SystemFontExport::matchFile(SystemFontExport::requestFor(font));
        QVERIFY(source.endsWith(QStringLiteral("DejaVuSans.ttf")));
        QFile exported(path);
        QFile original(source);
        QVERIFY(exported.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        QCOMPARE(exported.readAll(), original.readAll());
    }

    void familyThatIsNotInstalledGetsTheSystemsSubstitute()
    {
        QTemporaryDir dir;
        QFont font(QStringLiteral("Segoe UI"));
        font.setPointSize(9);
        const QString path = SystemFontExport::exportFont(font, dir.path());
        // The copy is named after the family asked for, even when the bytes come from a
        // substitute.
        QCOMPARE(path, dir.filePath(QStringLiteral("morva_nano_Segoe_UI.ttf")));
        QVERIFY(QFileInfo(path).size() > 0);
    }

    void applicationFontOf9PointsGives12PointText()
    {
        QTemporaryDir dir;
        QFont app(QStringLiteral("DejaVu Sans"));
        app.setPointSize(9);
        QNanoPainter painter;
        const GpuTextFont text = GpuTextFont::create(&painter, app, dir.path());
        QCOMPARE(text.basePointSize, 9);
        // Text is never smaller than 12 points: 9 is raised to 12, while 14 below stays 14.
        QCOMPARE(text.textPointSize, 12);
        QCOMPARE(text.font.fileName(), text.exportedFile);
        QCOMPARE(text.font.pixelSize(), QNanoFont::pointsToPixels(12));
        // create leaves its font set on the painter. The measurement in the next check relies on
        // that, as it sets no font itself.
        QCOMPARE(painter.font(), text.font);
        QCOMPARE(
            text.textHeight, int(painter.textBoundingBox(QStringLiteral("TEXT"), 0, 0).height()));
        // 12 points are 16 pixels at 96 dpi, so a lower height would mean the text was measured at
        // a smaller size.
        QVERIFY(text.textHeight >= 16);

        app.setPointSize(14);
        QCOMPARE(GpuTextFont::create(&painter, app, dir.path()).textPointSize, 14);
    }

    void unwritableFolderFallsBackToRobotoRegular()
    {
        QTemporaryDir dir;
        // A folder below a plain file can never be created, whoever runs the test.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        // Opening for writing is what creates the file; it must be on disk before the export tries
        // to make a folder below it.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString folder = dir.filePath(QStringLiteral("blocker/fonts"));
        QFont app(QStringLiteral("DejaVu Sans"));
        app.setPointSize(9);
        QCOMPARE(SystemFontExport::exportFont(app, folder), QString());

        QNanoPainter painter;
        const GpuTextFont text = GpuTextFont::create(&painter, app, folder);
        // An empty exportedFile tells a caller that the built-in face is in use; the text is still
        // measured and usable.
        QVERIFY(text.exportedFile.isEmpty());
        QCOMPARE(text.font.fileName(), QStringLiteral(":/fonts/Roboto-Regular.ttf"));
        QVERIFY(text.textHeight > 0);
    }

    void builtInFacesAreEmbedded_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("regular") << int(QNanoFont::DEFAULT_FONT_NORMAL);
        QTest::newRow("bold") << int(QNanoFont::DEFAULT_FONT_BOLD);
        QTest::newRow("thin italic") << int(QNanoFont::DEFAULT_FONT_THIN_ITALIC);
    }

    void builtInFacesAreEmbedded()
    {
        QFETCH(int, id);
        const QString file = QNanoFont::builtInFileName(QNanoFont::FontId(id));
        QVERIFY2(QFile::exists(file), qPrintable(file));
        // Existing is not enough: QRawFont has to parse the resource as a font as well.
        QVERIFY(QRawFont(file, 16).isValid());
        QCOMPARE(QRawFont(file, 16).familyName(), QStringLiteral("Roboto"));
        QVERIFY(QRawFont(QStringLiteral(":/fonts/ProggyClean.ttf"), 13).isValid());
    }
};

// QFont and QRawFont need a GUI application object, which this macro creates before the tests run.
QTEST_MAIN(TstGpuTextFont)
#include "tst_gputextfont.moc"
