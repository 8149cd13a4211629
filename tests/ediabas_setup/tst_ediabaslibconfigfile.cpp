// EdiabasLib.config access: the element search and edit on texts, and the readers and setters on a
// file beside a library that a fake module inspector reports as mapped. Written files are compared
// byte for byte.

#include "ediabas_setup/ediabaslibconfigfile.h"
#include "fakemoduleinspector.h"
#include "filesizelimit.h"
#include "testfolder.h"

#include <QtTest>

namespace {

// Three different refusals share this text: no library mapped, another implementation mapped, or
// EdiabasLib mapped without its config file. The tests compare the whole string, so a change of
// wording has to be made here too.
const QString NotAvailable = QStringLiteral(
    "EdiabasLib is not the currently-loaded implementation, or its config file is missing");

// The commented-out entry comes first and has the exact key spelling, while the live one is in
// lower case. A reader must therefore skip comments and ignore case to get /dev/ttyUSB0.
// EnetRemoteHost is left out so that setting it has to insert an element.
const QByteArray SampleConfig("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "<configuration>\n"
                              "    <appSettings>\n"
                              "        <!-- <add key=\"ObdComPort\" value=\"/dev/ttyS0\"/> -->\n"
                              "        <add key=\"obdcomport\" value=\"/dev/ttyUSB0\"/>\n"
                              "        <add key=\"Interface\" value=\"STD:OBD\"/>\n"
                              "    </appSettings>\n"
                              "</configuration>\n");

} // namespace

// QtTest runs each private slot as a test and calls the slot with the same name plus _data first
// to fill its rows; install() is no slot and so is not run. The fake inspector is never passed to
// EdiabasLibConfigFile, so each test that uses files keeps one in scope for as long as it uses the
// config object.
class TestEdiabasLibConfigFile : public QObject
{
    Q_OBJECT

private:
    // "lib/libapi64.so" in the folder, mapped as EdiabasLib; its config written when not null.
    void install(TestFolder &folder, FakeModuleInspector &inspector, const QByteArray &config)
    {
        // The config is looked up in the folder of the mapped library, so both files go into lib.
        // The library's content is a mere filler, as the fake inspector only reports its path.
        folder.write("lib/libapi64.so", "ELF");
        inspector.setEdiabasLibMapped(folder.filePath("lib/libapi64.so"));
        // Tests for null, not for empty: QByteArray() leaves the config missing, while an empty
        // but non-null array would still create a file.
        if (!config.isNull())
            folder.write("lib/EdiabasLib.config", config);
    }

private slots:
    void findSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // null: not found
        QTest::addColumn<int>("start");

        // A null string stands for "not found", which differs from the empty string expected for
        // value="".
        const QString absent;
        // The commented element takes 5 + 36 + 4 = 45 characters including its comment marks, so
        // the live element starts at 45.
        QTest::newRow("active after commented") << "<!-- <add key=\"ObdComPort\" value=\"COM1\"/> "
                                                   "--><add key=\"ObdComPort\" value=\"COM2\"/>"
                                                << "ObdComPort"
                                                << "COM2" << 45;
        QTest::newRow("first of two active")
            << "<add key=\"ObdComPort\" value=\"A\"/><add key=\"ObdComPort\" value=\"B\"/>"
            << "ObdComPort"
            << "A" << 0;
        QTest::newRow("key in lower case") << "<add key=\"obdcomport\" value=\"X\"/>"
                                           << "ObdComPort"
                                           << "X" << 0;
        // The leading blank is not part of the match, hence start 1. Blanks around the equals
        // signs and before the closing mark are accepted.
        QTest::newRow("blanks around = and before />")
            << " <add  key = \"Interface\"   value =\"ENET\"  />"
            << "Interface"
            << "ENET" << 1;
        QTest::newRow("value untrimmed") << "<add key=\"K\" value=\" v \"/>"
                                         << "K"
                                         << " v " << 0;
        QTest::newRow("empty value is present") << "<add key=\"K\" value=\"\"/>"
                                                << "K"
                                                << "" << 0;
        // Named, decimal and hexadecimal references are decoded: &#65; gives A and &#x42; gives B.
        // An unknown one such as &bogus; stays as written instead of failing the lookup.
        QTest::newRow("references decoded")
            << "<add key=\"EnetRemoteHost\" value=\"a&amp;b&lt;&gt;&quot;&#65;&#x42;&bogus;\"/>"
            << "EnetRemoteHost"
            << "a&b<>\"AB&bogus;" << 0;
        // From here on the rows show forms that count as no match: the search wants key directly
        // followed by value, both in double quotes. An element written another way is treated as
        // absent, even if it is valid XML.
        QTest::newRow("value before key") << "<add value=\"X\" key=\"K\"/>"
                                          << "K" << absent << -1;
        QTest::newRow("single quotes") << "<add key='K' value='X'/>"
                                       << "K" << absent << -1;
        QTest::newRow("attribute between") << "<add key=\"K\" note=\"n\" value=\"X\"/>"
                                           << "K" << absent << -1;
        // A comment that is never closed reaches to the end of the text, so nothing after its
        // opening mark is live.
        QTest::newRow("inside unterminated comment") << "<!-- <add key=\"K\" value=\"X\"/>"
                                                     << "K" << absent << -1;
        QTest::newRow("other key") << "<add key=\"K2\" value=\"X\"/>"
                                   << "K" << absent << -1;
    }

    void findSetting()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, start);
        // Start values for the output arguments. Rows that expect no match give -1 as their start,
        // which holds only if the failed search leaves these alone.
        qsizetype foundStart = -1;
        qsizetype length = -1;
        const QString found = EdiabasLibConfigFile::findSetting(text, key, &foundStart, &length);
        QCOMPARE(found, value);
        // QCOMPARE treats a null and an empty QString as equal, so only this check tells a missing
        // key from one with an empty value.
        QCOMPARE(found.isNull(), value.isNull());
        QCOMPARE(int(foundStart), start);
        // The reported range must cover the whole element up to its closing bracket, since a
        // caller replacing that range would otherwise leave a remnant behind.
        if (start >= 0)
            QVERIFY(text.mid(foundStart, length).endsWith(QLatin1Char('>')));
        else
            QCOMPARE(length, qsizetype(-1)); // outputs untouched
    }

    void applySetting_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // null: remove
        QTest::addColumn<QString>("after");

        // Null asks for removal, whereas "" is a real value and is written as value="".
        const QString remove;
        QTest::newRow("active replaced, comment kept")
            << "<appSettings>\n  <!-- <add key=\"ObdComPort\" value=\"COM1\"/> -->\n  <add "
               "key=\"ObdComPort\" value=\"COM2\"/>\n"
            << "ObdComPort"
            << "COM7"
            << "<appSettings>\n  <!-- <add key=\"ObdComPort\" value=\"COM1\"/> -->\n  <add "
               "key=\"ObdComPort\" value=\"COM7\"/>\n";
        QTest::newRow("first of two replaced")
            << "<add key=\"K\" value=\"A\"/>\n<add key=\"K\" value=\"B\"/>"
            << "K"
            << "C"
            << "<add key=\"K\" value=\"C\"/>\n<add key=\"K\" value=\"B\"/>";
        // The element is rebuilt rather than patched: the caller's spelling of the key replaces
        // the one found, and the extra blanks inside go. The text on both sides stays as it was.
        QTest::newRow("caller's key and compact form")
            << "x <add   key = \"obdcomport\"  value= \"COM1\"   /> y"
            << "ObdComPort"
            << "COM3"
            << "x <add key=\"ObdComPort\" value=\"COM3\"/> y";
        // With value before key the old element is not recognised, so a second one is inserted.
        // The insertion is a line break, eight blanks and the element, placed right behind the
        // opening tag; the line break already there then ends the new line.
        QTest::newRow("inserted after <appSettings>")
            << "<appSettings>\n  <add value=\"1\" key=\"K\"/>\n</appSettings>"
            << "K"
            << "2"
            << "<appSettings>\n        <add key=\"K\" value=\"2\"/>\n  <add value=\"1\" "
               "key=\"K\"/>\n</appSettings>";
        QTest::newRow("inserted after the live <appSettings>, not one in a comment")
            << "<!-- <appSettings> -->\n<appSettings>\n</appSettings>"
            << "K"
            << "V"
            << "<!-- <appSettings> -->\n<appSettings>\n        <add key=\"K\" "
               "value=\"V\"/>\n</appSettings>";
        // The four characters &, ", < and > are escaped on writing, the reverse of the decoding in
        // findSetting. No line break is added after the new element, so the closing tag follows it
        // directly.
        QTest::newRow("host escaped") << "<appSettings></appSettings>"
                                      << "EnetRemoteHost"
                                      << "a&b\"<>"
                                      << "<appSettings>\n        <add key=\"EnetRemoteHost\" "
                                         "value=\"a&amp;b&quot;&lt;&gt;\"/></appSettings>";
        QTest::newRow("empty value set") << "<add key=\"K\" value=\"A\"/>"
                                         << "K"
                                         << ""
                                         << "<add key=\"K\" value=\"\"/>";
        // When the element is alone on its line, the whole line goes: the indent, the two trailing
        // blanks and the line end. No blank line is left.
        QTest::newRow("removal alone on an indented line")
            << "<appSettings>\n    <add key=\"K\" value=\"A\"/>  \n    <add key=\"L\" "
               "value=\"B\"/>\n</appSettings>\n"
            << "K" << remove << "<appSettings>\n    <add key=\"L\" value=\"B\"/>\n</appSettings>\n";
        // With another element on the same line only the removed element is cut out, so the indent
        // stays and now belongs to L.
        QTest::newRow("removal on a shared line")
            << "<appSettings>\n    <add key=\"K\" value=\"A\"/><add key=\"L\" "
               "value=\"B\"/>\n</appSettings>"
            << "K" << remove << "<appSettings>\n    <add key=\"L\" value=\"B\"/>\n</appSettings>";
        // There is no line end after the element to take away, and the one before it belongs to
        // <a> and is kept.
        QTest::newRow("removal of the last line without line end")
            << "<a>\n<add key=\"K\" value=\"A\"/>"
            << "K" << remove << "<a>\n";
        // Removing something absent counts as success and leaves the text alone.
        QTest::newRow("removal of a key not there") << "<appSettings/>\n"
                                                    << "K" << remove << "<appSettings/>\n";
    }

    void applySetting()
    {
        QFETCH(QString, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, after);
        QString text = before;
        QString error;
        // The text is edited in place, so the row's original is copied first and the result is
        // compared as a whole.
        QVERIFY2(EdiabasLibConfigFile::applySetting(text, key, value, &error), qPrintable(error));
        QCOMPARE(text, after);
    }

    // Inserting needs a live opening tag to insert behind. One inside a comment does not count,
    // whether the comment is closed or runs to the end of the text.
    void applySettingWithoutAppSettings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << "<configuration/>";
        QTest::newRow("only in a comment")
            << "<configuration>\n  <!-- <appSettings>\n  </appSettings> -->\n</configuration>";
        QTest::newRow("only in an unterminated comment")
            << "<configuration>\n  <!-- <appSettings>\n";
    }

    void applySettingWithoutAppSettings()
    {
        QFETCH(QString, text);
        QString edited = text;
        QString error;
        QVERIFY(!EdiabasLibConfigFile::applySetting(edited, "K", "V", &error));
        QCOMPARE(error, QStringLiteral("EdiabasLib.config has no <appSettings> element"));
        // A refused edit must not leave a half-changed text behind for the caller to write out.
        QCOMPARE(edited, text);
    }

    void readersOnTheLoadedLibrary()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        install(folder, inspector, SampleConfig);
        const EdiabasLibConfigFile config;
        QCOMPARE(config.configFilePath(), folder.filePath("lib/EdiabasLib.config"));
        QVERIFY(config.isAvailable());
        QCOMPARE(config.obdComPort(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(config.interfaceType(), EdiabasLibConfigFile::StdObd);
        // A key that is missing from the file reads as an empty string; there is no separate
        // error.
        QVERIFY(config.enetRemoteHost().isEmpty());
    }

    void interfaceTypes_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("type");
        QTest::newRow("STD:OBD") << QByteArray("STD:OBD") << int(EdiabasLibConfigFile::StdObd);
        QTest::newRow("enet in lower case")
            << QByteArray("enet") << int(EdiabasLibConfigFile::Enet);
        // Case is ignored but blanks are not trimmed, so "enet" is recognised and " ENET" is not.
        QTest::newRow("leading blank") << QByteArray(" ENET") << int(EdiabasLibConfigFile::Unknown);
        QTest::newRow("empty") << QByteArray("") << int(EdiabasLibConfigFile::Unknown);
        QTest::newRow("other") << QByteArray("STD:FTDI") << int(EdiabasLibConfigFile::Unknown);
    }

    void interfaceTypes()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, type);
        TestFolder folder;
        FakeModuleInspector inspector;
        // A lone element without <appSettings> around it is enough here, because reading looks
        // only for the element; just inserting needs the enclosing tag.
        install(folder, inspector, "<add key=\"Interface\" value=\"" + value + "\"/>");
        QCOMPARE(int(EdiabasLibConfigFile().interfaceType()), type);
    }

    void interfaceTypeNames()
    {
        QCOMPARE(EdiabasLibConfigFile::interfaceTypeName(1), "STD:OBD");
        QCOMPARE(EdiabasLibConfigFile::interfaceTypeName(2), "ENET");
        // Numbers on either side of the two known types give null, so callers have to check the
        // result before using it as text.
        QVERIFY(!EdiabasLibConfigFile::interfaceTypeName(0));
        QVERIFY(!EdiabasLibConfigFile::interfaceTypeName(3));
    }

    void settersWriteTheFile()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        install(folder, inspector, SampleConfig);
        // The object can be const because its setters change the file, not the object. The reads
        // further down therefore show what was really written.
        const EdiabasLibConfigFile config;
        QString error;
        QVERIFY2(config.setObdComPort("/dev/ttyACM0", &error), qPrintable(error));
        QVERIFY(config.setInterfaceType(EdiabasLibConfigFile::Enet, &error));
        QVERIFY(config.setEnetRemoteHost("gw&1", &error));
        // EnetRemoteHost was absent and lands directly behind <appSettings>, ahead of the comment.
        // The other two are replaced where they stood, and obdcomport takes on the spelling used
        // by the setter.
        QCOMPARE(folder.read("lib/EdiabasLib.config"),
            QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<configuration>\n"
                       "    <appSettings>\n"
                       "        <add key=\"EnetRemoteHost\" value=\"gw&amp;1\"/>\n"
                       "        <!-- <add key=\"ObdComPort\" value=\"/dev/ttyS0\"/> -->\n"
                       "        <add key=\"ObdComPort\" value=\"/dev/ttyACM0\"/>\n"
                       "        <add key=\"Interface\" value=\"ENET\"/>\n"
                       "    </appSettings>\n"
                       "</configuration>\n"));
        QCOMPARE(config.enetRemoteHost(), QStringLiteral("gw&1"));
        QCOMPARE(config.interfaceType(), EdiabasLibConfigFile::Enet);

        // A null value removes the live element. The port then reads as empty, although the
        // commented entry with /dev/ttyS0 is still in the file.
        QVERIFY(config.setValue("ObdComPort", QString(), &error));
        QVERIFY(config.obdComPort().isEmpty());
        QVERIFY(!folder.read("lib/EdiabasLib.config").contains("ttyACM0"));
    }

    void removingAbsentKeyRewritesLineEndsOnly()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        install(folder, inspector,
            "<appSettings>\r\n  <add key=\"A\" value=\"1\"/>\r\n</appSettings>\r\n");
        // No element changes, yet the file is written again, and its three \r\n line ends come out
        // as \n.
        QVERIFY(EdiabasLibConfigFile().setValue("Missing", QString()));
        QCOMPARE(folder.read("lib/EdiabasLib.config"),
            QByteArray("<appSettings>\n  <add key=\"A\" value=\"1\"/>\n</appSettings>\n"));
    }

    void unknownInterfaceTypeLeavesTheFile()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        install(folder, inspector, SampleConfig);
        QString error;
        // The library and its config are in place here, so the refusal can only come from the type
        // itself. It must happen before anything is written.
        QVERIFY(!EdiabasLibConfigFile().setInterfaceType(0, &error));
        QCOMPARE(error, QStringLiteral("Unknown interface type"));
        QCOMPARE(folder.read("lib/EdiabasLib.config"), SampleConfig);
    }

    void noLibraryLoaded()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        inspector.setNothingMapped();
        const EdiabasLibConfigFile config;
        QVERIFY(config.configFilePath().isEmpty());
        QVERIFY(!config.isAvailable());
        QVERIFY(config.obdComPort().isEmpty());
        // With no config to read, the type falls back to Unknown, just as for an unrecognised
        // value.
        QCOMPARE(config.interfaceType(), EdiabasLibConfigFile::Unknown);
        QString error;
        QVERIFY(!config.setObdComPort("COM1", &error));
        QCOMPARE(error, NotAvailable);
        QVERIFY(!config.setObdComPort("COM1")); // a null error pointer is fine
    }

    void settersRefuseOtherImplementations()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        install(folder, inspector, SampleConfig);
        // The path stays the same and only the reported implementation changes. Readers go by the
        // file beside the library, while isAvailable() and the setters also require the library to
        // be EdiabasLib.
        inspector.setBmwMapped(folder.filePath("lib/libapi64.so"));
        const EdiabasLibConfigFile config;
        QVERIFY(!config.isAvailable());
        QCOMPARE(config.obdComPort(), QStringLiteral("/dev/ttyUSB0")); // readers still read it
        QString error;
        QVERIFY(!config.setObdComPort("COM1", &error));
        QCOMPARE(error, NotAvailable);
        QCOMPARE(folder.read("lib/EdiabasLib.config"), SampleConfig);

        // EdiabasLib without its config: nothing is created.
        TestFolder bare;
        // This maps EdiabasLib again in place of the other implementation, so now only the config
        // file is lacking.
        install(bare, inspector, QByteArray());
        QVERIFY(!config.setObdComPort("COM1", &error));
        QCOMPARE(error, NotAvailable);
        QVERIFY(!QFile::exists(bare.filePath("lib/EdiabasLib.config")));
    }

    void readConfigTextErrors()
    {
        TestFolder folder;
        QString text;
        QString error;
        QVERIFY(!readConfigText(folder.filePath("none.config"), &text, &error));
        QCOMPARE(error, QStringLiteral("File not found: ") + folder.filePath("none.config"));
        // A directory exists under that name but cannot be read as a file, which leads to the
        // second message instead of "File not found".
        QDir(folder.path()).mkdir("dir.config");
        QVERIFY(!readConfigText(folder.filePath("dir.config"), &text, &error));
        // Only the start is compared, because the reason after the colon comes from the system and
        // can vary.
        QVERIFY2(
            error.startsWith(QStringLiteral("Cannot read %1: ").arg(folder.filePath("dir.config"))),
            qPrintable(error));
    }

    void failedWriteIsReportedAndLeavesTheFile()
    {
        TestFolder folder;
        FakeModuleInspector inspector;
        install(folder, inspector, SampleConfig);
        QString error;
        {
            // The limit of 16 is far below the length of the config, so writing the new text has
            // to fail. The inner block ends the limit's lifetime before the results are checked.
            FileSizeLimit limit(16);
            QVERIFY(limit.isActive());
            QVERIFY(!EdiabasLibConfigFile().setObdComPort("/dev/ttyACM0", &error));
        }
        QVERIFY2(
            error.startsWith(
                QStringLiteral("Cannot write %1: ").arg(folder.filePath("lib/EdiabasLib.config"))),
            qPrintable(error));
        // Writing straight over the file would have left it cut short. The old content must
        // survive byte for byte when the new one cannot be completed.
        QCOMPARE(folder.read("lib/EdiabasLib.config"), SampleConfig);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEdiabasLibConfigFile)
#include "tst_ediabaslibconfigfile.moc"
