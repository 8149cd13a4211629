// The Innovate configuration files on a real working folder: reading device and sensor
// definitions, appending, editing and deleting input configurations and reading them back, the
// shipped default files, and files that do not parse.

#include "sources/innovatemtsextconfig.h"

#include "logcapture.h"
#include "testfolder.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The set covers the odd cases of the reader: LM-2 has a plain channel, a grouped one and a third
// one, TC-4 is defined twice, and its second definition has a comment and an empty channel. GONE
// names a function that SensorDefs does not define, so an input made from it has no sensor
// definition. Several tests depend on these exact entries, so a change here moves their expected
// lists too.
const QByteArray DeviceDefs = R"(<?xml version="1.0" encoding="UTF-8"?>
<DeviceDefs>
 <dev type="LM-2" description="meter">
  <channel defaultFunc="LAMBDA"><function name="LAMBDA"/></channel>
  <channel defaultFunc="OILP"><group><function name="OILP"/><function name="AUX"/></group></channel>
  <channel defaultFunc="AUX"><function name="AUX"/></channel>
 </dev>
 <dev type="TC-4" description="old"><channel defaultFunc="EGT"/></dev>
 <dev type="TC-4" description="thermocouples">
  <channel defaultFunc="EGT"><function name="EGT"/></channel>
  <!-- spare -->
  <channel/>
 </dev>
 <dev type="GONE" description="nothing usable"><channel defaultFunc="NOSUCH"/></dev>
</DeviceDefs>
)";

// Each entry varies the num attribute of the unit: LAMBDA has none, OILP has 2, AUX has an empty
// one and EGT one that is not a number. The last entry has no children at all and is filed under
// the empty name.
const QByteArray SensorDefs = R"(<SensorDefs>
 <Configuration type="lambda"><name type="x">LAMBDA</name><unit>AFR</unit><min>0</min><max>200</max></Configuration>
 <Configuration><name>OILP</name><unit num="2">bar</unit><min>0</min><max>10.5</max></Configuration>
 <Configuration><name>AUX</name><unit num="">V</unit><min>-1.25</min><max>5</max></Configuration>
 <Configuration><name>EGT</name><unit num="x">degC</unit><min>0</min><max>1250</max></Configuration>
 <Configuration/>
</SensorDefs>
)";

// Function, unit, unit number, min and max of each input of a device, one line per input.
QStringList describeInputs(const InputConfig *config)
{
    // A null config gives an empty list, so a comparison with expected lines fails cleanly instead
    // of dereferencing null. Callers that take at(1) still need at least two inputs.
    QStringList lines;
    if (!config)
        return lines;
    for (auto it = config->inputs.cbegin(); it != config->inputs.cend(); ++it) {
        const SensorDef *s = it.value();
        // Each arg call fills the lowest markers still open: the key goes to %1, name and unit
        // together to %2 and %3, then unit number, min and max. For input 2 of an LM-2 this gives
        // "2 OILP 'bar' 2 0..10.5". The quotes make an empty unit visible.
        lines << QStringLiteral("%1 %2 '%3' %4 %5..%6")
                     .arg(it.key())
                     .arg(s->name, s->unit)
                     .arg(s->unitNum)
                     .arg(double(s->min))
                     .arg(double(s->max));
    }
    return lines;
}

// Builds the second argument of updateSensorConfg. The tests pass a default-constructed item as
// the first argument, so the prefix and the input number set here are what select the input to
// change.
InputConfigItem item(const QString &prefix, int number, const QString &func, int unitNum)
{
    InputConfigItem i;
    i.sensorPrefix = prefix;
    i.number = number;
    i.sensorFunc = func;
    i.unitNum = unitNum;
    return i;
}

} // namespace

// Needed for addColumn and QFETCH to carry an InputConfigItem. The macro has to stand at global
// scope, outside the anonymous namespace, and before the first use of the type in a column.
Q_DECLARE_METATYPE(InputConfigItem)

class TestInnovateMTSExtConfig : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Each test, and each data row, starts with a new folder that holds the two definition
        // files but no InputConfigs.xml. Tests that need one write it themselves before load.
        m_folder.reset(new TestFolder);
        QVERIFY(m_folder->write(QStringLiteral("config/DeviceDefs.xml"), DeviceDefs));
        QVERIFY(m_folder->write(QStringLiteral("config/SensorDefs.xml"), SensorDefs));
    }

    // Also runs after a test that returned early from a failed check, so the old folder is
    // destroyed before init creates the next one.
    void cleanup() { m_folder.reset(); }

    void deviceDefinitions()
    {
        InnovateMTSExtConfig config;
        config.load();
        // The keys come back sorted, not in file order, where GONE is last. TC-4 appears once
        // although the file defines it twice.
        QCOMPARE(config.deviceDefs().keys(), (QStringList{"GONE", "LM-2", "TC-4"}));
        const DeviceDef *lm2 = config.deviceDef(QStringLiteral("LM-2"));
        QVERIFY(lm2);
        QCOMPARE(lm2->description, QStringLiteral("meter"));
        QCOMPARE(lm2->defaultFuncs.values(), (QStringList{"LAMBDA", "OILP", "AUX"}));
        // Channel numbers start at 1, so 2 is the second channel. The functions inside its group
        // element are listed as if they stood directly in the channel.
        QCOMPARE(lm2->functions.value(2), (QStringList{"OILP", "AUX"}));
        // The later definition of a type wins, and a comment between channels takes a number.
        const DeviceDef *tc4 = config.deviceDef(QStringLiteral("TC-4"));
        QVERIFY(tc4);
        QCOMPARE(tc4->description, QStringLiteral("thermocouples"));
        // The three values are the EGT channel, the comment and the empty channel. If comments
        // were not counted, there would be only two.
        QCOMPARE(tc4->defaultFuncs.values(), (QStringList{"EGT", "", ""}));
        QCOMPARE(tc4->functions.value(2), QStringList());
        // An unknown type gives a null pointer, so the result of deviceDef has to be checked
        // before use.
        QVERIFY(!config.deviceDef(QStringLiteral("LC-1")));
    }

    // Qt Test calls a data function before init runs for its rows, so the rows must not use
    // m_folder.
    void sensorDefinitions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("unitNum");
        // The value streamed into a column must have exactly the column's type, which is why the
        // rows write 0.0f and not 0.0.
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");

        QTest::newRow("no num: no unit") << "LAMBDA"
                                         << "AFR" << -999 << 0.0f << 200.0f;
        QTest::newRow("num and a fraction") << "OILP"
                                            << "bar" << 2 << 0.0f << 10.5f;
        QTest::newRow("empty num: no unit") << "AUX"
                                            << "V" << -999 << -1.25f << 5.0f;
        QTest::newRow("num not a number reads 0") << "EGT"
                                                  << "degC" << 0 << 0.0f << 1250.0f;
        QTest::newRow("no children: the empty name") << ""
                                                     << "" << -999 << 0.0f << 0.0f;
    }

    void sensorDefinitions()
    {
        QFETCH(QString, name);
        QFETCH(QString, unit);
        QFETCH(int, unitNum);
        QFETCH(float, min);
        QFETCH(float, max);
        // A decimal comma locale must not change how "10.5" reads.
        const QLocale previous;
        // In German the comma is the decimal sign and the dot groups digits, so a reader that used
        // the default locale would not get 10.5 from the OILP entry.
        QLocale::setDefault(QLocale(QLocale::German));
        InnovateMTSExtConfig config;
        config.load();
        // Put back right after load and before the first check: a failing check returns from the
        // function and would leave the German locale set for the tests that follow.
        QLocale::setDefault(previous);
        const SensorDef *def = config.sensorDef(name);
        QVERIFY(def);
        QCOMPARE(def->unit, unit);
        QCOMPARE(def->unitNum, unitNum);
        QCOMPARE(def->min, min);
        QCOMPARE(def->max, max);
    }

    void addNewConfigRoundTrip()
    {
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.inputConfigs().isEmpty());
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);

        QVERIFY(config.addNewConfig(QStringLiteral("LM2"), QStringLiteral("LM-2")));
        // One add gives one signal, however many inputs the device has; here it has three.
        QCOMPARE(changed.count(), 1);
        // The writer does not reload; the next load sees the device.
        QVERIFY(!config.hasInputConfig(QStringLiteral("LM2")));
        config.load();
        QVERIFY(config.hasInputConfig(QStringLiteral("LM2")));
        QCOMPARE(config.inputConfig(QStringLiteral("LM2"))->devType, QStringLiteral("LM-2"));
        // The unit text here is not simply that of the sensor definition: LAMBDA has no unit
        // number and shows an empty unit instead of AFR, while AUX ends up with V and number 11
        // although its num attribute is empty.
        QCOMPARE(describeInputs(config.inputConfig(QStringLiteral("LM2"))),
            (QStringList{
                "1 LAMBDA '' -999 0..200", "2 OILP 'bar' 2 0..10.5", "3 AUX 'V' 11 -1.25..5"}));

        const QString written
            = QString::fromUtf8(m_folder->read(QStringLiteral("config/InputConfigs.xml")));
        // A file created by the first add starts directly with the root element, without an XML
        // declaration.
        QVERIFY2(written.startsWith(QStringLiteral("<InputConfigs>")), qPrintable(written));
        QVERIFY2(written.contains(QStringLiteral("<config unitNum=\"2\">OILP</config>")),
            qPrintable(written));
        // An input without a unit is written without the attribute; the internal -999 must not
        // reach the file.
        QVERIFY2(written.contains(QStringLiteral("<config>LAMBDA</config>")), qPrintable(written));
    }

    void secondAddOfTheSameDeviceWins()
    {
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.addNewConfig(QStringLiteral("LM2"), QStringLiteral("LM-2")));
        // Changes input 2 from OILP to AUX, so that the second add has something to override.
        // Without this edit both adds would read back alike and the test would prove nothing.
        QVERIFY(config.updateSensorConfg(
            InputConfigItem(), item(QStringLiteral("LM2"), 2, QStringLiteral("AUX"), 11)));
        QVERIFY(config.addNewConfig(QStringLiteral("LM2"), QStringLiteral("LM-2")));
        config.load();
        // Index 1 is the second line, input 2. It is back at the default OILP with unit 2, so the
        // later add decides what load yields.
        QCOMPARE(describeInputs(config.inputConfig(QStringLiteral("LM2"))).at(1),
            QStringLiteral("2 OILP 'bar' 2 0..10.5"));
    }

    void updateSensorConfg_data()
    {
        QTest::addColumn<InputConfigItem>("edited");
        QTest::addColumn<QString>("input2");

        QTest::newRow("function and unit") << item("LM2", 2, "AUX", 11) << "2 AUX 'V' 11 -1.25..5";
        // -999 means "no unit given" and leaves the attribute in the file alone, so the 2 written
        // by the add survives. The next row shows that -1 has no such meaning: it replaces the 2
        // and reads back with an empty unit.
        QTest::newRow("unit -999 keeps the written unit")
            << item("LM2", 2, "OILP", -999) << "2 OILP 'bar' 2 0..10.5";
        QTest::newRow("unit -1 is written as it is")
            << item("LM2", 2, "OILP", -1) << "2 OILP '' -1 0..10.5";
        QTest::newRow("other input untouched")
            << item("LM2", 3, "OILP", 3) << "2 OILP 'bar' 2 0..10.5";
        QTest::newRow("other device untouched")
            << item("TC4", 2, "AUX", 11) << "2 OILP 'bar' 2 0..10.5";
    }

    void updateSensorConfg()
    {
        QFETCH(InputConfigItem, edited);
        QFETCH(QString, input2);
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.addNewConfig(QStringLiteral("LM2"), QStringLiteral("LM-2")));
        // The second device gives the "other device" row a real target, so that row shows that an
        // edit of TC4 leaves LM2 alone.
        QVERIFY(config.addNewConfig(QStringLiteral("TC4"), QStringLiteral("TC-4")));
        // Created after the two adds, so their signals are not counted and the expected count is
        // that of the update alone.
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        // There was no load since the adds, so the update has to find the devices in the file and
        // not among the loaded configurations.
        QVERIFY(config.updateSensorConfg(InputConfigItem(), edited));
        QCOMPARE(changed.count(), 1);
        config.load();
        QCOMPARE(describeInputs(config.inputConfig(QStringLiteral("LM2"))).at(1), input2);
    }

    void updateChangesEveryElementOfTheDevice()
    {
        // Two elements share the prefix A. The first has no unitNum and the second has 3, so the
        // edit must add the attribute in one and replace it in the other.
        QVERIFY(m_folder->write(QStringLiteral("config/InputConfigs.xml"), R"(<?xml version="1.0"?>
<InputConfigs>
 <InputConfig SensorPrefix="A" devType="LM-2"><input><number>1</number><config>LAMBDA</config></input></InputConfig>
 <InputConfig SensorPrefix="A" devType="LM-2"><input><number>1</number><config unitNum="3">LAMBDA</config></input></InputConfig>
</InputConfigs>
)"));
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.updateSensorConfg(InputConfigItem(), item("A", 1, "OILP", 2)));
        const QString written
            = QString::fromUtf8(m_folder->read(QStringLiteral("config/InputConfigs.xml")));
        // A count of 1 would mean that one element kept its old function or unit. As a later
        // element can win on load, such a leftover could hide the edit.
        QCOMPARE(written.count(QStringLiteral("<config unitNum=\"2\">OILP</config>")), 2);
        // The declaration the file had stays.
        QVERIFY2(written.startsWith(QStringLiteral("<?xml version=")), qPrintable(written));
    }

    // A device none of whose inputs has a sensor definition is written once; seeing it again does
    // not grow the file.
    void unusableDeviceIsNotAppendedAgain()
    {
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.addNewConfig(QStringLiteral("G"), QStringLiteral("GONE")));
        config.load();
        // The device is in the file, but its only input names NOSUCH, so load offers no
        // configuration for it. A caller that goes by hasInputConfig alone would therefore add it
        // again each time.
        QVERIFY(!config.hasInputConfig(QStringLiteral("G")));
        const QByteArray before = m_folder->read(QStringLiteral("config/InputConfigs.xml"));
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        // False here means that nothing was written: the file bytes stay equal and no signal is
        // sent.
        QVERIFY(!config.addNewConfig(QStringLiteral("G"), QStringLiteral("GONE")));
        QCOMPARE(m_folder->read(QStringLiteral("config/InputConfigs.xml")), before);
        QCOMPARE(changed.count(), 0);
        // Other devices are still added.
        QVERIFY(config.addNewConfig(QStringLiteral("LM2"), QStringLiteral("LM-2")));
    }

    void fileThatDoesNotParseIsKept()
    {
        // The InputConfig element is never closed. Such a file may still hold a user's settings,
        // so add and update must refuse instead of replacing it with a new one.
        const QByteArray broken = "<InputConfigs><InputConfig SensorPrefix=\"A\">\n";
        QVERIFY(m_folder->write(QStringLiteral("config/InputConfigs.xml"), broken));
        // Set up before load, because the message about the file is logged during load.
        LogCapture log(QStringLiteral("innovate"), log4cplus::DEBUG_LOG_LEVEL);
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.inputConfigs().isEmpty());
        QVERIFY2(!log.linesStartingWith(QStringLiteral("config file ")
                         + m_folder->filePath(QStringLiteral("config/InputConfigs.xml"))
                         + QStringLiteral(" does not parse"))
                      .isEmpty(),
            qPrintable(log.lines().join('\n')));
        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        QVERIFY(!config.addNewConfig(QStringLiteral("LM2"), QStringLiteral("LM-2")));
        QVERIFY(!config.updateSensorConfg(InputConfigItem(), item("A", 1, "AUX", 11)));
        QCOMPARE(m_folder->read(QStringLiteral("config/InputConfigs.xml")), broken);
        QCOMPARE(changed.count(), 0);
    }

    void emptyFileStartsAnew()
    {
        // A file with only a line break holds nothing to lose, so unlike the broken file above it
        // does not block an add.
        QVERIFY(m_folder->write(QStringLiteral("config/InputConfigs.xml"), "\n"));
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.addNewConfig(QStringLiteral("LM2"), QStringLiteral("LM-2")));
        config.load();
        QVERIFY(config.hasInputConfig(QStringLiteral("LM2")));
    }

    void sensorDefinitionsAreDebugLines()
    {
        // With these options the captured lines begin with their level, which lets the checks
        // below tell DEBUG from ERROR. The other captures in this class compare the bare message.
        LogCapture log(QStringLiteral("innovate"), {log4cplus::DEBUG_LOG_LEVEL, true, true});
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY2(log.lines().contains(
                     QStringLiteral("DEBUG add sensor def:OILP,bar,min:0.000000,max:10.500000")),
            qPrintable(log.lines().join('\n')));
        QVERIFY(log.linesStartingWith(QStringLiteral("ERROR add sensor def")).isEmpty());
    }

    void listsInStableOrder()
    {
        // The devices stand in the order c, a, b and the inputs of b as 3, then 1, so a result in
        // file order would fail both checks.
        QVERIFY(m_folder->write(QStringLiteral("config/InputConfigs.xml"), R"(<InputConfigs>
 <InputConfig SensorPrefix="c" devType="LM-2"><input><number>1</number><config>AUX</config></input></InputConfig>
 <InputConfig SensorPrefix="a" devType="LM-2"><input><number>1</number><config>AUX</config></input></InputConfig>
 <InputConfig SensorPrefix="b" devType="LM-2"><input><number>3</number><config>AUX</config></input><input><number>1</number><config>OILP</config></input></InputConfig>
</InputConfigs>
)"));
        InnovateMTSExtConfig config;
        config.load();
        QCOMPARE(config.inputConfigs().keys(), (QStringList{"a", "b", "c"}));
        QCOMPARE(config.inputConfig("b")->inputs.keys(), (QList<int>{1, 3}));
    }

    void skippedInputsAndMissingFile()
    {
        QVERIFY(m_folder->write(QStringLiteral("config/InputConfigs.xml"), R"(<InputConfigs>
 <InputConfig SensorPrefix="a" devType="LM-2"><input><number>1</number><config>NOSUCH</config></input><input><number>2</number><config unitNum="0">EGT</config></input></InputConfig>
</InputConfigs>
)"));
        LogCapture log(QStringLiteral("innovate"), log4cplus::DEBUG_LOG_LEVEL);
        InnovateMTSExtConfig config;
        config.load();
        // The input with the unknown function is dropped and the other one keeps its number 2
        // instead of moving up. Its unit number 0 is a real unit, degC, and is not treated as "no
        // unit".
        QCOMPARE(describeInputs(config.inputConfig("a")), QStringList{"2 EGT 'degC' 0 0..1250"});
        QVERIFY(log.lines().contains(
            QStringLiteral("SensorConfig:NOSUCH not found!!(device:a,type:'LM-2')")));

        QSignalSpy changed(&config, &InnovateMTSExtConfig::inputConfigChanged);
        // Deleting removes the file and sends one signal. The load below then has to cope with the
        // absent file and end with no configurations.
        config.deleteInputConfigs();
        QCOMPARE(changed.count(), 1);
        QVERIFY(!QFile::exists(QStringLiteral("config/InputConfigs.xml")));
        config.load();
        QVERIFY(config.inputConfigs().isEmpty());
        // A file that is not there yet is no fault: the devices get their defaults as they come.
        QVERIFY2(log.lines().contains(QStringLiteral("no input configurations in ")
                     + m_folder->filePath(QStringLiteral("config/InputConfigs.xml"))
                     + QStringLiteral(" yet: each device gets its defaults when it is first seen")),
            qPrintable(log.lines().join('\n')));
    }

    // The definitions a new installation starts with: every function a channel names is defined,
    // and every device type can be added with all its inputs usable.
    void shippedDefaults()
    {
        const QString shipped = morvatest::sourceDir() + QStringLiteral("/resources/config/");
        for (const QString &name :
            {QStringLiteral("DeviceDefs.xml"), QStringLiteral("SensorDefs.xml")}) {
            QFile file(shipped + name);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            // Overwrites the small definitions that init wrote, so from here on the test runs on
            // the shipped files alone.
            QVERIFY(m_folder->write(QStringLiteral("config/") + name, file.readAll()));
        }
        LogCapture log(QStringLiteral("innovate"), log4cplus::DEBUG_LOG_LEVEL);
        InnovateMTSExtConfig config;
        config.load();
        QVERIFY(config.deviceDefs().contains(QStringLiteral("LM-2")));
        for (const DeviceDef *def : config.deviceDefs()) {
            for (auto it = def->defaultFuncs.cbegin(); it != def->defaultFuncs.cend(); ++it) {
                QVERIFY2(config.sensorDef(it.value()), qPrintable(def->type + ": " + it.value()));
                // The default must also be among the functions the channel itself lists; being
                // defined as a sensor is not enough.
                QVERIFY2(def->functions.value(it.key()).contains(it.value()),
                    qPrintable(def->type + ": " + it.value()));
                for (const QString &f : def->functions.value(it.key()))
                    QVERIFY2(config.sensorDef(f), qPrintable(def->type + ": " + f));
            }
            // The prefix keeps the device name different from its type, for example dev_LM-2 of
            // type LM-2, so mixing up the two would show.
            QVERIFY(config.addNewConfig(QStringLiteral("dev_") + def->type, def->type));
        }
        // The names are copied before the second load, so the loop below does not rely on
        // definitions or pointers obtained before it.
        const QStringList types = config.deviceDefs().keys();
        config.load();
        for (const QString &type : types) {
            const InputConfig *added = config.inputConfig(QStringLiteral("dev_") + type);
            QVERIFY2(added, qPrintable(type));
            // Load drops an input whose function has no sensor definition, so a smaller count than
            // the device's channels would reveal one. The log check after the loop looks for the
            // message that goes with such a drop.
            QCOMPARE(added->inputs.size(), config.deviceDef(type)->defaultFuncs.size());
        }
        QVERIFY2(log.linesStartingWith(QStringLiteral("SensorConfig:")).isEmpty(),
            qPrintable(log.lines().join('\n')));
    }

private:
    // Null between cleanup and the next init; only init creates it.
    QScopedPointer<TestFolder> m_folder;
};

// The tests need no window system, so a core application is enough. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInnovateMTSExtConfig)
#include "tst_innovatemtsextconfig.moc"
