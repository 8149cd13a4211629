// ECU directory resolution: the EdiabasLib and BMW roads, the fallbacks, the environment, the
// case-insensitive .prg look-up, and the installation facts it reads (ediabas.ini, loaded library).

#include "core/appsettings.h"
#include "catalog/ecupathresolver.h"
#include "catalog/ediabasinstallsource.h"
#include "platform/dynamiclibrary.h"
#include "catalog/prgutils.h"
#include "testfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QtTest>

namespace {

// A Qt message handler is a plain function without a context pointer, so what it collects has to
// live at file level. init() clears it, so counts hold for a single test or data row.
QStringList capturedWarnings;
// The handler that was active before init(); captureWarnings() passes on to it whatever is not a
// warning.
QtMessageHandler previousHandler = nullptr;

// Keeps warnings for the tests to compare and does not print them. Everything else goes on to the
// previous handler, so Qt Test's own output is not lost.
void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        capturedWarnings << message;
    else if (previousHandler)
        previousHandler(type, context, message);
}

// Restores an environment variable when the test ends.
class EnvGuard
{
public:
    // The flag is kept beside the value because qgetenv() returns an empty array both for an unset
    // variable and for one set to nothing. Create the guard before the first change to the
    // variable.
    explicit EnvGuard(const char *name)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    // Also runs when a failed check leaves the test early, so a changed PATH does not leak into
    // the tests that follow.
    ~EnvGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the text, so it must outlive the guard; the tests pass string
    // literals.
    const char *m_name;
    bool m_wasSet;
    QByteArray m_value;
};

// Turns a path relative to the test folder into the clean form the resolver is compared with. It
// works on the text alone, so the path need not exist.
QString abs(const TestFolder &folder, const QString &relative)
{
    return QDir::cleanPath(folder.filePath(relative));
}

// Puts the entries into the frame of an EdiabasLib.config. Each entry brings its own indentation
// and line end.
QString configWith(const QString &entries)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n") + entries
        + QStringLiteral("  </appSettings>\n</configuration>\n");
}

} // namespace

class TstEcuPathResolver : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        capturedWarnings.clear();
        // Qt Test runs init() and cleanup() around every data row, so the handler is swapped in
        // and out each time.
        previousHandler = qInstallMessageHandler(captureWarnings);
    }
    // The old handler must go back: otherwise the next init() would get captureWarnings() as the
    // previous handler, and the first message passed on would call it without end.
    void cleanup() { qInstallMessageHandler(previousHandler); }

    void ediabasLibRoad_data();
    void ediabasLibRoad();
    void fallbacks_data();
    void fallbacks();
    void bmwRoad_data();
    void bmwRoad();
    void bmwWithoutInstallationListsProbedDirs();
    void bmwProbeOrder();
    void pathSplitsAtPlatformSeparator();
    void prgFilePath_data();
    void prgFilePath();
    void readEcuPathFromIni_data();
    void readEcuPathFromIni();
    void loadedLibraryIsFoundByName();
    void settingsDriveResolutionAndPrgUtilsKeepsIt();
    void freshInstallFindsSampleEcus();
};

// Folders named in the data are created below the test folder: "app" is the application folder,
// the working directory is the test folder itself.
void TstEcuPathResolver::ediabasLibRoad_data()
{
    QTest::addColumn<QString>("implementation");
    QTest::addColumn<QString>("config"); // %ROOT% stands for the test folder
    // Several rows also create the folder that a wrong reading would lead to, so a mistake gives a
    // wrong result instead of falling through to a fallback. In the last row the undecoded name
    // "R&amp;D &#x45;cu" exists beside the right one, "R&D Ecu".
    QTest::addColumn<QStringList>("dirs"); // folders to create
    QTest::addColumn<QString>("expected"); // relative to the test folder

    const QStringList ecuDirs{QStringLiteral("ecuA"), QStringLiteral("ecuB")};
    // An empty implementation setting is treated as ediabaslib.
    QTest::newRow("absolute, empty setting")
        << QString()
        << configWith(QStringLiteral("    <add key=\"EcuPath\" value=\"%ROOT%/ecuA\" />\n"))
        << ecuDirs << QStringLiteral("ecuA");
    QTest::newRow("mixed-case setting")
        << QStringLiteral("EdiabasLib")
        << configWith(QStringLiteral("    <add key=\"EcuPath\" value=\"%ROOT%/ecuB\"/>\n"))
        << ecuDirs << QStringLiteral("ecuB");
    // Both folders exist, so a reader that did not notice the comment would stop at ecuA.
    QTest::newRow("commented entry skipped")
        << QStringLiteral("ediabaslib")
        << configWith(QStringLiteral("    <!-- <add key=\"EcuPath\" value=\"%ROOT%/ecuA\" /> -->\n"
                                     "    <add key=\"EcuPath\" value=\"%ROOT%/ecuB\" />\n"))
        << ecuDirs << QStringLiteral("ecuB");
    // A comment that opens and closes on one line must not swallow the entries after it.
    QTest::newRow("entry after a closed comment used")
        << QStringLiteral("ediabaslib")
        << configWith(QStringLiteral("    <!-- old set-up -->\n"
                                     "    <add key=\"EcuPath\" value=\"%ROOT%/ecuA\" />\n"))
        << ecuDirs << QStringLiteral("ecuA");
    // An entry whose folder does not exist is passed over and the search goes on, so the first
    // usable entry counts.
    QTest::newRow("missing folder, next entry")
        << QStringLiteral("ediabaslib")
        << configWith(QStringLiteral("    <add key=\"EcuPath\" value=\"%ROOT%/nowhere\" />\n"
                                     "    <add key=\"EcuPath\" value=\"%ROOT%/ecuA\" />\n"))
        << ecuDirs << QStringLiteral("ecuA");
    // The blanks around the value are dropped. Both candidate folders exist, which shows that a
    // relative path counts from the application folder and not from the folder of the
    // configuration file.
    QTest::newRow("relative to the application folder")
        << QStringLiteral("ediabaslib")
        << configWith(QStringLiteral("    <add key=\"EcuPath\" value=\" myecu \" />\n"))
        << QStringList{QStringLiteral("app/myecu"), QStringLiteral("app/ediabaslib/myecu")}
        << QStringLiteral("app/myecu");
    // Blanks around "=" are accepted, and so is a tag without the closing slash, which a strict
    // XML parser would reject in this place.
    QTest::newRow("key and attributes in any letter case")
        << QStringLiteral("ediabaslib")
        << configWith(QStringLiteral("    <ADD KEY = \"ecupath\" VALUE = \"%ROOT%/ecuA\">\n"))
        << ecuDirs << QStringLiteral("ecuA");
    // The EDIABAS set-up writes "&" in a folder name as "&amp;".
    QTest::newRow("character references decoded")
        << QStringLiteral("ediabaslib")
        << configWith(
               QStringLiteral("    <add key=\"EcuPath\" value=\"%ROOT%/R&amp;D &#x45;cu\" />\n"))
        << QStringList{QStringLiteral("R&D Ecu"), QStringLiteral("R&amp;D &#x45;cu")}
        << QStringLiteral("R&D Ecu");
}

void TstEcuPathResolver::ediabasLibRoad()
{
    QFETCH(QString, implementation);
    QFETCH(QString, config);
    QFETCH(QStringList, dirs);
    QFETCH(QString, expected);

    TestFolder folder;
    for (const QString &dir : dirs)
        QVERIFY(QDir().mkpath(folder.filePath(dir)));
    // The data rows cannot know the folder's path, as it is made new for each row, so the marker
    // is replaced here.
    QVERIFY(folder.write(QStringLiteral("app/ediabaslib/EdiabasLib.config"),
        config.replace(QStringLiteral("%ROOT%"), folder.path()).toUtf8()));
    // A usable "./ecu" must not win over the configuration.
    QVERIFY(folder.write(QStringLiteral("ecu/X.prg"), "x"));

    // Filled by hand, so this test depends on no settings file and on no loaded library.
    EcuPathResolver::Inputs inputs;
    inputs.implementation = implementation;
    inputs.applicationDir = folder.filePath(QStringLiteral("app"));
    QCOMPARE(EcuPathResolver::resolve(inputs), QDir::toNativeSeparators(abs(folder, expected)));
    // A warning here would mean that the configuration was not used and a fallback happened to
    // give the right folder.
    QVERIFY2(capturedWarnings.isEmpty(), qPrintable(capturedWarnings.join('\n')));
}

void TstEcuPathResolver::fallbacks_data()
{
    QTest::addColumn<QString>("implementation");
    QTest::addColumn<QString>("prgFile"); // file to create in "./ecu", empty for none
    QTest::addColumn<bool>("useCwdEcu");
    QTest::addColumn<QString>("warning"); // expected start of the one warning, empty for none

    // The text names ediabaslib for an empty setting as well, since that is the road an empty
    // setting takes.
    const QString libWarning = QStringLiteral(
        "[PRGUtils] [ediabas]/implementation=ediabaslib but ./ediabaslib/EdiabasLib.config EcuPath "
        "could not be resolved; falling back.");
    QTest::newRow("no config, ./ecu with prg")
        << QString() << QStringLiteral("ecu/A.prg") << true << libWarning;
    // The extension counts in any letter case, also on a file system that tells the cases apart.
    QTest::newRow("no config, upper-case extension")
        << QStringLiteral("ediabaslib") << QStringLiteral("ecu/A.PRG") << true << libWarning;
    // A working folder's "ecu" without a .prg file is no candidate, so the search goes on to the
    // application folder.
    QTest::newRow("no config, ./ecu without prg")
        << QStringLiteral("ediabaslib") << QStringLiteral("ecu/readme.txt") << false << libWarning;
    QTest::newRow("no config, no ./ecu")
        << QStringLiteral("ediabaslib") << QString() << false << libWarning;
    // An unknown implementation has no configuration that could fail, so it goes straight to the
    // fallbacks without a warning.
    QTest::newRow("unknown implementation, no warning")
        << QStringLiteral("simulation") << QStringLiteral("ecu/A.prg") << true << QString();
    QTest::newRow("unknown implementation, last fallback")
        << QStringLiteral("simulation") << QString() << false << QString();
}

void TstEcuPathResolver::fallbacks()
{
    QFETCH(QString, implementation);
    QFETCH(QString, prgFile);
    QFETCH(bool, useCwdEcu);
    QFETCH(QString, warning);

    TestFolder folder;
    if (!prgFile.isEmpty())
        QVERIFY(folder.write(prgFile, "x"));
    // An EcuPath that names a missing folder is as good as none.
    QVERIFY(folder.write(QStringLiteral("app/ediabaslib/EdiabasLib.config"),
        configWith(QStringLiteral("<add key=\"EcuPath\" value=\"/does/not/exist\" />")).toUtf8()));

    EcuPathResolver::Inputs inputs;
    inputs.implementation = implementation;
    inputs.applicationDir = folder.filePath(QStringLiteral("app"));
    // The fallbacks come in this order: "./ecu" if it holds a .prg file, then "ecu" beside the
    // application. The second is returned even though the test never creates it, so callers may
    // get a folder that does not exist.
    const QString expected
        = useCwdEcu ? abs(folder, QStringLiteral("ecu")) : abs(folder, QStringLiteral("app/ecu"));
    QCOMPARE(EcuPathResolver::resolve(inputs), QDir::toNativeSeparators(expected));
    QCOMPARE(EcuPathResolver::lastFallbackEcuDir(inputs.applicationDir),
        QDir::toNativeSeparators(abs(folder, QStringLiteral("app/ecu"))));
    if (warning.isEmpty()) {
        QVERIFY2(capturedWarnings.isEmpty(), qPrintable(capturedWarnings.join('\n')));
    } else {
        // Exactly one: the resolver must not repeat itself as it passes from one fallback to the
        // next.
        QCOMPARE(capturedWarnings.size(), 1);
        QCOMPARE(capturedWarnings.first(), warning);
    }
}

void TstEcuPathResolver::bmwRoad_data()
{
    QTest::addColumn<QString>("implementation");
    // One installation in inst/bin is used for all rows; this column says by which of three ways
    // the resolver is led to it.
    QTest::addColumn<QString>("where"); // "detected", "configdir" or "path": where the ini lies
    QTest::addColumn<QString>("ecuPathLine");
    QTest::addColumn<QString>("expected"); // relative to the test folder

    QTest::newRow("EDIABAS_CONFIG_DIR, absolute")
        << QStringLiteral("bmw") << QStringLiteral("configdir")
        << QStringLiteral("EcuPath=%ROOT%/vendor/ecu") << QStringLiteral("vendor/ecu");
    QTest::newRow("upper-case BMW")
        << QStringLiteral("BMW") << QStringLiteral("configdir")
        << QStringLiteral("EcuPath=%ROOT%/vendor/ecu") << QStringLiteral("vendor/ecu");
    // The ini lies in inst/bin and "ecu" becomes inst/ecu, not inst/bin/ecu: a relative path
    // counts from the parent of the folder with the ini. The row also has blanks around the key
    // and the value.
    QTest::newRow("detectedPath, relative to the installation root")
        << QStringLiteral("bmw") << QStringLiteral("detected")
        << QStringLiteral("  ecupath = ecu  ") << QStringLiteral("inst/ecu");
    QTest::newRow("PATH entry holding the library")
        << QStringLiteral("bmw") << QStringLiteral("path")
        << QStringLiteral("ECUPATH=%ROOT%/vendor/ecu") << QStringLiteral("vendor/ecu");
}

void TstEcuPathResolver::bmwRoad()
{
    QFETCH(QString, implementation);
    QFETCH(QString, where);
    QFETCH(QString, ecuPathLine);
    QFETCH(QString, expected);

    // Both variables are changed below, and PATH is replaced as a whole, so an EDIABAS on the
    // machine's own PATH cannot take part.
    EnvGuard configDir("EDIABAS_CONFIG_DIR");
    EnvGuard path("PATH");
    TestFolder folder;
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("vendor/ecu"))));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("inst/ecu"))));
    // A usable "./ecu" is laid out as well. If the installation were not found, the resolver would
    // take this folder and the comparison would fail.
    QVERIFY(folder.write(QStringLiteral("ecu/A.prg"), "x"));

    // A first installation whose EcuPath names a missing folder is passed over.
    QVERIFY(folder.write(QStringLiteral("broken/ediabas.ini"), "[Configuration]\nEcuPath=/gone\n"));
    // The library file makes the folder count as an installation on PATH, so its ini is read and
    // the dead EcuPath in it is really met.
    QVERIFY(folder.write(QStringLiteral("broken/libapi64.so"), "x"));
    // A folder on PATH with an ini but without the library is not probed.
    QVERIFY(folder.write(QStringLiteral("nolib/ediabas.ini"),
        QStringLiteral("EcuPath=%1/inst/ecu\n").arg(folder.path()).toUtf8()));

    // The commented EcuPath and the section header stand before the real line, so the reader has
    // to step over both.
    const QString ini
        = QStringLiteral("; EDIABAS configuration\n# EcuPath=/commented\n[Configuration]\n")
        + QString(ecuPathLine).replace(QStringLiteral("%ROOT%"), folder.path()) + QLatin1Char('\n');
    QVERIFY(folder.write(QStringLiteral("inst/bin/ediabas.ini"), ini.toUtf8()));
    QVERIFY(folder.write(QStringLiteral("inst/bin/libapi64.so"), "x"));

    EcuPathResolver::Inputs inputs;
    inputs.implementation = implementation;
    inputs.applicationDir = folder.filePath(QStringLiteral("app"));
    const QString sep = QString(QDir::listSeparator());
    // These two come first on PATH in every row. In the PATH row the value becomes nolib, broken,
    // an empty entry and inst/bin: the first has no library, the second names a folder that does
    // not exist, the empty one is skipped, and the last gives vendor/ecu. Had nolib been read, the
    // answer would be inst/ecu.
    QString pathValue = folder.filePath(QStringLiteral("nolib")) + sep
        + folder.filePath(QStringLiteral("broken"));
    // Cleared in every row, so a value from the surrounding environment cannot lead to the
    // installation in the rows that test another way.
    qunsetenv("EDIABAS_CONFIG_DIR");
    if (where == QLatin1String("configdir"))
        qputenv("EDIABAS_CONFIG_DIR", folder.filePath(QStringLiteral("inst/bin")).toLocal8Bit());
    else if (where == QLatin1String("detected"))
        inputs.detectedPath = folder.filePath(QStringLiteral("inst/bin/libapi64.so"));
    else
        pathValue += sep + sep + folder.filePath(QStringLiteral("inst/bin"));
    qputenv("PATH", pathValue.toLocal8Bit());

    QCOMPARE(EcuPathResolver::resolve(inputs), QDir::toNativeSeparators(abs(folder, expected)));
    QVERIFY2(capturedWarnings.isEmpty(), qPrintable(capturedWarnings.join('\n')));
}

void TstEcuPathResolver::bmwWithoutInstallationListsProbedDirs()
{
    EnvGuard configDir("EDIABAS_CONFIG_DIR");
    EnvGuard path("PATH");
    TestFolder folder;
    // None of the folders named here and below exists. They must still appear in the warning,
    // which tells the user where an ediabas.ini was looked for.
    qputenv("EDIABAS_CONFIG_DIR", folder.filePath(QStringLiteral("noconfig")).toLocal8Bit());
    qputenv("PATH", folder.filePath(QStringLiteral("bin")).toLocal8Bit());

    EcuPathResolver::Inputs inputs;
    inputs.implementation = QStringLiteral("bmw");
    inputs.detectedPath = folder.filePath(QStringLiteral("detected/libapi64.so"));
    inputs.applicationDir = folder.filePath(QStringLiteral("app"));

    // No "./ecu": the last fallback.
    QCOMPARE(EcuPathResolver::resolve(inputs),
        QDir::toNativeSeparators(abs(folder, QStringLiteral("app/ecu"))));
    // All the places tried share one warning; there is not one for each folder.
    QCOMPARE(capturedWarnings.size(), 1);
    const QString warning = capturedWarnings.first();
    QVERIFY2(
        warning.startsWith(QStringLiteral("[PRGUtils] [ediabas]/implementation=bmw but no usable "
                                          "ediabas.ini found. Probed dirs:")),
        qPrintable(warning));
    QVERIFY2(warning.contains(EcuPathResolver::vendorBinDir()), qPrintable(warning));
    // The folder of the detected library is listed, without the file name.
    QVERIFY2(warning.contains(folder.filePath(QStringLiteral("detected"))), qPrintable(warning));
    QVERIFY2(warning.contains(folder.filePath(QStringLiteral("noconfig"))), qPrintable(warning));

    // With a .prg in "./ecu" that folder is taken instead.
    capturedWarnings.clear();
    QVERIFY(folder.write(QStringLiteral("ecu/E.prg"), "x"));
    QCOMPARE(EcuPathResolver::resolve(inputs),
        QDir::toNativeSeparators(abs(folder, QStringLiteral("ecu"))));
    // The warning comes even though a usable folder was found, because the configured
    // implementation did not supply it.
    QCOMPARE(capturedWarnings.size(), 1);
}

void TstEcuPathResolver::bmwProbeOrder()
{
    EnvGuard configDir("EDIABAS_CONFIG_DIR");
    EnvGuard path("PATH");
    TestFolder folder;
    // p1 and p3 hold the library and p2 is not even created. On PATH only folders with the library
    // are kept, so p2 drops out.
    QVERIFY(folder.write(QStringLiteral("p1/libapi64.so"), "x"));
    QVERIFY(folder.write(QStringLiteral("p3/libapi64.so"), "x"));
    const QString sep = QString(QDir::listSeparator());
    qputenv("PATH",
        (folder.filePath(QStringLiteral("p1")) + sep + folder.filePath(QStringLiteral("p2")) + sep
            + folder.filePath(QStringLiteral("p3")) + sep + folder.filePath(QStringLiteral("p1")))
            .toLocal8Bit());
    qputenv("EDIABAS_CONFIG_DIR", "/some/config/dir");

    EcuPathResolver::Inputs inputs;
    // This path, the detected one and the configuration folder do not exist, yet all are listed:
    // unlike PATH entries they are taken as given.
    inputs.loadedApiLibrary = QStringLiteral("/loaded/from/libapi64.so");
    inputs.detectedPath = QStringLiteral("/detected/at/libapi64.so");
    // The order decides which installation wins: the library already loaded, the detected path,
    // EDIABAS_CONFIG_DIR, the vendor folder, then PATH from left to right. Duplicates stay, so p1
    // comes twice, as it does on PATH.
    const QStringList expected{QStringLiteral("/loaded/from"), QStringLiteral("/detected/at"),
        QStringLiteral("/some/config/dir"), EcuPathResolver::vendorBinDir(),
        folder.filePath(QStringLiteral("p1")), folder.filePath(QStringLiteral("p3")),
        folder.filePath(QStringLiteral("p1"))};
    QCOMPARE(EcuPathResolver::bmwProbeDirs(inputs), expected);

    // Unset variable and empty settings: only the fixed folder and PATH.
    qunsetenv("EDIABAS_CONFIG_DIR");
    qunsetenv("PATH");
    QCOMPARE(EcuPathResolver::bmwProbeDirs(EcuPathResolver::Inputs()),
        QStringList{EcuPathResolver::vendorBinDir()});
}

void TstEcuPathResolver::pathSplitsAtPlatformSeparator()
{
    EnvGuard path("PATH");
    TestFolder folder;
    // Cut at ";" the path would fall into ".../a" and "b", neither with a library, and the folder
    // would be absent from the list.
    QVERIFY(folder.write(QStringLiteral("a;b/libapi64.so"), "x"));
    // A ";" is an ordinary file-name character here, not a list separator.
    qputenv("PATH", folder.filePath(QStringLiteral("a;b")).toLocal8Bit());
    QVERIFY(EcuPathResolver::bmwProbeDirs(EcuPathResolver::Inputs())
                .contains(folder.filePath(QStringLiteral("a;b"))));
}

void TstEcuPathResolver::prgFilePath_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("expected"); // file name in the ECU folder, empty for none

    // A name that already has its extension is used as it is, with no second one added.
    QTest::newRow("exact with extension")
        << QStringLiteral("D50M57A0.PRG") << QStringLiteral("D50M57A0.PRG");
    // On a case-sensitive file system neither the bare name nor the name with ".prg" exists, so
    // the match has to come from comparing the folder's file names without regard to case.
    QTest::newRow("lower case through the listing")
        << QStringLiteral("d50m57a0") << QStringLiteral("D50M57A0.PRG");
    QTest::newRow("lower-case extension added")
        << QStringLiteral("MS43") << QStringLiteral("MS43.prg");
    // The plain name is tried as well, so a file without any extension is found.
    QTest::newRow("name without extension on disk")
        << QStringLiteral("RAW") << QStringLiteral("RAW");
    QTest::newRow("missing") << QStringLiteral("NOPE") << QString();
    QTest::newRow("empty name") << QString() << QString();
}

void TstEcuPathResolver::prgFilePath()
{
    QFETCH(QString, ecu);
    QFETCH(QString, expected);

    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("ecu/D50M57A0.PRG"), "x"));
    QVERIFY(folder.write(QStringLiteral("ecu/MS43.prg"), "x"));
    QVERIFY(folder.write(QStringLiteral("ecu/RAW"), "x"));
    const QString dir = folder.filePath(QStringLiteral("ecu"));
    const QString found = EcuPathResolver::prgFilePath(dir, ecu);
    // Canonical paths are compared because a file system that ignores case may give the same file
    // back in another spelling. For a file that does not exist the canonical path is empty, so an
    // empty answer cannot pass as a match.
    if (expected.isEmpty())
        QCOMPARE(found, QString());
    else
        QCOMPARE(QFileInfo(found).canonicalFilePath(),
            QFileInfo(dir + '/' + expected).canonicalFilePath());
    // An empty folder name or one that does not exist gives an empty path and no error, whatever
    // the ECU is called.
    QCOMPARE(EcuPathResolver::prgFilePath(QString(), QStringLiteral("MS43")), QString());
    QCOMPARE(EcuPathResolver::prgFilePath(
                 folder.filePath(QStringLiteral("gone")), QStringLiteral("MS43")),
        QString());
}

void TstEcuPathResolver::readEcuPathFromIni_data()
{
    QTest::addColumn<QString>("ini"); // empty: no file
    QTest::addColumn<QString>("expected"); // relative to the test folder, empty for none

    QTest::newRow("absolute") << QStringLiteral("EcuPath=%ROOT%/x\n") << QStringLiteral("x");
    // The library lies in inst/bin, so the root is inst, and "../shared/ecu" from there is
    // shared/ecu in the test folder.
    QTest::newRow("relative counts from the installation root") << QStringLiteral(
        "[Configuration]\n EcuPath = ../shared/ecu \n") << QStringLiteral("shared/ecu");
    // Folders a and b are in comment lines and c is inside a section header, so d is the first
    // real entry. Its key is in capitals, which does not matter.
    QTest::newRow("comments and sections skipped") << QStringLiteral(
        "; EcuPath=%ROOT%/a\n# EcuPath=%ROOT%/b\n[EcuPath=%ROOT%/c]\nECUPATH=%ROOT%/d\n")
                                                   << QStringLiteral("d");
    QTest::newRow("first match wins")
        << QStringLiteral("EcuPath=%ROOT%/e\nEcuPath=%ROOT%/f\n") << QStringLiteral("e");
    // The key has to match as a whole: EcuPathX begins with EcuPath but is another key.
    QTest::newRow("other keys only")
        << QStringLiteral("EcuPathX=%ROOT%/e\nTracePath=/t\n") << QString();
    QTest::newRow("no file") << QString() << QString();
}

void TstEcuPathResolver::readEcuPathFromIni()
{
    QFETCH(QString, ini);
    QFETCH(QString, expected);

    TestFolder folder;
    // The library file itself is not created: its path alone tells the reader where the ini lies.
    // The folders named in the ini do not exist either, as checking them is not the reader's task.
    const QString library = folder.filePath(QStringLiteral("inst/bin/libapi64.so"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("inst/bin"))));
    if (!ini.isEmpty())
        QVERIFY(folder.write(QStringLiteral("inst/bin/ediabas.ini"),
            ini.replace(QStringLiteral("%ROOT%"), folder.path()).toUtf8()));

    EdiabasInstallSource source;
    const QString found = source.readEcuPathFromIni(library);
    // A result goes through the same cleaning and separators as the reader's; no entry stands for
    // an empty string.
    const QString wanted
        = expected.isEmpty() ? QString() : QDir::toNativeSeparators(abs(folder, expected));
    QCOMPARE(found, wanted);
    QCOMPARE(source.readEcuPathFromIni(QString()), QString());
}

void TstEcuPathResolver::loadedLibraryIsFoundByName()
{
    EdiabasInstallSource source;
    // Holds only while nothing in this process has loaded the library, so no earlier test may
    // leave it loaded.
    QVERIFY(!source.currentlyLoaded().loaded);
    QCOMPARE(source.currentlyLoaded().modulePath, QString());
    QCOMPARE(source.readEcuPathForLoadedDll(), QString());

    // A copy of our stand-in library in an installation of its own, with an ediabas.ini.
    TestFolder folder;
    const QString installed = folder.filePath(QStringLiteral("inst/bin/libapi64.so"));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("inst/bin"))));
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("inst/ecu"))));
    // Copied rather than loaded from where it was built, so that an ediabas.ini can lie beside it.
    QVERIFY(QFile::copy(QStringLiteral(FAKE_API64_PATH), installed));
    QVERIFY(folder.write(QStringLiteral("inst/bin/ediabas.ini"), "EcuPath=ecu\n"));

    {
        // The inner block ends the library's life, and with it the load, before the last check.
        // The folder is declared outside, so the file is still there when the library is unloaded.
        platform::DynamicLibrary library;
        QString error;
        QVERIFY2(library.load(installed, &error), qPrintable(error));

        const EdiabasInstallSource::ModuleInfo info = source.currentlyLoaded();
        QVERIFY(info.loaded);
        // The system may report the path with symbolic links resolved, so both sides are made
        // canonical.
        QCOMPARE(QFileInfo(info.modulePath).canonicalFilePath(),
            QFileInfo(installed).canonicalFilePath());
        const QString ecuDir = QDir::toNativeSeparators(abs(folder, QStringLiteral("inst/ecu")));
        QCOMPARE(QFileInfo(source.readEcuPathForLoadedDll()).canonicalFilePath(),
            QFileInfo(ecuDir).canonicalFilePath());

        // The BMW road probes the loaded library's folder first.
        EcuPathResolver::Inputs inputs = EcuPathResolver::currentInputs();
        QCOMPARE(QFileInfo(inputs.loadedApiLibrary).canonicalFilePath(),
            QFileInfo(installed).canonicalFilePath());
        inputs.implementation = QStringLiteral("bmw");
        QCOMPARE(QFileInfo(EcuPathResolver::resolve(inputs)).canonicalFilePath(),
            QFileInfo(ecuDir).canonicalFilePath());
    }
    // The answer is worked out at each call, not remembered from the first.
    QVERIFY(!source.currentlyLoaded().loaded);
}

void TstEcuPathResolver::settingsDriveResolutionAndPrgUtilsKeepsIt()
{
    TestFolder folder;
    AppSettings::setFilePathForTesting(folder.filePath(QStringLiteral("morva.ini")));
    QVERIFY(folder.write(QStringLiteral("ecu/A.prg"), "x"));

    // An unknown name leads straight to the fallbacks, so the result is "./ecu" and no warning is
    // due.
    QVERIFY(AppSettings::instance().setValue(
        SettingsKeys::EdiabasImplementation, QStringLiteral("nothing-known")));
    const QString expected = QDir::toNativeSeparators(abs(folder, QStringLiteral("ecu")));
    QCOMPARE(EcuPathResolver::resolve(), expected);
    // resolveEcuPath() works the folder out and keeps it; getEcuPath() then returns the kept
    // value.
    QCOMPARE(PRGUtils::instance()->resolveEcuPath(), expected);
    QCOMPARE(PRGUtils::instance()->getEcuPath(), expected);
    QVERIFY(capturedWarnings.isEmpty());

    // An empty setting takes EdiabasLib's road (the test's own folder has no configuration).
    capturedWarnings.clear();
    // The folder is the same as before, so only the warning shows that the other road was taken.
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::EdiabasImplementation, QString()));
    QCOMPARE(EcuPathResolver::resolve(), expected);
    QCOMPARE(capturedWarnings.size(), 1);
    QVERIFY(capturedWarnings.first().startsWith(
        QStringLiteral("[PRGUtils] [ediabas]/implementation=ediabaslib but")));
    AppSettings::setFilePathForTesting(QString());
}

void TstEcuPathResolver::freshInstallFindsSampleEcus()
{
    // A fresh install: default settings, started from some other folder.
    TestFolder elsewhere;
    EcuPathResolver::Inputs inputs;
    // The implementation stays empty, as in default settings. The working folder is a new one
    // without an "ecu", so the ECU files have to come from the application folder. Warnings are
    // not checked, so either its configuration or the last fallback may lead there.
    inputs.applicationDir = morvatest::binDir();
    const QString dir = EcuPathResolver::resolve(inputs);
    QVERIFY2(
        !QDir(dir).entryList({QStringLiteral("*.prg")}, QDir::Files).isEmpty(), qPrintable(dir));
}

QTEST_GUILESS_MAIN(TstEcuPathResolver)
#include "tst_ecupathresolver.moc"
