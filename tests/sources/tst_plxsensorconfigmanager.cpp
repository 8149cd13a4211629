// The two PLX files in a temporary working folder: definitions and configurations as hand-edited
// files come (comments, foreign attributes, odd roots), the exact text the manager writes, and
// files that do not parse, which are reported and left as the user wrote them.

#include "logcapture.h"
#include "sources/plxframedecoder.h"
#include "sources/plxsensorconfigmanager.h"
#include "plxfixtures.h"
#include "testfolder.h"

#include <QtTest>

#include <iterator>

namespace {

// Both paths are relative. They lead to the temporary folder because a TestFolder is constructed
// before the manager reads or writes anything; without one, a test would work on whatever config
// folder lies under the current directory.
const QString kConfig = QStringLiteral("config/PLXSensorsConfig.xml");
const QString kDefs = QStringLiteral("config/PLXSensors.xml");

// Flattens a record into one string, so that a failed comparison prints the whole record. The unit
// name goes in last because chained arg() calls scan the text again: a "%1" inside a name put in
// earlier would be replaced by the next argument.
QString describe(const PLXSensorConf *c)
{
    return QStringLiteral("%1:%2:%3:%4")
        .arg(c->address)
        .arg(c->instance)
        .arg(c->unitNum)
        .arg(c->unitName);
}

// Keeps the manager's own order and does not sort, so comparisons against this list also check
// that records stay in document order.
QStringList describeAll(const PLXSensorConfigManager &m)
{
    QStringList out;
    for (const PLXSensorConf *c : m.configs())
        out << describe(c);
    return out;
}

} // namespace

// Tests the manager through real files: a test makes a TestFolder, writes the PLX files into it,
// then creates a manager and calls reload(), after which configs(), definitions() and
// configError() show what was read. Writes are checked the other way round, by comparing the bytes
// on disk or by a further reload(). Each slot ending in _data fills a table for the slot of the
// same name, which QtTest runs once per row; the column names and types there must match the
// QFETCH lines.
class TestPlxSensorConfigManager : public QObject
{
    Q_OBJECT

private slots:
    void readConfigs_data();
    void readConfigs();
    void readDefs_data();
    void readDefs();
    void writeConfigText_data();
    void writeConfigText();
    void writeConfigReadsBack();
    void unparsableFileIsReportedAndKept_data();
    void unparsableFileIsReportedAndKept();
    void updateSensorConf();
    void updateSensorConfUnknownSensorLeavesFile();
    void deleteConfigFile();
    void shippedDefinitionsCoverTheConversionTable();
};

// Rows rely on the fixture definitions, where address 0 has Lambda as unit 0 and Gasoline 14.7 as
// unit 1, and address 4 has PSI and Bar. Bad or missing input never drops a record here: numbers
// fall back to 0 and names to empty.
void TestPlxSensorConfigManager::readConfigs_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("expected"); // address:instance:unitNum:unitName

    QTest::newRow("two records, unit names from the definitions")
        << QByteArray(
               "<SensorConfigs>\n <SensorConfig address=\"0\" instance=\"0\" unitNum=\"1\"/>\n"
               " <SensorConfig address=\"4\" instance=\"1\" unitNum=\"0\"/>\n</SensorConfigs>\n")
        << QStringList{"0:0:1:Gasoline 14.7", "4:1:0:PSI"};
    QTest::newRow("missing unitNum reads as 0")
        << QByteArray("<SensorConfigs><SensorConfig address=\"4\" instance=\"2\"/></SensorConfigs>")
        << QStringList{"4:2:0:PSI"};
    // Just the bad attribute falls back. Address "x" becomes 0 while instance 1 and unit 1 are
    // kept, so the record now names address 0 and takes its unit 1, Gasoline 14.7.
    QTest::newRow("address that is not a number reads as 0") << QByteArray(
        "<SensorConfigs><SensorConfig address=\"x\" instance=\"1\" unitNum=\"1\"/></SensorConfigs>")
                                                             << QStringList{"0:1:1:Gasoline 14.7"};
    // Children of the root are taken by node, not by element. The comment has no attributes, so
    // address, instance and unit all read as 0, which gives an extra 0:0:0:Lambda ahead of the
    // real record. Indexes into configs() shift by one accordingly.
    QTest::newRow("comment under the root is a record") << QByteArray(
        "<SensorConfigs><!-- chain of two --><SensorConfig address=\"4\" instance=\"0\" "
        "unitNum=\"1\"/></SensorConfigs>") << QStringList{"0:0:0:Lambda", "4:0:1:Bar"};
    // Attributes are found by name, so their order and any extra ones do not matter, and neither
    // the root's tag nor the record's tag is checked.
    QTest::newRow("foreign attributes and tags, any root") << QByteArray(
        "<Anything version=\"7\"><Sensor colour=\"red\" unitNum=\"1\" instance=\"3\" address=\"4\" "
        "x=\"\"/></Anything>") << QStringList{"4:3:1:Bar"};
    QTest::newRow("address without definition keeps an empty unit name") << QByteArray(
        "<SensorConfigs><SensorConfig address=\"9\" instance=\"0\" unitNum=\"0\"/></SensorConfigs>")
                                                                         << QStringList{"9:0:0:"};
    // The number is neither clamped nor reset: 5 stays in the record and just the name lookup
    // comes back empty.
    QTest::newRow("unit number beyond the definition") << QByteArray(
        "<SensorConfigs><SensorConfig address=\"0\" instance=\"0\" unitNum=\"5\"/></SensorConfigs>")
                                                       << QStringList{"0:0:5:"};
}

// Definitions are in place before reload(), since the configuration file holds unit numbers and
// the names are looked up in the definitions. Odd content that still parses must leave
// configError() empty.
void TestPlxSensorConfigManager::readConfigs()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, expected);
    TestFolder folder;
    QVERIFY(folder.write(kDefs, plxtest::definitions()));
    QVERIFY(folder.write(kConfig, xml));
    PLXSensorConfigManager manager;
    manager.reload();
    QCOMPARE(describeAll(manager), expected);
    QVERIFY(manager.configError().isEmpty());
}

void TestPlxSensorConfigManager::readDefs_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("expected"); // address=name[unit/num,...]

    // The first child is the name, the second the address and the third the list of units,
    // whatever their tags are. The units themselves are read by their name and num attributes.
    QTest::newRow("children by position, tags not read") << QByteArray(
        "<R><SensorDefinition><a>Boost</a><b>4</b><c><u name=\"PSI\" num=\"0\"/><u name=\"Bar\" "
        "num=\"1\"/></c>"
        "</SensorDefinition></R>") << QStringList{"4=Boost[PSI/0,Bar/1]"};
    // The comment becomes the name (empty), "Boost" becomes the address (not a number, so 0), and
    // the Address element becomes the unit list. Its text node "4" has no attributes and yields
    // one unit with empty name and number, printed as "/".
    QTest::newRow("a comment takes a position")
        << QByteArray("<R><SensorDefinition><!-- boost "
                      "--><Name>Boost</Name><Address>4</Address></SensorDefinition></R>")
        << QStringList{"0=[/]"}; // the address element's text node is the one "unit"
    // Each child node of the list makes one unit: the comment gives "/", the unit without a name
    // "/1", and the one without a num "PSI/". A stray node therefore shifts the positions of the
    // units after it.
    QTest::newRow("comment and missing attributes among the units") << QByteArray(
        "<R><SensorDefinition><N>Boost</N><A>4</A><U><!-- x --><Unit num=\"1\"/><Unit name=\"PSI\" "
        "junk=\"1\"/></U>"
        "</SensorDefinition></R>") << QStringList{"4=Boost[/,/1,PSI/]"};
    // Definitions are keyed by address, so the second one for address 4 replaces the first and a
    // single entry remains. Spaces around the number do not spoil it: " 4 " still reads as 4.
    QTest::newRow("later definition of an address wins, at any depth") << QByteArray(
        "<R><SensorDefinition><N>Old</N><A>4</A></SensorDefinition>"
        "<group><SensorDefinition><N>New</N><A> 4 </A></SensorDefinition></group></R>")
                                                                       << QStringList{"4=New[]"};
    QTest::newRow("address that is not a number")
        << QByteArray("<R><SensorDefinition><N>Odd</N><A>four</A></SensorDefinition></R>")
        << QStringList{"0=Odd[]"};
}

// No configuration file is written here; reload() has to fill the definitions without one. Each
// definition is printed as address=name[unit/num,...].
void TestPlxSensorConfigManager::readDefs()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, expected);
    TestFolder folder;
    QVERIFY(folder.write(kDefs, xml));
    PLXSensorConfigManager manager;
    manager.reload();
    QStringList got;
    for (auto it = manager.definitions().cbegin(); it != manager.definitions().cend(); ++it) {
        // The key and the address stored in the definition must agree, as callers may use either.
        QCOMPARE(it.key(), it.value()->address);
        QStringList units;
        for (const auto &u : it.value()->units)
            units << u.first + QLatin1Char('/') + u.second;
        // Name and units go through one arg() call with two arguments, which replaces both in a
        // single pass, so a percent sign in a name is left alone.
        got << QStringLiteral("%1=%2[%3]")
                   .arg(it.key())
                   .arg(it.value()->name, units.join(QLatin1Char(',')));
    }
    // Sorting makes the result independent of the container's iteration order. A row expecting
    // several definitions must list them as sorted strings.
    got.sort();
    QCOMPARE(got, expected);
}

void TestPlxSensorConfigManager::writeConfigText_data()
{
    QTest::addColumn<QList<PLXSensorConf>>("confs");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty list") << QList<PLXSensorConf>{} << QByteArray("<SensorConfigs/>\n");
    // The first record carries a unit name, yet the expected text has none: the file stores the
    // number alone. The two equal records for address 4 must both come out, in list order.
    QTest::newRow("units kept, duplicates kept, one-space indent, no declaration")
        << QList<PLXSensorConf>{PLXSensorConf(0, 0, 1, QStringLiteral("Gasoline 14.7")),
               PLXSensorConf(4, 1, 0), PLXSensorConf(4, 1, 0)}
        << QByteArray("<SensorConfigs>\n"
                      " <SensorConfig address=\"0\" instance=\"0\" unitNum=\"1\"/>\n"
                      " <SensorConfig address=\"4\" instance=\"1\" unitNum=\"0\"/>\n"
                      " <SensorConfig address=\"4\" instance=\"1\" unitNum=\"0\"/>\n"
                      "</SensorConfigs>\n");
}

void TestPlxSensorConfigManager::writeConfigText()
{
    QFETCH(QList<PLXSensorConf>, confs);
    QFETCH(QByteArray, text);
    TestFolder folder;
    // Nothing has been written through the TestFolder yet, so the folder is made here and the
    // manager starts with no configuration file to replace.
    QVERIFY(QDir().mkpath(QStringLiteral("config")));
    PLXSensorConfigManager manager;
    QVERIFY(manager.writeConfig(confs));
    QCOMPARE(folder.read(kConfig), text);
}

// Writing replaces the whole list and does not merge: the record 9:9 is gone afterwards. The order
// given is kept, with address 4 ahead of 0, and the names missing from the new records come back
// from the definitions on reload().
void TestPlxSensorConfigManager::writeConfigReadsBack()
{
    TestFolder folder;
    QVERIFY(folder.write(kDefs, plxtest::definitions()));
    QVERIFY(folder.write(
        kConfig, "<SensorConfigs><SensorConfig address=\"9\" instance=\"9\"/></SensorConfigs>"));
    PLXSensorConfigManager manager;
    // Replaces a file that parses.
    QVERIFY(manager.writeConfig({PLXSensorConf(4, 2, 1), PLXSensorConf(0, 1, 0)}));
    manager.reload();
    QCOMPARE(describeAll(manager), (QStringList{"4:2:1:Bar", "0:1:0:Lambda"}));
}

void TestPlxSensorConfigManager::unparsableFileIsReportedAndKept_data()
{
    QTest::addColumn<QByteArray>("broken");
    QTest::newRow("unclosed element")
        << QByteArray("<SensorConfigs>\n <SensorConfig address=\"0\" unitNum=\"1\"\n");
    // Each root would be fine alone; XML allows one per document, so the text as a whole must be
    // refused and not read up to the end of the first.
    QTest::newRow("two roots") << QByteArray("<SensorConfigs/><SensorConfigs/>");
    QTest::newRow("not XML at all") << QByteArray("address=0 instance=0 unit=1\n");
}

void TestPlxSensorConfigManager::unparsableFileIsReportedAndKept()
{
    QFETCH(QByteArray, broken);
    TestFolder folder;
    QVERIFY(folder.write(kDefs, plxtest::definitions()));
    QVERIFY(folder.write(kConfig, broken));
    // Capturing starts before the manager exists, so that messages from reload() and from the
    // refused writes both land in it.
    LogCapture log(QStringLiteral("plx"), {log4cplus::ERROR_LOG_LEVEL, true, true});
    PLXSensorConfigManager manager;

    manager.reload();
    QVERIFY(manager.configs().isEmpty());
    QVERIFY2(manager.configError().contains(QStringLiteral("does not parse")),
        qPrintable(manager.configError()));
    QVERIFY(!log.linesStartingWith(QStringLiteral("ERROR sensor config: ")
                    + folder.filePath(kConfig) + QStringLiteral(" does not parse"))
                 .isEmpty());

    PLXSensorConf conf(0, 0, 0);
    // Both ways of writing must refuse while the file on disk does not parse, even though the
    // arguments are valid. The byte comparison below then shows that the user's text was not
    // touched, and the "not replaced" line that the refusal was logged.
    QVERIFY(!manager.writeConfig({conf}));
    QVERIFY(!manager.updateSensorConf(&conf, 1));
    QCOMPARE(folder.read(kConfig), broken);
    QVERIFY(!log.linesStartingWith(QStringLiteral("ERROR not replaced: ") + folder.filePath(kConfig)
                    + QStringLiteral(" does not parse"))
                 .isEmpty());
}

void TestPlxSensorConfigManager::updateSensorConf()
{
    TestFolder folder;
    QVERIFY(folder.write(kDefs, plxtest::definitions()));
    QVERIFY(folder.write(kConfig,
        "<SensorConfigs>\n"
        " <!-- keep me -->\n"
        " <SensorConfig address=\"0\" instance=\"0\" unitNum=\"0\"/>\n"
        " <SensorConfig address=\"4\" instance=\"1\" unitNum=\"0\"/>\n"
        " <SensorConfig address=\"4\" instance=\"1\" unitNum=\"0\"/>\n"
        "</SensorConfigs>\n"));
    PLXSensorConfigManager manager;
    manager.reload();
    // Index 2 is the first of the two equal boost records: the comment takes index 0 and the
    // sensor at address 0 takes index 1.
    const PLXSensorConf *boost = manager.configs().at(2);
    QCOMPARE(describe(boost), QStringLiteral("4:1:0:PSI"));
    QVERIFY(manager.updateSensorConf(boost, 1));
    // The record itself is unchanged until the next reload.
    QCOMPARE(boost->unitNum, 0);
    manager.reload();
    // With two records for address 4, instance 1, the first in the file changes to unit 1 and the
    // second stays at 0. The leading 0:0:0:Lambda is the comment again, read as a record.
    QCOMPARE(describeAll(manager),
        (QStringList{"0:0:0:Lambda", "0:0:0:Lambda", "4:1:1:Bar", "4:1:0:PSI"}));
    // The update edits the existing document, so the user's comment survives, no XML declaration
    // is added and the one-space indent stays.
    const QByteArray text = folder.read(kConfig);
    QVERIFY(text.contains("<!-- keep me -->"));
    QVERIFY(!text.startsWith("<?xml"));
    QVERIFY(text.contains("\n <SensorConfig "));
}

void TestPlxSensorConfigManager::updateSensorConfUnknownSensorLeavesFile()
{
    TestFolder folder;
    // The extra spaces and the missing final newline are deliberate: parsing and writing this text
    // again would normalise them, so even a rewrite that changes no value would show in the byte
    // comparison.
    const QByteArray xml = "<SensorConfigs>\n<SensorConfig   address=\"0\" instance=\"0\" "
                           "unitNum=\"0\"/></SensorConfigs>";
    QVERIFY(folder.write(kConfig, xml));
    const QDateTime before = QFileInfo(folder.filePath(kConfig)).lastModified();
    PLXSensorConfigManager manager;
    // The address exists in the file but instance 7 does not, so matching by address alone would
    // wrongly change the record of instance 0.
    const PLXSensorConf absent(0, 7, 0);
    QVERIFY(!manager.updateSensorConf(&absent, 1));
    QCOMPARE(folder.read(kConfig), xml);
    // The time can reveal what equal bytes cannot: a file written again with the same content.
    QCOMPARE(QFileInfo(folder.filePath(kConfig)).lastModified(), before);
}

void TestPlxSensorConfigManager::deleteConfigFile()
{
    TestFolder folder;
    QVERIFY(folder.write(
        kConfig, "<SensorConfigs><SensorConfig address=\"0\" instance=\"0\"/></SensorConfigs>"));
    PLXSensorConfigManager manager;
    manager.reload();
    QCOMPARE(manager.configs().size(), 1);
    // The capture begins after the first reload() and takes INFO, the level of the message about a
    // missing file. It spans both later reloads, so the check that no error was logged has to run
    // before the folder is put in the file's place.
    LogCapture log(QStringLiteral("plx"), {log4cplus::INFO_LOG_LEVEL, true, true});
    manager.deleteConfigFile();
    QVERIFY(!QFile::exists(folder.filePath(kConfig)));
    manager.reload();
    QVERIFY(manager.configs().isEmpty());
    // No file is the state before the first sensor: said, not reported as an error.
    QVERIFY(log.linesStartingWith(QStringLiteral("ERROR sensor config")).isEmpty());
    QVERIFY(log.lines().contains(QStringLiteral("INFO sensor config: ") + folder.filePath(kConfig)
        + QStringLiteral(
            " does not exist yet; sensors get their defaults when their data arrives")));
    // Something there that cannot be read (here a folder of that name) is an error.
    QVERIFY(QDir().mkpath(folder.filePath(kConfig)));
    manager.reload();
    QVERIFY(
        log.lines().contains(QStringLiteral("ERROR sensor config: ") + folder.filePath(kConfig)));
}

void TestPlxSensorConfigManager::shippedDefinitionsCoverTheConversionTable()
{
    // The file as it ships beside the executable.
    QFile shipped(morvatest::binDir() + QStringLiteral("/config/PLXSensors.xml"));
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    TestFolder folder;
    // The shipped file is copied to the path the manager reads, so the manager loads it as it
    // would in the application.
    QVERIFY(folder.write(kDefs, shipped.readAll()));
    PLXSensorConfigManager manager;
    manager.reload();
    // Unit counts of the conversion table by address ("any" sensors have one unit).
    const int unitCounts[] = {7, 2, 4, 2, 6, 2, 1, 2, 1, 1, 6, 1, 2, 2, 1, 1, 2, 1, 1, 1, 2};
    // The table has 21 entries, for addresses 0 to 20. An equal size together with a hit for each
    // address in the loop rules out both gaps and extra definitions.
    QCOMPARE(manager.definitions().size(), int(std::size(unitCounts)));
    for (int address = 0; address < int(std::size(unitCounts)); ++address) {
        // value() gives a null pointer for an address that is not there, so the check on the next
        // line must stay ahead of the first use of def.
        const PLXSensorDefinition *def = manager.definitions().value(address);
        QVERIFY2(def, qPrintable(QString::number(address)));
        QVERIFY(!def->name.isEmpty());
        QCOMPARE(def->units.size(), unitCounts[address]);
        for (int u = 0; u < def->units.size(); ++u) {
            QVERIFY(!def->units[u].first.isEmpty());
            // Configurations store a unit's number, while the table is indexed by position; if the
            // two differed, a sensor would show one unit and be converted as another.
            QCOMPARE(def->units[u].second, QString::number(u)); // a unit's position is its number
        }
        // Units the table does not have are not offered: the next index converts nothing.
        if (unitCounts[address] > 1)
            QCOMPARE(
                PLXFrameDecoder::convertSensorValue(address, unitCounts[address], 1000), 1000.0);
    }
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPlxSensorConfigManager)
#include "tst_plxsensorconfigmanager.moc"
