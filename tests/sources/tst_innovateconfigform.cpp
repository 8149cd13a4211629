// The Innovate input configuration form, offscreen, over real configuration files in a temporary
// working folder: its rows, the functions and units it offers, what a choice writes into
// "config/InputConfigs.xml", deletion only after the user confirms it, the details following the
// arrow keys, and the form following the file on disk.

#include "itemviewrows.h"
#include "messageboxanswer.h"
#include "sources/innovatemtsextconfig.h"
#include "sources/ui/innovateconfigform.h"
#include "testfolder.h"

#include <QComboBox>
#include <QDomDocument>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const QString kInputs = QStringLiteral("config/InputConfigs.xml");

const QByteArray DeviceDefs = R"(<DeviceDefs>
 <dev type="LM-1" description="meter">
  <channel defaultFunc="LAMBDA"><function name="LAMBDA"/></channel>
  <channel defaultFunc="AUX_0_5V">
   <function name="AUX_0_5V"/><function name="BOOST_BAR"/><function name="TPS"/><function name="ODD"/>
  </channel>
  <channel defaultFunc="AUX_0_5V"><function name="AUX_0_5V"/><function name="BOOST_BAR"/></channel>
 </dev>
</DeviceDefs>
)";

// One function per unit case: no unit number, a number with no group of its own (13 and -1), a
// group without units (11), and a group of four.
const QByteArray SensorDefs = R"(<SensorDefs>
 <Configuration><name>LAMBDA</name><unit>AFR</unit><min>0</min><max>200</max></Configuration>
 <Configuration><name>AUX_0_5V</name><unit num="11">V</unit><min>0</min><max>5</max></Configuration>
 <Configuration><name>BOOST_BAR</name><unit num="2">bar</unit><min>-1</min><max>3</max></Configuration>
 <Configuration><name>TPS</name><unit num="13">%</unit><min>0</min><max>100</max></Configuration>
 <Configuration><name>ODD</name><unit num="-1">x</unit><min>0</min><max>1</max></Configuration>
</SensorDefs>
)";

// One device: its prefix, type and inputs, each "function" or "function=unitNum", numbered from 1.
struct Device
{
    QString prefix;
    QString type;
    QStringList inputs;
};

QByteArray inputConfigs(const QList<Device> &devices)
{
    QByteArray xml = "<InputConfigs>\n";
    for (const Device &d : devices) {
        xml += QStringLiteral(" <InputConfig SensorPrefix=\"%1\" devType=\"%2\">\n")
                   .arg(d.prefix, d.type)
                   .toUtf8();
        for (int i = 0; i < d.inputs.size(); ++i) {
            const QStringList parts = d.inputs.at(i).split('=');
            const QString unit
                = parts.size() > 1 ? QStringLiteral(" unitNum=\"%1\"").arg(parts.at(1)) : QString();
            xml += QStringLiteral("  <input><number>%1</number><config%2>%3</config></input>\n")
                       .arg(i + 1)
                       .arg(unit, parts.at(0))
                       .toUtf8();
        }
        xml += " </InputConfig>\n";
    }
    return xml + "</InputConfigs>\n";
}

const QList<Device> TwoDevices{
    {"A", "LM-1", {"LAMBDA", "AUX_0_5V=11", "BOOST_BAR=3"}}, {"B", "LM-1", {"LAMBDA", "TPS=13"}}};

QStringList texts(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// What a click on an entry of the open combo box list does.
void choose(QComboBox *combo, const QString &text)
{
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    combo->setCurrentIndex(index);
    emit combo->textActivated(text);
}

struct Form
{
    std::unique_ptr<InnovateConfigForm> widget;
    QListView *list = nullptr;
    QComboBox *unit = nullptr;
    QComboBox *inputType = nullptr;

    Form()
        : widget(std::make_unique<InnovateConfigForm>())
    {
        list = widget->findChild<QListView *>(QStringLiteral("listView"));
        unit = widget->findChild<QComboBox *>(QStringLiteral("cmbUnit"));
        inputType = widget->findChild<QComboBox *>(QStringLiteral("cmbInputType"));
        widget->show();
    }
    QStringList rows() const { return itemviewrows::texts(list); }
    void click(int row) { itemviewrows::click(list, row); }
    // The selectable functions with the current one in brackets, then the units likewise.
    QString details() const
    {
        auto show = [](const QComboBox *combo) {
            QStringList entries = texts(combo);
            if (combo->currentIndex() >= 0)
                entries[combo->currentIndex()] = "[" + entries[combo->currentIndex()] + "]";
            return entries.join(',');
        };
        return show(inputType) + " | " + show(unit);
    }
};

// The function and unit number ("-" when absent) of an input as the file holds them.
QString fileInput(const TestFolder &folder, const QString &prefix, int number)
{
    QDomDocument doc;
    if (!doc.setContent(folder.read(kInputs)))
        return QStringLiteral("unreadable");
    for (QDomElement d = doc.documentElement().firstChildElement(); !d.isNull();
         d = d.nextSiblingElement()) {
        if (d.attribute("SensorPrefix") != prefix)
            continue;
        for (QDomElement in = d.firstChildElement(); !in.isNull(); in = in.nextSiblingElement()) {
            if (in.firstChildElement("number").text().toInt() != number)
                continue;
            const QDomElement config = in.firstChildElement("config");
            return config.text() + "="
                + (config.hasAttribute("unitNum") ? config.attribute("unitNum") : "-");
        }
    }
    return QStringLiteral("absent");
}

} // namespace

class TestInnovateConfigForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowsAndFirstDetails();
    void noConfigurationShowsNothing();
    void inputsWithoutDefinitionLeaveAGap();
    void unknownDeviceTypeOffersItsOwnFunction();
    void unitChoices_data();
    void unitChoices();
    void choosingAnInputTypeRewritesTheFile();
    void arrowKeysShowTheInputReached();
    void deleteOnlyAfterConfirmation_data();
    void deleteOnlyAfterConfirmation();
    void followsTheFileOnDisk();
    void refillsKeepEveryRowValid();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TestInnovateConfigForm::init()
{
    m_folder = std::make_unique<TestFolder>();
    QVERIFY(m_folder->write("config/DeviceDefs.xml", DeviceDefs));
    QVERIFY(m_folder->write("config/SensorDefs.xml", SensorDefs));
}

void TestInnovateConfigForm::cleanup()
{
    m_folder.reset();
}

void TestInnovateConfigForm::rowsAndFirstDetails()
{
    QVERIFY(m_folder->write(kInputs, inputConfigs(TwoDevices)));
    Form form;
    QCOMPARE(form.widget->windowTitle(), QStringLiteral("Innovate Config"));
    QCOMPARE(form.rows(),
        (QStringList{
            "A_1 (LAMBDA)", "A_2 (AUX_0_5V)", "A_3 (BOOST_BAR)", "B_1 (LAMBDA)", "B_2 (TPS)"}));
    QCOMPARE(form.list->currentIndex().row(), 0);
    QCOMPARE(form.details(), QStringLiteral("[LAMBDA] | [AFR]"));
    // Min and Max show the function's measuring range, in the unit shown.
    const auto range = [&form] {
        return form.widget->findChild<QLabel *>("lblMinVal")->text() + " .. "
            + form.widget->findChild<QLabel *>("lblMaxVal")->text();
    };
    QCOMPARE(range(), QStringLiteral("0 AFR .. 200 AFR"));
    form.click(1);
    QCOMPARE(range(), QStringLiteral("0 V .. 5 V"));
    form.click(2);
    QCOMPARE(form.details(), QStringLiteral("AUX_0_5V,[BOOST_BAR] | bar,[PSI],kPa,inHG"));
    QCOMPARE(range(), QStringLiteral("-14.5 PSI .. 43.51 PSI"));
    choose(form.unit, "bar");
    QCOMPARE(range(), QStringLiteral("-1 bar .. 3 bar"));
}

void TestInnovateConfigForm::noConfigurationShowsNothing()
{
    Form form;
    QCOMPARE(form.rows(), QStringList{});
    QCOMPARE(form.list->currentIndex().row(), -1);
    QCOMPARE(form.details(), QStringLiteral(" | "));
    // Keys and choices in the empty form do nothing.
    QTest::keyClick(form.list, Qt::Key_Down);
    emit form.unit->textActivated(QStringLiteral("V"));
    emit form.inputType->textActivated(QStringLiteral("LAMBDA"));
    QVERIFY(!QFile::exists(m_folder->filePath(kInputs)));
}

void TestInnovateConfigForm::inputsWithoutDefinitionLeaveAGap()
{
    // Input 2 names a function without definition: the store leaves it out.
    QVERIFY(m_folder->write(
        kInputs, inputConfigs({{"A", "LM-1", {"LAMBDA", "NOSUCH", "AUX_0_5V=11"}}})));
    Form form;
    QCOMPARE(form.rows(), (QStringList{"A_1 (LAMBDA)", "A_3 (AUX_0_5V)"}));
    form.click(1);
    QCOMPARE(form.details(), QStringLiteral("[AUX_0_5V],BOOST_BAR | [V]"));
    choose(form.inputType, "BOOST_BAR");
    QCOMPARE(fileInput(*m_folder, "A", 3), QStringLiteral("BOOST_BAR=11"));
    QCOMPARE(fileInput(*m_folder, "A", 2), QStringLiteral("NOSUCH=-"));
}

void TestInnovateConfigForm::unknownDeviceTypeOffersItsOwnFunction()
{
    QVERIFY(m_folder->write(kInputs, inputConfigs({{"X", "LC-9", {"BOOST_BAR=2"}}})));
    QTest::ignoreMessage(QtWarningMsg, "DEF IS NULL !!");
    Form form;
    QCOMPARE(form.details(), QStringLiteral("[BOOST_BAR] | [bar],PSI,kPa,inHG"));
}

void TestInnovateConfigForm::unitChoices_data()
{
    QTest::addColumn<QString>("input"); // function[=unitNum] of input 1
    QTest::addColumn<QString>("offered"); // the unit combo box as shown
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("written"); // function=unitNum in the file afterwards
    QTest::addColumn<QString>("shown"); // the unit combo box after the reload

    QTest::newRow("unit 11 offers V alone") << "AUX_0_5V=11"
                                            << "[V]"
                                            << "V"
                                            << "AUX_0_5V=11"
                                            << "[V]";
    QTest::newRow("unit 11 not yet written") << "AUX_0_5V"
                                             << "[V]"
                                             << "V"
                                             << "AUX_0_5V=11"
                                             << "[V]";
    QTest::newRow("unit 13 offers degC and degF") << "TPS=13"
                                                  << "[degC],degF"
                                                  << "degF"
                                                  << "TPS=1"
                                                  << "degC,[degF]";
    QTest::newRow("unit -1 offers degC and degF") << "ODD"
                                                  << "[degC],degF"
                                                  << "degC"
                                                  << "ODD=0"
                                                  << "[degC],degF";
    QTest::newRow("AFR is written as -1") << "LAMBDA"
                                          << "[AFR]"
                                          << "AFR"
                                          << "LAMBDA=-1"
                                          << "[AFR]";
    QTest::newRow("pressure group, configured unit selected") << "BOOST_BAR=3"
                                                              << "bar,[PSI],kPa,inHG"
                                                              << "inHG"
                                                              << "BOOST_BAR=4"
                                                              << "bar,PSI,kPa,[inHG]";
}

void TestInnovateConfigForm::unitChoices()
{
    QFETCH(QString, input);
    QFETCH(QString, offered);
    QFETCH(QString, choice);
    QFETCH(QString, written);
    QFETCH(QString, shown);
    QVERIFY(m_folder->write(kInputs, inputConfigs({{"A", "LM-1", {"LAMBDA", input}}})));
    Form form;
    form.click(1);
    QCOMPARE(form.details().section(" | ", 1), offered);

    choose(form.unit, choice);

    QCOMPARE(fileInput(*m_folder, "A", 2), written);
    QCOMPARE(fileInput(*m_folder, "A", 1), QStringLiteral("LAMBDA=-"));
    QCOMPARE(form.list->currentIndex().row(), 1);
    QCOMPARE(form.widget->focusWidget(), static_cast<QWidget *>(form.list));
    // Shown again from the file, as the next look at the row shows it.
    form.click(0);
    form.click(1);
    QCOMPARE(form.details().section(" | ", 1), shown);
}

void TestInnovateConfigForm::choosingAnInputTypeRewritesTheFile()
{
    QVERIFY(m_folder->write(kInputs, inputConfigs(TwoDevices)));
    Form form;
    form.click(1);
    QCOMPARE(form.details(), QStringLiteral("[AUX_0_5V],BOOST_BAR,TPS,ODD | [V]"));

    choose(form.inputType, "BOOST_BAR");

    // The function changes; the configured unit number is written again as it was.
    QCOMPARE(fileInput(*m_folder, "A", 2), QStringLiteral("BOOST_BAR=11"));
    QCOMPARE(fileInput(*m_folder, "A", 3), QStringLiteral("BOOST_BAR=3"));
    QCOMPARE(form.rows().value(1), QStringLiteral("A_2 (BOOST_BAR)"));
    QCOMPARE(form.list->currentIndex().row(), 1);
    QCOMPARE(form.widget->focusWidget(), static_cast<QWidget *>(form.list));
    // Unit 11 is not a pressure: the group's first unit shows until the user picks one.
    QCOMPARE(form.details(), QStringLiteral("AUX_0_5V,[BOOST_BAR],TPS,ODD | [bar],PSI,kPa,inHG"));
    choose(form.unit, "kPa");
    QCOMPARE(fileInput(*m_folder, "A", 2), QStringLiteral("BOOST_BAR=9"));
}

void TestInnovateConfigForm::arrowKeysShowTheInputReached()
{
    QVERIFY(m_folder->write(kInputs, inputConfigs(TwoDevices)));
    Form form;
    form.list->setFocus();
    const QStringList expected{
        "[LAMBDA] | [AFR]",
        "[AUX_0_5V],BOOST_BAR,TPS,ODD | [V]",
        "AUX_0_5V,[BOOST_BAR] | bar,[PSI],kPa,inHG",
        "[LAMBDA] | [AFR]",
        "AUX_0_5V,BOOST_BAR,[TPS],ODD | [degC],degF",
    };
    for (int row = 1; row < expected.size(); ++row) {
        QTest::keyClick(form.list, Qt::Key_Down);
        QCOMPARE(form.list->currentIndex().row(), row);
        QCOMPARE(form.details(), expected.at(row));
    }
    QTest::keyClick(form.list, Qt::Key_Home);
    QCOMPARE(form.details(), expected.at(0));
    // A unit chosen now belongs to the row reached by the keys.
    QTest::keyClick(form.list, Qt::Key_Down);
    choose(form.unit, "V");
    QCOMPARE(fileInput(*m_folder, "A", 2), QStringLiteral("AUX_0_5V=11"));
    QCOMPARE(fileInput(*m_folder, "A", 1), QStringLiteral("LAMBDA=-"));
}

void TestInnovateConfigForm::deleteOnlyAfterConfirmation_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("no keeps the file") << false;
    QTest::newRow("yes deletes it") << true;
}

void TestInnovateConfigForm::deleteOnlyAfterConfirmation()
{
    QFETCH(bool, confirm);
    QVERIFY(m_folder->write(kInputs, inputConfigs(TwoDevices)));
    Form form;
    const QStringList rows = form.rows();

    MessageBoxAnswer answer(confirm ? QMessageBox::Yes : QMessageBox::No);
    form.widget->findChild<QPushButton *>(QStringLiteral("btnDeleteConfig"))->click();

    QVERIFY(answer.wasAsked());
    QVERIFY2(answer.asked().contains(kInputs), qPrintable(answer.asked()));
    QCOMPARE(QFile::exists(m_folder->filePath(kInputs)), !confirm);
    QCOMPARE(form.rows(), confirm ? QStringList{} : rows);
    QCOMPARE(InnovateMTSExtConfig::instance()->inputConfigs().isEmpty(), confirm);
}

void TestInnovateConfigForm::followsTheFileOnDisk()
{
    Form form;
    QCOMPARE(form.rows(), QStringList{});

    // A running source meets a new device and appends it (through a store of its own here).
    InnovateMTSExtConfig source;
    source.load();
    QVERIFY(source.addNewConfig(QStringLiteral("LM-1 C"), QStringLiteral("LM-1")));
    QTRY_COMPARE(form.rows(),
        (QStringList{"LM-1 C_1 (LAMBDA)", "LM-1 C_2 (AUX_0_5V)", "LM-1 C_3 (AUX_0_5V)"}));
    QCOMPARE(form.list->currentIndex().row(), 0);
    QCOMPARE(form.details(), QStringLiteral("[LAMBDA] | [AFR]"));

    // Edited by hand with the second row selected: it stays selected and shows the new content.
    form.click(1);
    QVERIFY(m_folder->write(kInputs, inputConfigs({{"LM-1 C", "LM-1", {"LAMBDA", "TPS=1"}}})));
    QTRY_COMPARE(form.rows(), (QStringList{"LM-1 C_1 (LAMBDA)", "LM-1 C_2 (TPS)"}));
    QCOMPARE(form.list->currentIndex().row(), 1);
    QCOMPARE(form.details(), QStringLiteral("AUX_0_5V,BOOST_BAR,[TPS],ODD | degC,[degF]"));

    QVERIFY(QFile::remove(m_folder->filePath(kInputs)));
    QTRY_COMPARE(form.rows(), QStringList{});
}

void TestInnovateConfigForm::refillsKeepEveryRowValid()
{
    // Every choice refills the list; the rows must carry live items each time. The address
    // sanitizer build sees a row left with a freed item; a leak check (valgrind --leak-check=full)
    // sees items a refill forgot to free.
    QVERIFY(m_folder->write(kInputs, inputConfigs(TwoDevices)));
    Form form;
    form.click(4);
    for (const char *unit : {"degF", "degC", "degF"})
        choose(form.unit, unit);
    QCOMPARE(fileInput(*m_folder, "B", 2), QStringLiteral("TPS=1"));
    for (int row = 0; row < form.list->model()->rowCount(); ++row) {
        const auto *item = form.list->model()
                               ->index(row, 0)
                               .data(InnovateConfigForm::ItemRole)
                               .value<InputConfigItem *>();
        QVERIFY(item);
        QCOMPARE(QStringLiteral("%1_%2 (%3)")
                     .arg(item->sensorPrefix)
                     .arg(item->number)
                     .arg(item->sensorFunc),
            form.rows().at(row));
    }
    QCOMPARE(form.list->model()
                 ->index(4, 0)
                 .data(InnovateConfigForm::ItemRole)
                 .value<InputConfigItem *>()
                 ->unitNum,
        1);
}

QTEST_MAIN(TestInnovateConfigForm)
#include "tst_innovateconfigform.moc"
