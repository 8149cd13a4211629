// Installation scan and EcuPath readers and writers on temporary folders: the scan with a map for
// the registry, and EdiabasLib.config and ediabas.ini beside a library that a fake module
// inspector reports as mapped. Written files are compared byte for byte.

#include "ediabas_setup/ediabasapidetect.h"
#include "fakemoduleinspector.h"
#include "filesizelimit.h"
#include "logcapture.h"
#include "platform/registryreader.h"
#include "testfolder.h"

#include <QtTest>

namespace {

class MapRegistry : public platform::RegistryReader
{
public:
    QHash<QString, QString> values; // "key|value name" -> text

    QString readHklmString(const QString &keyPath, const QString &valueName) const override
    {
        return values.value(keyPath + QLatin1Char('|') + valueName);
    }
};

QString appFolder(const QString &relative)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative);
}

} // namespace

class TestEdiabasApiDetect : public QObject
{
    Q_OBJECT

private:
    // A library "inst/bin/libapi64.so" in the test folder, reported as mapped.
    QString installLibrary(TestFolder &folder, FakeModuleInspector &inspector, bool ediabasLib)
    {
        const QString path = folder.filePath(QStringLiteral("inst/bin/libapi64.so"));
        folder.write(QStringLiteral("inst/bin/libapi64.so"), "ELF");
        if (ediabasLib)
            inspector.setEdiabasLibMapped(path);
        else
            inspector.setBmwMapped(path);
        return path;
    }

    QString candidates(const QList<EdiabasApiDetect::Candidate> &list, const QString &base)
    {
        QStringList lines;
        for (const EdiabasApiDetect::Candidate &c : list) {
            lines << QStringLiteral("%1 %2 [%3] %4")
                         .arg(QDir(base).relativeFilePath(c.path), c.source, c.details,
                             c.bmw ? "bmw" : "-");
        }
        return lines.join(QLatin1Char('\n'));
    }

private slots:
    void initTestCase() { qunsetenv("EDIABAS_CONFIG_DIR"); }

    void scanFindsEachLibraryOnceInSourceOrder()
    {
        TestFolder folder;
        const QString base = QDir(folder.path()).canonicalPath();
        // A BMW installation known to the registry, with its API server beside the library.
        folder.write("ispi/bin/libapi64.so", "x");
        folder.write("ispi/bin/api64", "x");
        // A registry folder that holds the library directly, not under bin.
        folder.write("softing/libapi64.so", "x");
        // Legacy key: Path empty, Installdir used.
        folder.write("legacy/bin/libapi64.so", "x");
        // EDIABAS_CONFIG_DIR names a bin folder: "../bin" leads back into it.
        folder.write("cfg/bin/libapi64.so", "x");
        // PATH: the registry's library again, two more, an empty entry, a folder without one.
        folder.write("p/Zeta/libapi64.so", "x");
        folder.write("p/alpha/libapi64.so", "x");
        // Fixed folders: one present.
        folder.write("opt/ediabas/bin/libapi64.so", "x");

        MapRegistry registry;
        registry.values.insert("SOFTWARE/WOW6432Node/BMWGroup/ISPI/ediabas|Path", base + "/ispi");
        registry.values.insert(
            "SOFTWARE/WOW6432Node/Softing/EDIABAS|Installdir", base + "/softing");
        registry.values.insert("SOFTWARE/BMWGroup/ediabas|Installdir", base + "/legacy");

        EdiabasApiDetect::ScanInputs inputs;
        inputs.registry = &registry;
        inputs.configDirSet = true;
        inputs.configDir = base + "/cfg/bin";
        inputs.path = QStringList{base + "/p/alpha", base + "/ispi/bin", "", base + "/p/Zeta",
            base + "/nothing"}
                          .join(QDir::listSeparator());
        inputs.fixedFolders = {base + "/opt/ediabas/bin", base + "/opt/missing/bin"};

        LogCapture log(QStringLiteral("ediabas"), {log4cplus::TRACE_LOG_LEVEL, false, true});
        const QList<EdiabasApiDetect::Candidate> found
            = EdiabasApiDetect::detectApi64Candidates(inputs);
        QCOMPARE(candidates(found, base),
            QStringLiteral("ispi/bin/libapi64.so registry [BMWGroup ISPI ediabas Path] bmw\n"
                           "legacy/bin/libapi64.so registry [BMWGroup legacy ediabas] -\n"
                           "softing/libapi64.so registry [Softing EDIABAS Installdir] -\n"
                           "cfg/bin/libapi64.so environment [EDIABAS_CONFIG_DIR] -\n"
                           "p/Zeta/libapi64.so path [PATH] -\n"
                           "p/alpha/libapi64.so path [PATH] -\n"
                           "opt/ediabas/bin/libapi64.so filesystem [common path] -"));
        QVERIFY(QFileInfo(found.first().path).isAbsolute());
        const QStringList lines = log.lines();
        QCOMPARE(lines.first(), QStringLiteral("detectApi64Candidates: starting scan"));
        QCOMPARE(lines.at(1), QStringLiteral("detectApi64Candidates: found 7 candidate(s)"));
        QCOMPARE(lines.at(2),
            QStringLiteral("  candidate: %1/ispi/bin/libapi64.so [source=registry, "
                           "details=BMWGroup ISPI ediabas Path, bmw=yes]")
                .arg(base));
        QCOMPARE(lines.size(), 9);
    }

    void scanCountsPathsOnceRegardlessOfCaseAndLinks()
    {
        TestFolder folder;
        const QString base = QDir(folder.path()).canonicalPath();
        folder.write("Lib/libapi64.so", "x");
        folder.write("lib/libapi64.so", "y");
        QVERIFY(QFile::link(base + "/Lib", base + "/linked"));

        EdiabasApiDetect::ScanInputs inputs;
        inputs.path = QStringList{base + "/linked", base + "/Lib", base + "/lib"}.join(
            QDir::listSeparator());
        const QList<EdiabasApiDetect::Candidate> found
            = EdiabasApiDetect::detectApi64Candidates(inputs);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().path, base + "/Lib/libapi64.so"); // canonical: the link resolved
    }

    void scanOfEmptyMachine()
    {
        TestFolder folder;
        EdiabasApiDetect::ScanInputs inputs;
        MapRegistry registry;
        inputs.registry = &registry;
        inputs.path = folder.path();
        inputs.fixedFolders = {folder.filePath("none")};
        QVERIFY(EdiabasApiDetect::detectApi64Candidates(inputs).isEmpty());
    }

    // The program's own library, loaded from beside it, is an installation the user can pick even
    // though no scanned place holds it; one that a scanned place holds keeps that source.
    void scanListsTheLoadedLibrary()
    {
        TestFolder folder;
        const QString base = QDir(folder.path()).canonicalPath();
        folder.write("prog/ediabaslib/libapi64.so", "x");
        folder.write("p/libapi64.so", "x");
        folder.write("opt/ediabas/bin/libapi64.so", "x");

        EdiabasApiDetect::ScanInputs inputs;
        inputs.fixedFolders = {base + "/opt/ediabas/bin"};
        inputs.loadedLibrary = base + "/prog/ediabaslib/libapi64.so";
        QCOMPARE(candidates(EdiabasApiDetect::detectApi64Candidates(inputs), base),
            QStringLiteral("opt/ediabas/bin/libapi64.so filesystem [common path] -\n"
                           "prog/ediabaslib/libapi64.so loaded [in use by this program] -"));

        inputs.path = base + "/p";
        inputs.loadedLibrary = base + "/p/libapi64.so";
        QCOMPARE(candidates(EdiabasApiDetect::detectApi64Candidates(inputs), base),
            QStringLiteral("p/libapi64.so path [PATH] -\n"
                           "opt/ediabas/bin/libapi64.so filesystem [common path] -"));
    }

    void currentScanInputsNameTheLoadedLibrary()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        QVERIFY(EdiabasApiDetect::currentScanInputs().loadedLibrary.isEmpty());
        const QString library = installLibrary(folder, inspector, true);
        QCOMPARE(EdiabasApiDetect::currentScanInputs().loadedLibrary, library);
        QCOMPARE(EdiabasApiDetect::detectApi64Candidates().last().source, QStringLiteral("loaded"));
    }

    void currentScanInputsReadTheMachine()
    {
        qputenv("EDIABAS_CONFIG_DIR", "/somewhere/bin");
        const EdiabasApiDetect::ScanInputs inputs = EdiabasApiDetect::currentScanInputs();
        qunsetenv("EDIABAS_CONFIG_DIR");
        QVERIFY(inputs.configDirSet);
        QCOMPARE(inputs.configDir, QStringLiteral("/somewhere/bin"));
        QCOMPARE(inputs.path, qEnvironmentVariable("PATH"));
        QCOMPARE(inputs.fixedFolders.value(0), QStringLiteral("/opt/ediabas/bin"));
        QVERIFY(inputs.registry);
        QVERIFY(
            inputs.registry->readHklmString("SOFTWARE/Softing/EDIABAS", "Installdir").isEmpty());
    }

    void sourcePriorities()
    {
        QCOMPARE(EdiabasApiDetect::sourcePriority("registry"), 0);
        QCOMPARE(EdiabasApiDetect::sourcePriority("environment"), 1);
        QCOMPARE(EdiabasApiDetect::sourcePriority("path"), 2);
        QCOMPARE(EdiabasApiDetect::sourcePriority("filesystem"), 3);
        QCOMPARE(EdiabasApiDetect::sourcePriority("loaded"), 4);
        QCOMPARE(EdiabasApiDetect::sourcePriority("Registry"), 3);
    }

    void xmlComments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("inside");
        QTest::newRow("no comment") << "<a/><b/>" << 4 << false;
        QTest::newRow("inside") << "<!-- <b/> -->" << 5 << true;
        QTest::newRow("after") << "<!-- x --><b/>" << 10 << false;
        QTest::newRow("at the opening") << "<!-- x -->" << 0 << true;
        QTest::newRow("unterminated hides the rest") << "<a/><!-- x <b/>" << 11 << true;
        QTest::newRow("before an unterminated one") << "<a/><!-- x <b/>" << 0 << false;
    }

    void xmlComments()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(bool, inside);
        QCOMPARE(EdiabasApiDetect::isInsideXmlComment(text, position), inside);
    }

    void readEcuPathFromEdiabasLibConfig_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("expected"); // relative: to the program's folder

        QTest::newRow("commented element before the active one")
            << QByteArray("<appSettings>\n<!-- <add key=\"EcuPath\" value=\"/old\"/> -->\n"
                          "<add key=\"EcuPath\" value=\"/ecu/new\"/>\n</appSettings>\n")
            << "/ecu/new";
        QTest::newRow("only element commented")
            << QByteArray("<!-- <add key=\"EcuPath\" value=\"/old\"/> -->") << "";
        QTest::newRow("unterminated comment hides the element")
            << QByteArray("<appSettings><!-- note\n<add key=\"EcuPath\" value=\"/ecu\"/>\n") << "";
        QTest::newRow("lower-case key, relative value with blanks") << QByteArray(
            "<add   key = \"ecupath\"  value= \"  Ecu Files \" />") << appFolder("Ecu Files");
        QTest::newRow("value before key")
            << QByteArray("<add value=\"/ecu\" key=\"EcuPath\"/>") << "";
        QTest::newRow("single quotes") << QByteArray("<add key='EcuPath' value='/ecu'/>") << "";
        QTest::newRow("first active decides even when empty")
            << QByteArray("<add key=\"EcuPath\" value=\" \"/><add key=\"EcuPath\" value=\"/ecu\"/>")
            << "";
        QTest::newRow("character references decoded")
            << QByteArray("<add key=\"EcuPath\" value=\"/data/R&amp;D/ecu\"/>") << "/data/R&D/ecu";
        QTest::newRow("dot parts resolved")
            << QByteArray("<add key=\"EcuPath\" value=\"/a/./b/../ecu\"/>") << "/a/ecu";
    }

    void readEcuPathFromEdiabasLibConfig()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        TestFolder folder;
        QVERIFY(folder.write("lib/EdiabasLib.config", config));
        // Only the folder of the given library matters.
        QCOMPARE(
            EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(folder.filePath("lib/libapi64.so")),
            expected);
    }

    void readEcuPathFromIni_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("expected"); // relative: to the test folder

        QTest::newRow("under a section, any case, relative")
            << QByteArray("[Configuration]\r\n  ecupath =  Ecu \r\n") << "inst/Ecu";
        QTest::newRow("all EcuPath lines commented")
            << QByteArray(";EcuPath=/a\n#EcuPath=/b\n") << "";
        QTest::newRow("first EcuPath empty decides")
            << QByteArray("EcuPath=\nEcuPath=/ecu\n") << "";
        QTest::newRow("absolute") << QByteArray("Interface=STD:OBD\nEcuPath=/srv/ecu")
                                  << "/srv/ecu";
        QTest::newRow("key needs a character before =")
            << QByteArray("=x\nEcuPath=../ecu2\n") << "ecu2";
        QTest::newRow("Latin-1 file") << QByteArray("EcuPath=Stra\xdf"
                                                    "e\n")
                                      << "inst/Stra\u00dfe";
    }

    void readEcuPathFromIni()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, expected);
        TestFolder folder;
        QVERIFY(folder.write("inst/bin/ediabas.ini", ini));
        const QString result
            = EdiabasApiDetect::readEcuPathFromIni(folder.filePath("inst/bin/libapi64.so"));
        QCOMPARE(result,
            expected.isEmpty() || expected.startsWith('/') ? expected : folder.filePath(expected));
        QVERIFY(EdiabasApiDetect::readEcuPathFromIni(QString()).isEmpty());
    }

    void readEcuPathForLoadedDll()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        const QString library = installLibrary(folder, inspector, true);
        folder.write("inst/bin/ediabas.ini", "EcuPath=/from/ini\n");

        // EdiabasLib: its config first; an empty EcuPath there falls back to ediabas.ini.
        folder.write("inst/bin/EdiabasLib.config", "<add key=\"EcuPath\" value=\"/from/config\"/>");
        QCOMPARE(EdiabasApiDetect::readEcuPathForLoadedDll(), QStringLiteral("/from/config"));
        folder.write("inst/bin/EdiabasLib.config", "<add key=\"EcuPath\" value=\"\"/>");
        QCOMPARE(EdiabasApiDetect::readEcuPathForLoadedDll(), QStringLiteral("/from/ini"));

        // BMW: ediabas.ini only.
        folder.write("inst/bin/EdiabasLib.config", "<add key=\"EcuPath\" value=\"/from/config\"/>");
        inspector.setBmwMapped(library);
        QCOMPARE(EdiabasApiDetect::readEcuPathForLoadedDll(), QStringLiteral("/from/ini"));

        inspector.setNothingMapped();
        LogCapture log(QStringLiteral("ediabas"), {log4cplus::TRACE_LOG_LEVEL, false, true});
        QVERIFY(EdiabasApiDetect::readEcuPathForLoadedDll().isEmpty());
        QVERIFY(log.lines().contains("readEcuPathForLoadedDll: no libapi64.so loaded"));
    }

    void writeEcuPathToEdiabasLibConfig_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("replaces the active element, comment untouched")
            << QByteArray("<appSettings>\n  <!-- <add key=\"EcuPath\" value=\"/old\"/> -->\n"
                          "  <add   key=\"ecupath\" value = \"/ecu\"  />\n</appSettings>\n")
            << "/new"
            << QByteArray("<appSettings>\n  <!-- <add key=\"EcuPath\" value=\"/old\"/> -->\n"
                          "  <add key=\"EcuPath\" value=\"/new\"/>\n</appSettings>\n");
        QTest::newRow("inserted after <appSettings> when only commented")
            << QByteArray("<configuration>\n  <AppSettings >\n    <!-- <add key=\"EcuPath\" "
                          "value=\"/old\"/> -->\n"
                          "  </AppSettings>\n</configuration>")
            << "/new"
            << QByteArray("<configuration>\n  <AppSettings >\n        <add key=\"EcuPath\" "
                          "value=\"/new\"/>\n"
                          "    <!-- <add key=\"EcuPath\" value=\"/old\"/> -->\n  "
                          "</AppSettings>\n</configuration>");
        QTest::newRow("a commented <appSettings> is passed over")
            << QByteArray("<configuration>\n  <!-- <appSettings> of the old tool -->\n  "
                          "<appSettings>\n  </appSettings>\n"
                          "</configuration>\n")
            << "/new"
            << QByteArray(
                   "<configuration>\n  <!-- <appSettings> of the old tool -->\n  <appSettings>\n"
                   "        <add key=\"EcuPath\" value=\"/new\"/>\n  "
                   "</appSettings>\n</configuration>\n");
        QTest::newRow("value before key is not the element")
            << QByteArray("<appSettings><add value=\"/old\" key=\"EcuPath\"/></appSettings>")
            << "/new"
            << QByteArray("<appSettings>\n        <add key=\"EcuPath\" value=\"/new\"/><add "
                          "value=\"/old\" "
                          "key=\"EcuPath\"/></appSettings>");
        QTest::newRow("ampersand escaped, CR LF read as LF")
            << QByteArray(
                   "<appSettings>\r\n<add key=\"EcuPath\" value=\"/x\"/>\r\n</appSettings>\r\n")
            << "/R&D \"ecu\""
            << QByteArray("<appSettings>\n<add key=\"EcuPath\" value=\"/R&amp;D "
                          "&quot;ecu&quot;\"/>\n</appSettings>\n");
        QTest::newRow("empty value stored as such")
            << QByteArray("<add key=\"EcuPath\" value=\"/x\"/>") << ""
            << QByteArray("<add key=\"EcuPath\" value=\"\"/>");
    }

    void writeEcuPathToEdiabasLibConfig()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        TestFolder folder;
        folder.write("EdiabasLib.config", before);
        QString error;
        QVERIFY2(EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(
                     folder.filePath("EdiabasLib.config"), value, &error),
            qPrintable(error));
        QCOMPARE(folder.read("EdiabasLib.config"), after);
    }

    void ampersandRoundTrips()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        installLibrary(folder, inspector, true);
        folder.write("inst/bin/EdiabasLib.config", "<appSettings>\n</appSettings>\n");
        QVERIFY(EdiabasApiDetect::writeEcuPathForLoadedDll("/data/R&D/ecu"));
        QVERIFY(folder.read("inst/bin/EdiabasLib.config").contains("value=\"/data/R&amp;D/ecu\""));
        QCOMPARE(EdiabasApiDetect::readEcuPathForLoadedDll(), QStringLiteral("/data/R&D/ecu"));
    }

    void writeEcuPathToIni_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("first active line replaced, sections no limit")
            << QByteArray(";EcuPath=/c\n[Configuration]\n ecupath = old\nEcuPath=/second\n")
            << QByteArray(";EcuPath=/c\n[Configuration]\nEcuPath=/new\nEcuPath=/second\n");
        QTest::newRow("all commented: appended")
            << QByteArray("; EcuPath=/a\n# EcuPath=/b\nInterface=STD:OBD\n")
            << QByteArray("; EcuPath=/a\n# EcuPath=/b\nInterface=STD:OBD\nEcuPath=/new\n");
        QTest::newRow("last line gains a line end") << QByteArray("Interface=ENET\nEcuPath=x")
                                                    << QByteArray("Interface=ENET\nEcuPath=/new\n");
        QTest::newRow("empty file") << QByteArray("") << QByteArray("EcuPath=/new\n");
        QTest::newRow("Latin-1 bytes kept") << QByteArray("; \xdc"
                                                          "berschrift\r\nEcuPath=C:\\alt\r\n")
                                            << QByteArray("; \xdc"
                                                          "berschrift\nEcuPath=/new\n");
        QTest::newRow("UTF-8 with byte-order mark kept")
            << QByteArray("\xef\xbb\xbf; \xc3\x9c\nEcuPath=/a\n")
            << QByteArray("\xef\xbb\xbf; \xc3\x9c\nEcuPath=/new\n");
        QTest::newRow("byte-order mark before Latin-1 kept") << QByteArray(
            "\xef\xbb\xbf; \xdc\nEcuPath=/a\n") << QByteArray("\xef\xbb\xbf; \xdc\nEcuPath=/new\n");
    }

    void writeEcuPathToIni()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        TestFolder folder;
        folder.write("ediabas.ini", before);
        QString error;
        QVERIFY2(
            EdiabasApiDetect::writeEcuPathToIni(folder.filePath("ediabas.ini"), "/new", &error),
            qPrintable(error));
        QCOMPARE(folder.read("ediabas.ini"), after);
    }

    void writeForLoadedDllChoosesTheFile()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        const QString library = installLibrary(folder, inspector, true);
        const QByteArray config("<appSettings>\n</appSettings>\n");
        folder.write("inst/bin/ediabas.ini", "EcuPath=/old\n");

        // EdiabasLib without its config: ediabas.ini.
        QVERIFY(EdiabasApiDetect::writeEcuPathForLoadedDll("/one"));
        QCOMPARE(folder.read("inst/bin/ediabas.ini"), QByteArray("EcuPath=/one\n"));

        // EdiabasLib with its config: the config.
        folder.write("inst/bin/EdiabasLib.config", config);
        QVERIFY(EdiabasApiDetect::writeEcuPathForLoadedDll("/two"));
        QCOMPARE(folder.read("inst/bin/EdiabasLib.config"),
            QByteArray(
                "<appSettings>\n        <add key=\"EcuPath\" value=\"/two\"/>\n</appSettings>\n"));
        QCOMPARE(folder.read("inst/bin/ediabas.ini"), QByteArray("EcuPath=/one\n"));

        // BMW: ediabas.ini even beside a config.
        inspector.setBmwMapped(library);
        QVERIFY(EdiabasApiDetect::writeEcuPathForLoadedDll("/three"));
        QCOMPARE(folder.read("inst/bin/ediabas.ini"), QByteArray("EcuPath=/three\n"));
    }

    void writerErrors()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        QString error;
        inspector.setNothingMapped();
        QVERIFY(!EdiabasApiDetect::writeEcuPathForLoadedDll("/x", &error));
        QCOMPARE(error, QStringLiteral("No libapi64.so currently loaded"));
        QVERIFY(!EdiabasApiDetect::writeEcuPathForLoadedDll("/x")); // a null error pointer is fine

        const QString config = folder.filePath("EdiabasLib.config");
        QVERIFY(!EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(config, "/x", &error));
        QCOMPARE(error, QStringLiteral("EdiabasLib.config not found: ") + config);
        QVERIFY(!QFile::exists(config));

        const QString ini = folder.filePath("ediabas.ini");
        QVERIFY(!EdiabasApiDetect::writeEcuPathToIni(ini, "/x", &error));
        QCOMPARE(error, QStringLiteral("ediabas.ini not found: ") + ini);
        QVERIFY(!QFile::exists(ini));

        const QByteArray noSettings("<configuration>\n</configuration>\n");
        folder.write("EdiabasLib.config", noSettings);
        QVERIFY(!EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(config, "/x", &error));
        QCOMPARE(error, QStringLiteral("EdiabasLib.config has no <appSettings> element"));
        QCOMPARE(folder.read("EdiabasLib.config"), noSettings);

        QDir(folder.path()).mkdir("folder.ini");
        QVERIFY(!EdiabasApiDetect::writeEcuPathToIni(folder.filePath("folder.ini"), "/x", &error));
        QVERIFY2(
            error.startsWith(QStringLiteral("Cannot read %1: ").arg(folder.filePath("folder.ini"))),
            qPrintable(error));
    }

    void failedWriteLeavesTheFile()
    {
        TestFolder folder;
        const QByteArray ini("Interface=STD:OBD\nEcuPath=/old\n");
        folder.write("ediabas.ini", ini);
        QString error;
        {
            FileSizeLimit limit(4);
            QVERIFY(limit.isActive());
            QVERIFY(!EdiabasApiDetect::writeEcuPathToIni(
                folder.filePath("ediabas.ini"), "/new", &error));
        }
        QVERIFY2(error.startsWith(
                     QStringLiteral("Cannot write %1: ").arg(folder.filePath("ediabas.ini"))),
            qPrintable(error));
        QCOMPARE(folder.read("ediabas.ini"), ini);
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::Files), QStringList{"ediabas.ini"}); // no leftovers

        const QByteArray config("<appSettings>\n</appSettings>\n");
        folder.write("EdiabasLib.config", config);
        {
            FileSizeLimit limit(4);
            QVERIFY(!EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(
                folder.filePath("EdiabasLib.config"), "/n", &error));
        }
        QVERIFY2(error.startsWith(QStringLiteral("Cannot write ")), qPrintable(error));
        QCOMPARE(folder.read("EdiabasLib.config"), config);
    }
};

QTEST_GUILESS_MAIN(TestEdiabasApiDetect)
#include "tst_ediabasapidetect.moc"
