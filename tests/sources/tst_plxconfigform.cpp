// The PLX sensor configuration form, offscreen, over real files in a temporary working folder:
// its rows and details, the unit written into the file on a choice, deletion only after the user
// confirms it, the details following the arrow keys, and the form following its file on disk.

#include "itemviewrows.h"
#include "messageboxanswer.h"
#include "plxfixtures.h"
#include "sources/plxsensorconfigmanager.h"
#include "sources/ui/plxconfigform.h"
#include "testfolder.h"

#include <QComboBox>
#include <QDomDocument>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSaveFile>
#include <QtTest>

#include <memory>

namespace {

const QString kConfig = QStringLiteral("config/PLXSensorsConfig.xml");
const QString kDefs = QStringLiteral("config/PLXSensors.xml");

// The sensor kinds of the shared fixture, with a third unit for the wideband sensor so that a
// choice past the configured unit can be made.
QByteArray definitions()
{
    QByteArray xml = plxtest::definitions();
    xml.replace("<Unit name=\"Gasoline 14.7\" num=\"1\"/>",
        "<Unit name=\"Gasoline 14.7\" num=\"1\"/><Unit name=\"Diesel 14.6\" num=\"2\"/>");
    return xml;
}

struct Form
{
    std::unique_ptr<PLXConfigForm> widget;
    QListView *list = nullptr;
    QComboBox *units = nullptr;
    QLabel *address = nullptr;
    QLabel *instance = nullptr;
    QLabel *unitNum = nullptr;

    Form()
        : widget(std::make_unique<PLXConfigForm>())
    {
        list = widget->findChild<QListView *>(QStringLiteral("listView"));
        units = widget->findChild<QComboBox *>(QStringLiteral("comboBox"));
        address = widget->findChild<QLabel *>(QStringLiteral("lblSensorAddress"));
        instance = widget->findChild<QLabel *>(QStringLiteral("lblInstance"));
        unitNum = widget->findChild<QLabel *>(QStringLiteral("lblUnitNum"));
        widget->show();
    }

    QStringList rows() const { return itemviewrows::texts(list); }
    void click(int row) { itemviewrows::click(list, row); }
    QStringList unitEntries() const
    {
        QStringList out;
        for (int i = 0; i < units->count(); ++i)
            out << units->itemText(i);
        return out;
    }
    // address, instance and unit number as the labels show them
    QString details() const
    {
        return address->text() + "/" + instance->text() + "/" + unitNum->text();
    }
};

// "address:instance:unitNum" of every element of the configurations file, in file order.
QStringList fileConfigs(const TestFolder &folder)
{
    QDomDocument doc;
    if (!doc.setContent(folder.read(kConfig)))
        return {QStringLiteral("unreadable")};
    QStringList out;
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
        out << e.attribute("address") + ":" + e.attribute("instance") + ":"
                + e.attribute("unitNum");
    return out;
}

} // namespace

class TestPlxConfigForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowsAndDetails_data();
    void rowsAndDetails();
    void choosingAUnitRewritesTheFile_data();
    void choosingAUnitRewritesTheFile();
    void deleteOnlyAfterConfirmation_data();
    void deleteOnlyAfterConfirmation();
    void arrowKeysShowTheSensorReached();
    void clickShowsTheSensor();
    void followsTheFileOnDisk_data();
    void followsTheFileOnDisk();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TestPlxConfigForm::init()
{
    m_folder = std::make_unique<TestFolder>();
    QVERIFY(m_folder->write(kDefs, definitions()));
}

void TestPlxConfigForm::cleanup()
{
    m_folder.reset();
}

void TestPlxConfigForm::rowsAndDetails_data()
{
    QTest::addColumn<QStringList>("configs"); // address:instance:unitNum
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("units"); // of row 0
    QTest::addColumn<int>("currentUnit");
    QTest::addColumn<QString>("details");

    QTest::newRow("two sensors, file order")
        << QStringList{"0:0:1", "4:1:0"} << QStringList{"Wideband Air/Fuel #0", "Boost #1"}
        << QStringList{"Lambda", "Gasoline 14.7", "Diesel 14.6"} << 1 << "0/0/1";
    QTest::newRow("undefined address goes by the source's name")
        << QStringList{"9:2:0", "4:0:1"} << QStringList{"Sensor_9 #2", "Boost #0"} << QStringList{}
        << -1 << "9/2/0";
    QTest::newRow("unit index beyond the definition selects nothing")
        << QStringList{"1:3:7"} << QStringList{"EGT #3"} << QStringList{"Celsius", "Fahrenheit"}
        << -1 << "1/3/7";
    QTest::newRow("no configurations file")
        << QStringList{} << QStringList{} << QStringList{} << -1 << "//";
}

void TestPlxConfigForm::rowsAndDetails()
{
    QFETCH(QStringList, configs);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, units);
    QFETCH(int, currentUnit);
    QFETCH(QString, details);
    if (!configs.isEmpty())
        QVERIFY(m_folder->write(kConfig, plxtest::configFile(configs)));

    Form form;
    QCOMPARE(form.widget->windowTitle(), QStringLiteral("PLX Config"));
    QCOMPARE(form.rows(), rows);
    QCOMPARE(form.list->currentIndex().row(), rows.isEmpty() ? -1 : 0);
    QCOMPARE(form.unitEntries(), units);
    QCOMPARE(form.units->currentIndex(), currentUnit);
    QCOMPARE(form.details(), details);
}

void TestPlxConfigForm::choosingAUnitRewritesTheFile_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("steps"); // arrow-down presses on the unit combo box
    QTest::addColumn<QStringList>("file");

    QTest::newRow("wideband: unit 1 to 2") << 0 << 1 << QStringList{"0:0:2", "4:1:0", "0:1:0"};
    // Two sensors of one kind: only the chosen instance changes.
    QTest::newRow("second wideband: unit 0 to 2")
        << 2 << 2 << QStringList{"0:0:1", "4:1:0", "0:1:2"};
    QTest::newRow("boost: unit 0 to 1") << 1 << 1 << QStringList{"0:0:1", "4:1:1", "0:1:0"};
}

void TestPlxConfigForm::choosingAUnitRewritesTheFile()
{
    QFETCH(int, row);
    QFETCH(int, steps);
    QFETCH(QStringList, file);
    QVERIFY(m_folder->write(kConfig, plxtest::configFile({"0:0:1", "4:1:0", "0:1:0"})));
    Form form;
    form.click(row);
    const int before = form.units->currentIndex();

    // The keyboard on the closed combo box: every step is a choice, as a click in its list is.
    for (int i = 0; i < steps; ++i)
        QTest::keyClick(form.units, Qt::Key_Down);

    QCOMPARE(fileConfigs(*m_folder), file);
    QCOMPARE(
        form.rows(), (QStringList{"Wideband Air/Fuel #0", "Boost #1", "Wideband Air/Fuel #1"}));
    QCOMPARE(form.list->currentIndex().row(), row);
    QCOMPARE(form.unitNum->text(), QString::number(before + steps));
    QCOMPARE(form.units->currentIndex(), before + steps);
    QCOMPARE(form.widget->focusWidget(), static_cast<QWidget *>(form.list));
}

void TestPlxConfigForm::deleteOnlyAfterConfirmation_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("no keeps the file") << false;
    QTest::newRow("yes deletes it") << true;
}

void TestPlxConfigForm::deleteOnlyAfterConfirmation()
{
    QFETCH(bool, confirm);
    QVERIFY(m_folder->write(kConfig, plxtest::configFile({"0:0:1", "4:1:0"})));
    Form form;
    const QStringList rows = form.rows();

    MessageBoxAnswer answer(confirm ? QMessageBox::Yes : QMessageBox::No);
    form.widget->findChild<QPushButton *>(QStringLiteral("btnDeleteConfig"))->click();

    QVERIFY(answer.wasAsked());
    QVERIFY2(answer.asked().contains(kConfig), qPrintable(answer.asked()));
    QCOMPARE(QFile::exists(m_folder->filePath(kConfig)), !confirm);
    QCOMPARE(form.rows(), confirm ? QStringList{} : rows);
    // The details keep what they showed.
    QCOMPARE(form.details(), QStringLiteral("0/0/1"));
}

void TestPlxConfigForm::arrowKeysShowTheSensorReached()
{
    QVERIFY(m_folder->write(kConfig, plxtest::configFile({"0:0:1", "4:1:0", "9:3:0", "1:0:1"})));
    Form form;
    form.list->setFocus();
    const QStringList expected{"0/0/1", "4/1/0", "9/3/0", "1/0/1"};
    for (int row = 1; row < expected.size(); ++row) {
        QTest::keyClick(form.list, Qt::Key_Down);
        QCOMPARE(form.list->currentIndex().row(), row);
        QCOMPARE(form.details(), expected.at(row));
    }
    QCOMPARE(form.unitEntries(), (QStringList{"Celsius", "Fahrenheit"}));
    QCOMPARE(form.units->currentIndex(), 1);
    QTest::keyClick(form.list, Qt::Key_Up);
    QCOMPARE(form.details(), QStringLiteral("9/3/0"));
    QCOMPARE(form.unitEntries(), QStringList{});
}

void TestPlxConfigForm::clickShowsTheSensor()
{
    QVERIFY(m_folder->write(kConfig, plxtest::configFile({"0:0:1", "4:1:0"})));
    Form form;
    form.click(1);
    QCOMPARE(form.details(), QStringLiteral("4/1/0"));
    QCOMPARE(form.unitEntries(), (QStringList{"PSI", "Bar"}));
    QCOMPARE(form.units->currentIndex(), 0);
}

void TestPlxConfigForm::followsTheFileOnDisk_data()
{
    QTest::addColumn<bool>("fileAtStart");
    QTest::addColumn<QString>("how"); // write, rename, remove
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("details");

    // A running source writes a fresh file after a delete: the form shows it from the first row.
    QTest::newRow("created where there was none")
        << false << "write" << QStringList{"Boost #0", "EGT #1"} << "4/0/0";
    // The selected second row stays selected and shows its new sensor.
    QTest::newRow("rewritten in place")
        << true << "write" << QStringList{"Boost #0", "EGT #1"} << "1/1/1";
    QTest::newRow("replaced by renaming")
        << true << "rename" << QStringList{"Boost #0", "EGT #1"} << "1/1/1";
    // The details keep what they showed, as after "Delete config".
    QTest::newRow("removed") << true << "remove" << QStringList{} << "4/1/1";
}

void TestPlxConfigForm::followsTheFileOnDisk()
{
    QFETCH(bool, fileAtStart);
    QFETCH(QString, how);
    QFETCH(QStringList, rows);
    QFETCH(QString, details);
    if (fileAtStart) {
        QVERIFY(m_folder->write(kConfig, plxtest::configFile({"0:0:1", "4:1:1"})));
    } else {
        QDir(m_folder->path()).mkpath(QStringLiteral("config"));
    }
    Form form;
    if (fileAtStart) {
        // The second row is selected: it stays selected across the change.
        form.click(1);
        QCOMPARE(form.details(), QStringLiteral("4/1/1"));
    }

    const QByteArray changed = plxtest::configFile({"4:0:0", "1:1:1"});
    if (how == "write") {
        QVERIFY(m_folder->write(kConfig, changed));
    } else if (how == "rename") {
        QSaveFile file(m_folder->filePath(kConfig));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(changed);
        QVERIFY(file.commit());
    } else {
        QVERIFY(QFile::remove(m_folder->filePath(kConfig)));
    }
    QTRY_COMPARE(form.rows(), rows);
    QCOMPARE(form.details(), details);

    // Still watched after the change: a second one shows as well.
    QVERIFY(m_folder->write(kConfig, plxtest::configFile({"3:5:1"})));
    QTRY_COMPARE(form.rows(), QStringList{"Vacuum #5"});
    QCOMPARE(form.details(), QStringLiteral("3/5/1"));
}

QTEST_MAIN(TestPlxConfigForm)
#include "tst_plxconfigform.moc"
