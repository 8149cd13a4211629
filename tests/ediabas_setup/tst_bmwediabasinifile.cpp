// ediabas.ini and obd.ini access: where the files are found, the line operations on the global part
// and on sections, and the two setters on temporary files, compared byte for byte.

#include "ediabas_setup/bmwediabasinifile.h"
#include "ediabas_setup/ediabasapidetect.h"
#include "fakemoduleinspector.h"
#include "filesizelimit.h"
#include "platform/ediabasinstalllayout.h"
#include "testfolder.h"

#include <QtTest>

class TestBmwEdiabasIniFile : public QObject
{
    Q_OBJECT

private:
    // Splits as the accessor does: at line feeds, a final line feed giving an empty last line.
    static QStringList lines(const QString &text) { return text.split(QLatin1Char('\n')); }

    // BMW's library mapped from "bin" in the folder, with the two files beside it (null: none).
    static void installBmw(TestFolder &folder, FakeModuleInspector &inspector,
        const QByteArray &ediabasIni, const QByteArray &obdIni)
    {
        folder.write("bin/libapi64.so", "ELF");
        if (!ediabasIni.isNull())
            folder.write("bin/ediabas.ini", ediabasIni);
        if (!obdIni.isNull())
            folder.write("bin/obd.ini", obdIni);
        inspector.setBmwMapped(folder.filePath("bin/libapi64.so"));
    }

private slots:
    void init()
    {
        qunsetenv("EDIABAS_CONFIG_DIR");
        platform::EdiabasInstallLayout::setFixedInstallFolders({});
    }

    void cleanup()
    {
        qunsetenv("EDIABAS_CONFIG_DIR");
        platform::EdiabasInstallLayout::resetFixedInstallFolders();
    }

    void globalPart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("ecuPath");

        QTest::newRow("keys only under a section")
            << "; comment\n[Configuration]\nInterface=STD:OBD\nEcuPath=/ecu\n"
            << ""
            << "";
        QTest::newRow("lower-case key, blanks") << "  interface  =  STD:OBD  \necupath= ..\\Ecu\n"
                                                << "STD:OBD"
                                                << "..\\Ecu";
        QTest::newRow("commented before active")
            << ";Interface=ENET\n#Interface=X\nInterface=STD:ADS\n"
            << "STD:ADS"
            << "";
        QTest::newRow("no = after a character") << "=Interface\nInterface\n"
                                                << ""
                                                << "";
    }

    void globalPart()
    {
        QFETCH(QString, text);
        QFETCH(QString, interface);
        QFETCH(QString, ecuPath);
        QCOMPARE(BmwEdiabasIniFile::globalValue(lines(text), "Interface"), interface);
        QCOMPARE(BmwEdiabasIniFile::globalValue(lines(text), "EcuPath"), ecuPath);
    }

    void setGlobalKey_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");

        QTest::newRow("inserted above the first section")
            << "; top\n[Configuration]\nInterface=STD:OBD\n"
            << "; top\nInterface=ENET\n[Configuration]\nInterface=STD:OBD\n";
        QTest::newRow("replaced in compact form") << "a=1\n interface = STD:OBD \nb=2"
                                                  << "a=1\nInterface=ENET\nb=2";
        QTest::newRow("commented one left") << ";Interface=X\nInterface=STD:OBD\n"
                                            << ";Interface=X\nInterface=ENET\n";
        QTest::newRow("no section, final line end") << "a=1\n"
                                                    << "a=1\n\nInterface=ENET";
        QTest::newRow("no section, no final line end") << "a=1"
                                                       << "a=1\nInterface=ENET";
    }

    void setGlobalKey()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QStringList edited = lines(before);
        BmwEdiabasIniFile::setGlobalKey(edited, "Interface", "ENET");
        QCOMPARE(edited.join('\n'), after);
    }

    void sections_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("hardware");

        const QString obd = "[OBD]\nHardware=USB\n\n[ADS]\nPort=Com2\nHardware=ADS\n";
        QTest::newRow("no Port in OBD, not taken from the next") << obd << "OBD"
                                                                 << ""
                                                                 << "USB";
        QTest::newRow("section in another case") << obd << "ads"
                                                 << "Com2"
                                                 << "ADS";
        QTest::newRow("comments skipped") << "[OBD]\n;Port=Com9\n port = Com1 \n"
                                          << "OBD"
                                          << "Com1"
                                          << "";
        QTest::newRow("missing section") << obd << "ENET"
                                         << ""
                                         << "";
    }

    void sections()
    {
        QFETCH(QString, text);
        QFETCH(QString, section);
        QFETCH(QString, port);
        QFETCH(QString, hardware);
        QCOMPARE(BmwEdiabasIniFile::sectionValue(lines(text), section, "Port"), port);
        QCOMPARE(BmwEdiabasIniFile::sectionValue(lines(text), section, "Hardware"), hardware);
    }

    void setSectionKey_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("after");

        QTest::newRow("inserted under the header")
            << "[OBD]\nHardware=USB\n[ADS]\nPort=Com2\n"
            << "OBD"
            << "[OBD]\nPort=Com4\nHardware=USB\n[ADS]\nPort=Com2\n";
        QTest::newRow("replaced, header in other case") << "[obd]\n  port = Com1\n"
                                                        << "OBD"
                                                        << "[obd]\nPort=Com4\n";
        QTest::newRow("new section after final line end") << "[ADS]\nPort=Com2\n"
                                                          << "OBD"
                                                          << "[ADS]\nPort=Com2\n\n[OBD]\nPort=Com4";
        QTest::newRow("new section without final line end")
            << "[ADS]\nPort=Com2"
            << "OBD"
            << "[ADS]\nPort=Com2\n\n[OBD]\nPort=Com4";
        QTest::newRow("new section keeps the caller's name") << ""
                                                             << "Usb"
                                                             << "\n[Usb]\nPort=Com4";
    }

    void setSectionKey()
    {
        QFETCH(QString, before);
        QFETCH(QString, section);
        QFETCH(QString, after);
        QStringList edited = lines(before);
        BmwEdiabasIniFile::setSectionKey(edited, section, "Port", "Com4");
        QCOMPARE(edited.join('\n'), after);
    }

    void locatesAndReadsTheFiles()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        installBmw(folder, inspector, "Interface = std:OBD\nEcuPath=..\\ecu\n[Trace]\nApiTrace=0\n",
            "[OBD]\nPort=Com1\nHardware=USB\n[ OBD ]\n[ADS]\n");

        const BmwEdiabasIniFile ini;
        QCOMPARE(ini.ediabasIniPath(), folder.filePath("bin/ediabas.ini"));
        QCOMPARE(ini.obdIniPath(), folder.filePath("bin/obd.ini"));
        QVERIFY(ini.isAvailable());
        QCOMPARE(ini.interfaceSetting(), QStringLiteral("std:OBD"));
        QCOMPARE(ini.obdSection(), QStringLiteral("OBD"));
        QCOMPARE(ini.ecuPath(), QStringLiteral("..\\ecu"));
        QCOMPARE(ini.obdSections(), (QStringList{"OBD", " OBD ", "ADS"}));
        QCOMPARE(ini.port("obd"), QStringLiteral("Com1"));
        QCOMPARE(ini.hardware("OBD"), QStringLiteral("USB"));

        folder.write("bin/ediabas.ini", "Interface=ENET\n");
        QVERIFY(ini.obdSection().isEmpty());

        // EdiabasLib loaded: the files are still found, but not offered.
        inspector.setEdiabasLibMapped(folder.filePath("bin/libapi64.so"));
        QVERIFY(!ini.isAvailable());
    }

    void locationOrder()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        folder.write("vendor/ediabas.ini", "Interface=STD:V\n");
        folder.write("vendor/obd.ini", "[V]\n");
        platform::EdiabasInstallLayout::setFixedInstallFolders({folder.filePath("vendor")});

        // Nothing loaded, no variable: the vendor folder, but not available.
        const BmwEdiabasIniFile ini;
        QCOMPARE(ini.ediabasIniPath(), folder.filePath("vendor/ediabas.ini"));
        QCOMPARE(ini.obdIniPath(), folder.filePath("vendor/obd.ini"));
        QVERIFY(!ini.isAvailable());

        // EDIABAS_CONFIG_DIR wins over the vendor folder.
        folder.write("config/ediabas.ini", "Interface=STD:C\n");
        qputenv("EDIABAS_CONFIG_DIR", folder.filePath("config").toLocal8Bit());
        QCOMPARE(ini.ediabasIniPath(), folder.filePath("config/ediabas.ini"));
        // obd.ini: beside ediabas.ini first, else on through the same places.
        QCOMPARE(ini.obdIniPath(), folder.filePath("vendor/obd.ini"));
        folder.write("config/obd.ini", "[C]\n");
        QCOMPARE(ini.obdSections(), QStringList{"C"});

        // Beside the loaded library wins over both.
        folder.write("lib/libapi64.so", "ELF");
        folder.write("lib/obd.ini", "[L]\n");
        inspector.setBmwMapped(folder.filePath("lib/libapi64.so"));
        QCOMPARE(ini.ediabasIniPath(), folder.filePath("config/ediabas.ini"));
        QCOMPARE(ini.obdIniPath(), folder.filePath("config/obd.ini"));
        folder.write("lib/ediabas.ini", "Interface=STD:L\n");
        QCOMPARE(ini.interfaceSetting(), QStringLiteral("STD:L"));
        QCOMPARE(ini.obdSections(), QStringList{"L"});
    }

    void settersWriteTheFiles()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        installBmw(folder, inspector,
            ";Interface=ENET\r\ninterface = STD:OBD\r\n[Configuration]\r\nInterface=X\r\n",
            "[OBD]\nHardware=USB\n");

        const BmwEdiabasIniFile ini;
        QString error;
        QVERIFY2(ini.setInterface("STD:ADS", &error), qPrintable(error));
        QCOMPARE(folder.read("bin/ediabas.ini"),
            QByteArray(";Interface=ENET\nInterface=STD:ADS\n[Configuration]\nInterface=X\n"));
        QVERIFY(ini.setPort("obd", "Com3", &error));
        QCOMPARE(folder.read("bin/obd.ini"), QByteArray("[OBD]\nPort=Com3\nHardware=USB\n"));
        QVERIFY(ini.setPort("ADS", "Com2", &error));
        QCOMPARE(folder.read("bin/obd.ini"),
            QByteArray("[OBD]\nPort=Com3\nHardware=USB\n\n[ADS]\nPort=Com2"));
    }

    void latin1FileKeepsItsBytes()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        installBmw(folder, inspector,
            "; Schnittstelle f\xfcr OBD\nEcuPath=C:\\Stra\xdf"
            "e\nInterface=STD:OBD\n",
            QByteArray());

        const BmwEdiabasIniFile ini;
        QCOMPARE(ini.ecuPath(), QStringLiteral("C:\\Stra\u00dfe"));
        QVERIFY(ini.setInterface("ENET"));
        QCOMPARE(folder.read("bin/ediabas.ini"),
            QByteArray("; Schnittstelle f\xfcr OBD\nEcuPath=C:\\Stra\xdf"
                       "e\nInterface=ENET\n"));

        // A value the file's encoding cannot hold is refused; the file stays as it was.
        QString error;
        QVERIFY(!ini.setInterface(QStringLiteral("STD:\u20ac"), &error));
        QVERIFY2(error.startsWith(QStringLiteral("Cannot write ")), qPrintable(error));
        QVERIFY(folder.read("bin/ediabas.ini").endsWith("Interface=ENET\n"));
    }

    // The encoding of obd.ini is guessed from its bytes on every read; a port written into a
    // section that obdSections() lists is read back from that section, or the write is refused
    // and the file left as it was.
    void setPortReadsBackInTheListedSection_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section"); // as obdSections() lists it
        QTest::addColumn<bool>("written");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("UTF-8") << QByteArray("[\xc3\x84]\nPort=\xc3\xbc\n")
                               << QStringLiteral("\u00c4") << true
                               << QByteArray("[\xc3\x84]\nPort=Com9\n");
        QTest::newRow("8-bit, stays 8-bit")
            << QByteArray("[\xc4]\nPort=\xfc\n") << QStringLiteral("\u00c4") << true
            << QByteArray("[\xc4]\nPort=Com9\n");
        // Without its Port value the file would be valid UTF-8, and its header a byte-order mark.
        QTest::newRow("8-bit, the edit takes its last byte that is not UTF-8")
            << QByteArray("[\xef\xbb\xbf]\nPort=\x9a\n") << QStringLiteral("\u00ef\u00bb\u00bf")
            << false << QByteArray("[\xef\xbb\xbf]\nPort=\x9a\n");
    }

    void setPortReadsBackInTheListedSection()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(bool, written);
        QFETCH(QByteArray, after);
        TestFolder folder;
        FakeModuleInspector inspector;
        installBmw(folder, inspector, "Interface=STD:OBD\n", before);
        const BmwEdiabasIniFile ini;
        QCOMPARE(ini.obdSections(), QStringList{section});
        const QString oldPort = ini.port(section);

        QString error;
        QCOMPARE(ini.setPort(section, "Com9", &error), written);
        QCOMPARE(folder.read("bin/obd.ini"), after);
        QCOMPARE(ini.obdSections(), QStringList{section});
        if (written) {
            QCOMPARE(ini.port(section), QStringLiteral("Com9"));
        } else {
            QVERIFY2(error.startsWith(QStringLiteral("Cannot write ")), qPrintable(error));
            QCOMPARE(ini.port(section), oldPort);
        }
    }

    // ecuPath() and the ECU-path reader that follows the loaded library read one line of
    // ediabas.ini, the one the EcuPath writer replaces.
    void ecuPathReadersAgreeAfterAWrite_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("found"); // by both readers, before the write
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("in the global part") << QByteArray("EcuPath=/old\n[Trace]\n") << "/old"
                                            << QByteArray("EcuPath=/new\n[Trace]\n");
        QTest::newRow("under a section")
            << QByteArray("[Configuration]\nInterface=STD:OBD\n  ecupath = /old\n") << "/old"
            << QByteArray("[Configuration]\nInterface=STD:OBD\nEcuPath=/new\n");
        QTest::newRow("none, with a section: appended under it")
            << QByteArray("Interface=STD:OBD\n[Trace]\nApiTrace=0\n") << ""
            << QByteArray("Interface=STD:OBD\n[Trace]\nApiTrace=0\nEcuPath=/new\n");
        QTest::newRow("key after a no-break space") << QByteArray("\xa0"
                                                                  "EcuPath=/old\n")
                                                    << "/old" << QByteArray("EcuPath=/new\n");
        QTest::newRow("no-break space before =")
            << QByteArray("EcuPath\xa0=/old\nEcuPath=/second\n") << "/old"
            << QByteArray("EcuPath=/new\nEcuPath=/second\n");
    }

    void ecuPathReadersAgreeAfterAWrite()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, found);
        QFETCH(QByteArray, after);
        TestFolder folder;
        FakeModuleInspector inspector;
        installBmw(folder, inspector, before, QByteArray());
        const QString library = folder.filePath("bin/libapi64.so");
        const BmwEdiabasIniFile ini;
        QCOMPARE(ini.ecuPath(), found);
        QCOMPARE(EdiabasApiDetect::readEcuPathFromIni(library), found);

        QString error;
        QVERIFY2(EdiabasApiDetect::writeEcuPathForLoadedDll("/new", &error), qPrintable(error));
        QCOMPARE(folder.read("bin/ediabas.ini"), after);
        QCOMPARE(ini.ecuPath(), QStringLiteral("/new"));
        QCOMPARE(EdiabasApiDetect::readEcuPathFromIni(library), QStringLiteral("/new"));
    }

    void nothingFound()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        inspector.setNothingMapped();
        const BmwEdiabasIniFile ini;
        QVERIFY(ini.ediabasIniPath().isEmpty());
        QVERIFY(ini.interfaceSetting().isEmpty());
        QVERIFY(ini.ecuPath().isEmpty());
        QVERIFY(ini.obdSections().isEmpty());
        QVERIFY(ini.port("OBD").isEmpty());
        QString error;
        QVERIFY(!ini.setInterface("ENET", &error));
        QCOMPARE(error, QStringLiteral("ediabas.ini not found"));
        QVERIFY(!ini.setPort("OBD", "Com1", &error));
        QCOMPARE(error, QStringLiteral("obd.ini not found"));
        QVERIFY(!ini.setPort("OBD", "Com1")); // a null error pointer is fine
    }

    void writeUnderARegularFile()
    {
        TestFolder folder;
        folder.write("plain", "keep");
        QString error;
        const QString path = folder.filePath("plain/obd.ini");
        QVERIFY(!BmwEdiabasIniFile::writeText(path, "[OBD]\n", &error));
        QVERIFY2(
            error.startsWith(QStringLiteral("Cannot write %1: ").arg(path)), qPrintable(error));
        QCOMPARE(folder.read("plain"), QByteArray("keep"));
    }

    void failedWriteLeavesTheFile()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        const QByteArray obd("[OBD]\nPort=Com1\nHardware=USB\n");
        installBmw(folder, inspector, "Interface=STD:OBD\n", obd);
        QString error;
        {
            FileSizeLimit limit(8);
            QVERIFY(limit.isActive());
            QVERIFY(!BmwEdiabasIniFile().setPort("OBD", "Com2", &error));
        }
        QVERIFY2(error.startsWith(
                     QStringLiteral("Cannot write %1: ").arg(folder.filePath("bin/obd.ini"))),
            qPrintable(error));
        QCOMPARE(folder.read("bin/obd.ini"), obd);
    }
};

QTEST_GUILESS_MAIN(TestBmwEdiabasIniFile)
#include "tst_bmwediabasinifile.moc"
