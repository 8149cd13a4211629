// The logging settings form: loading from the settings file, the prefix list, setSettings, saving
// back (the hidden result-format choice included), and that only user changes report a change.

#include "core/appsettings.h"
#include "logging/ui/loggingsettingswidget.h"
#include "testfolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

class TstLoggingSettingsWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void loadFillsControlsSilently();
    void prefixList_data();
    void prefixList();
    void setSettingsSetsControlsAndRecordSilently();
    void userChangesAreReported_data();
    void userChangesAreReported();
    void saveWritesBackTheHiddenResultFormat();
    void closeButtonClosesTheWindow();

private:
    QString iniPath() const { return m_folder->filePath(QStringLiteral("morva.ini")); }
    void writeLogging(const QVariantMap &values);

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    std::unique_ptr<TestFolder> m_folder;
};

void TstLoggingSettingsWidget::initTestCase()
{
    // The default log folder is created in the home folder: keep it out of the real one.
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
}

void TstLoggingSettingsWidget::cleanupTestCase()
{
    qputenv("HOME", m_oldHome);
    AppSettings::setFilePathForTesting(QString());
}

void TstLoggingSettingsWidget::init()
{
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(iniPath());
}

void TstLoggingSettingsWidget::cleanup()
{
    m_folder.reset();
}

void TstLoggingSettingsWidget::writeLogging(const QVariantMap &values)
{
    QSettings ini(iniPath(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini.setValue(QStringLiteral("logging/") + it.key(), it.value());
    ini.sync();
}

void TstLoggingSettingsWidget::loadFillsControlsSilently()
{
    writeLogging({{"timeformat", 3}, {"CSVSeparator", 2}, {"logfilepath", m_folder->path()},
        {"commaAsDecimalSeparator", true}, {"fillAllColumns", false}, {"enableMarkers", true},
        {"colUnits", true}, {"startImmediately", true}, {"userUnits", true}, {"preset", "mine"}});
    LoggingSettingsWidget form;
    QSignalSpy changed(&form, &LoggingSettingsWidget::settingsChanged);

    QCOMPARE(form.findChild<QComboBox *>("cmdTimeFormat")->currentIndex(), 3);
    QCOMPARE(form.findChild<QComboBox *>("cmdTimeFormat")->currentText(),
        QStringLiteral("System time milliseconds"));
    QCOMPARE(form.findChild<QComboBox *>("cmbCSVSep")->currentText(), QStringLiteral("Tab"));
    QCOMPARE(form.findChild<QLineEdit *>("txtLogFIle")->text(), m_folder->path());
    QVERIFY(form.findChild<QCheckBox *>("chkComma")->isChecked());
    QVERIFY(!form.findChild<QCheckBox *>("chkFillCols")->isChecked());
    QVERIFY(form.findChild<QCheckBox *>("chkMarker")->isChecked());
    QVERIFY(form.findChild<QCheckBox *>("chkColUnit")->isChecked());
    QVERIFY(form.findChild<QCheckBox *>("chkImmediateStart")->isChecked());
    QVERIFY(form.findChild<QCheckBox *>("chkUserUnits")->isChecked());
    QVERIFY(form.settings().userUnits);
    QCOMPARE(form.settings().preset, QStringLiteral("mine"));
    QVERIFY(form.findChild<QWidget *>("widget_3")->isHidden());

    form.loadSettings();
    QCOMPARE(changed.count(), 0);
}

void TstLoggingSettingsWidget::prefixList_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("two prefixes") << "car_,test_" << QStringList{"car_", "test_"};
    QTest::newRow("empty parts dropped") << ",car_,," << QStringList{"car_"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TstLoggingSettingsWidget::prefixList()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, items);

    writeLogging({{"logfileprefix", stored}, {"logfilepath", m_folder->path()}});
    LoggingSettingsWidget form;
    auto *prefix = form.findChild<QComboBox *>("cmbPrefix");
    QStringList shown;
    for (int i = 0; i < prefix->count(); ++i)
        shown << prefix->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(prefix->currentText(), stored);

    form.saveSettings();
    QCOMPARE(QSettings(iniPath(), QSettings::IniFormat).value("logging/logfileprefix").toString(),
        stored);
}

void TstLoggingSettingsWidget::setSettingsSetsControlsAndRecordSilently()
{
    writeLogging({{"logfilepath", m_folder->path()}, {"logfileprefix", "car_"}});
    LoggingSettingsWidget form;
    QSignalSpy changed(&form, &LoggingSettingsWidget::settingsChanged);

    LoggingSettings record = form.settings();
    record.timeformat = 2;
    record.CSVSeparator = 0;
    record.resultFormat = 1;
    record.commaAsDecimalSeparator = !record.commaAsDecimalSeparator;
    record.fillAllColumns = !record.fillAllColumns;
    record.enableMarkers = !record.enableMarkers;
    record.colUnits = !record.colUnits;
    record.startImmediately = !record.startImmediately;
    record.logfilepath = QStringLiteral("/elsewhere");
    record.logfileprefix = QString();
    record.preset = QStringLiteral("carried");
    form.setSettings(record);

    QCOMPARE(changed.count(), 0);
    QVERIFY(form.settings() == record);
    QCOMPARE(form.findChild<QComboBox *>("cmdTimeFormat")->currentIndex(), 2);
    QCOMPARE(form.findChild<QComboBox *>("cmbCSVSep")->currentIndex(), 0);
    QCOMPARE(form.findChild<QLineEdit *>("txtLogFIle")->text(), QStringLiteral("/elsewhere"));
    QCOMPARE(form.findChild<QComboBox *>("cmbPrefix")->currentText(), QString());
    QCOMPARE(form.findChild<QCheckBox *>("chkComma")->isChecked(), record.commaAsDecimalSeparator);
    QCOMPARE(form.findChild<QCheckBox *>("chkFillCols")->isChecked(), record.fillAllColumns);
    QCOMPARE(
        form.findChild<QCheckBox *>("chkImmediateStart")->isChecked(), record.startImmediately);

    // The controls now mirror the record: copying them back changes nothing.
    form.saveSettings();
    QVERIFY(form.settings() == record);
}

void TstLoggingSettingsWidget::userChangesAreReported_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("check box") << "chkMarker";
    QTest::newRow("time format") << "cmdTimeFormat";
    QTest::newRow("separator") << "cmbCSVSep";
    QTest::newRow("folder") << "txtLogFIle";
    QTest::newRow("prefix") << "cmbPrefix";
}

void TstLoggingSettingsWidget::userChangesAreReported()
{
    QFETCH(QString, control);
    writeLogging({{"logfilepath", m_folder->path()}});
    LoggingSettingsWidget form;
    QSignalSpy changed(&form, &LoggingSettingsWidget::settingsChanged);

    QWidget *widget = form.findChild<QWidget *>(control);
    QVERIFY(widget);
    if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        box->click();
        QVERIFY(form.settings().enableMarkers);
    } else if (control == "cmbPrefix") {
        qobject_cast<QComboBox *>(widget)->setEditText(QStringLiteral("trip_"));
        QCOMPARE(form.settings().logfileprefix, QStringLiteral("trip_"));
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        combo->setCurrentIndex(0);
        QCOMPARE(
            control == "cmdTimeFormat" ? form.settings().timeformat : form.settings().CSVSeparator,
            0);
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QTest::keyClicks(edit, QStringLiteral("/x"));
        QCOMPARE(form.settings().logfilepath, m_folder->path() + QStringLiteral("/x"));
    }
    QVERIFY(changed.count() >= 1);
}

void TstLoggingSettingsWidget::saveWritesBackTheHiddenResultFormat()
{
    writeLogging({{"resultFormat", 2}, {"logfilepath", m_folder->path()}, {"preset", "p1"}});
    LoggingSettingsWidget form;
    form.findChild<QCheckBox *>("chkColUnit")->click();
    form.saveSettings();

    QSettings ini(iniPath(), QSettings::IniFormat);
    QCOMPARE(ini.value("logging/resultFormat").toInt(), 2);
    QCOMPARE(ini.value("logging/preset").toString(), QStringLiteral("p1"));
    QCOMPARE(ini.value("logging/colUnits").toBool(), true);
}

// Shown as a window of its own, the form can be closed from its own button; its changes are
// already applied by then.
void TstLoggingSettingsWidget::closeButtonClosesTheWindow()
{
    LoggingSettingsWidget form(nullptr);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *buttons = form.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    QVERIFY(close && close->isVisible());
    close->click();
    QVERIFY(!form.isVisible());
}

QTEST_MAIN(TstLoggingSettingsWidget)
#include "tst_loggingsettingswidget.moc"
