// The settings page of MQTT publishing: what it keeps where (the password in the secret store,
// never in the settings file), a half-filled page that cannot be kept while enabled, and the
// status bar's words for each state.

#include "memorysecretstore.h"
#include "mqtt/mqttpublisher.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/ui/mqttsettingspage.h"
#include "namedchild.h"
#include "settingsfolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

// Drives a real MqttSettingsPage through child widgets looked up by object name, then checks what
// reached storage by reading it back with MqttSettings::load, AppSettings or the raw file. init()
// gives each test, and each data row, its own settings folder and in-memory secret store, so
// nothing saved by one can show up in the next. The status bar test needs no page: it fills a
// Status by hand and compares the text MqttPublisher builds from it. The _data functions supply
// the rows that the functions of the same name fetch by column name.
class TstMqttSettingsPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void passwordGoesToTheSecretStore();
    void unusableFieldsAreNotKept();
    void unusableStoredValueShowsDefault_data();
    void unusableStoredValueShowsDefault();
    void statusText_data();
    void statusText();

private:
    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
};

void TstMqttSettingsPage::init()
{
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
}

void TstMqttSettingsPage::cleanup()
{
    // Taken down in the reverse order of init().
    m_store.reset();
    m_settings.reset();
}

void TstMqttSettingsPage::passwordGoesToTheSecretStore()
{
    {
        // The block ends the first page's life before the file is read, so the checks below see
        // only what save() kept, not what a live widget still holds.
        MqttSettingsPage page;
        QVERIFY(!page.changed());
        child<QCheckBox>(page, "mqttEnabled")->setChecked(true);
        child<QLineEdit>(page, "mqttHost")->setText(QStringLiteral("broker.example"));
        // 8883 rather than 1883, which the page shows as its default, so the port read back later
        // proves that the field was stored.
        child<QSpinBox>(page, "mqttPort")->setValue(8883);
        child<QLineEdit>(page, "mqttUser")->setText(QStringLiteral("car-7"));
        child<QLineEdit>(page, "mqttPassword")->setText(QStringLiteral("Pa55-word!"));
        child<QLineEdit>(page, "mqttVehicle")->setText(QStringLiteral("E46 330i"));
        QString error;
        QVERIFY2(page.save(&error), qPrintable(error));
        // Saving empties the field, so the password does not linger in the widget.
        QVERIFY(child<QLineEdit>(page, "mqttPassword")->text().isEmpty());
    }
    // Read as raw bytes because load() also fills in the password and could not show where it came
    // from.
    QFile ini(AppSettings::instance().path());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    // Finding the host first shows that this is the saved file and that it has been written; only
    // then does the missing password mean anything.
    QVERIFY(text.contains("broker.example"));
    QVERIFY(!text.contains("Pa55-word!"));
    const MqttSettings loaded = MqttSettings::load();
    QCOMPARE(loaded.password, QStringLiteral("Pa55-word!"));
    QCOMPARE(loaded.port, quint16(8883));
    QCOMPARE(loaded.vehicle, QStringLiteral("E46 330i"));
    QVERIFY(loaded.enabled);

    // Opened again: the password is stored and an empty field keeps it.
    MqttSettingsPage again;
    QVERIFY(child<QLineEdit>(again, "mqttPassword")->text().isEmpty());
    QVERIFY(!again.changed());
    // Another field is changed so that this save has something to write while the password field
    // is empty. The stored password must survive it.
    child<QLineEdit>(again, "mqttPrefix")->setText(QStringLiteral("fleet"));
    QVERIFY(again.save());
    QCOMPARE(MqttSettings::load().password, QStringLiteral("Pa55-word!"));
    QCOMPARE(MqttSettings::load().prefix, QStringLiteral("fleet"));
}

void TstMqttSettingsPage::unusableFieldsAreNotKept()
{
    MqttSettingsPage page;
    child<QCheckBox>(page, "mqttEnabled")->setChecked(true);
    child<QCheckBox>(page, "mqttTls")->setChecked(true); // and no CA file
    QString error;
    QVERIFY(!page.save(&error));
    // The message must name the CA file, so a refusal for some other reason does not pass.
    QVERIFY2(error.contains(QStringLiteral("CA file")), qPrintable(error));
    // The refused save must not have left publishing switched on in the stored settings.
    QVERIFY(!MqttSettings::load(false).enabled);
    // Switched off, it may stay half filled in.
    child<QCheckBox>(page, "mqttEnabled")->setChecked(false);
    QVERIFY(page.save(&error));
    // The TLS tick is kept although the CA file is still missing: completeness is asked for only
    // while publishing is enabled.
    QVERIFY(MqttSettings::load(false).tls);
}

// A stored value its row does not allow (a hand edit) shows the row's default, or the nearest
// value the publisher would use; opening the page is not a change, so the file keeps the text.
void TstMqttSettingsPage::unusableStoredValueShowsDefault_data()
{
    QTest::addColumn<QString>("key"); // in the mqtt group
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("shown"); // the value, the entry's index, or 1/0 for a tick

    // Turns the literals into QString, because the types streamed into a row must match those
    // given to addColumn.
    const auto row = [](const char *name, const char *key, const char *stored, const char *control,
                         int shown) {
        QTest::newRow(name) << QString::fromLatin1(key) << QString::fromLatin1(stored)
                            << QString::fromLatin1(control) << shown;
    };
    // A port out of range falls back to the default: 70000 shows 1883, neither the nearest port
    // 65535 nor 4464, which is 70000 cut to 16 bits.
    row("port above", "port", "70000", "mqttPort", 1883);
    row("port zero", "port", "0", "mqttPort", 1883);
    row("port not a number", "port", "18 83", "mqttPort", 1883);
    row("port in range", "port", "8883", "mqttPort", 8883);
    // QoS is limited to the nearest entry instead: 2 becomes 1 and -1 becomes 0. Text that is no
    // number, as in "once", gives the default entry 1.
    row("qos above", "qos", "2", "mqttQos", 1);
    row("qos below", "qos", "-1", "mqttQos", 0);
    row("qos not a number", "qos", "once", "mqttQos", 1);
    row("hold limit zero", "holdLimit", "0", "mqttHoldLimit", 1);
    row("interval negative", "minIntervalMs", "-5", "mqttMinInterval", 0);
    row("retain not a flag", "retain", "maybe", "mqttRetain", 1);
    // "1" counts as true here, and the file must still say "1" after saving.
    row("enabled as a number", "enabled", "1", "mqttEnabled", 1);
}

void TstMqttSettingsPage::unusableStoredValueShowsDefault()
{
    QFETCH(QString, key);
    QFETCH(QString, storedText);
    QFETCH(QString, control);
    QFETCH(int, shown);
    AppSettings &store = AppSettings::instance();
    // Stored past the page, as a hand edit would be, and before the page is built, since the page
    // shows stored values as soon as it exists.
    QVERIFY(store.setValue(QStringLiteral("mqtt"), key, storedText));

    MqttSettingsPage page;
    // Fetched as a plain QObject because rows name different kinds of widget. A row's control must
    // be a spin box, a combo box or a check box: the last branch takes whatever is left for a
    // check box.
    QObject *widget = child<QObject>(page, qPrintable(control));
    if (auto *spin = qobject_cast<QSpinBox *>(widget))
        QCOMPARE(spin->value(), shown);
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        QCOMPARE(combo->currentIndex(), shown);
    else
        QCOMPARE(int(qobject_cast<QCheckBox *>(widget)->isChecked()), shown);
    QVERIFY(!page.changed());
    // Saving an untouched page must not tidy the file: with "70000" stored the page shows 1883,
    // yet "70000" is still there afterwards.
    QVERIFY(page.save());
    QCOMPARE(store.value(QStringLiteral("mqtt"), key).toString(), storedText);
}

void TstMqttSettingsPage::statusText_data()
{
    // The state travels as an int and is cast back in statusText(), so the enum need not be known
    // to Qt's meta-type system.
    QTest::addColumn<int>("state");
    QTest::addColumn<quint64>("held");
    QTest::addColumn<quint64>("lost");
    QTest::addColumn<QString>("text");
    QTest::newRow("off") << int(MqttPublisher::State::Off) << quint64(0) << quint64(0)
                         << QStringLiteral("MQTT: off");
    // A count of zero is left out while connecting or connected: here only the held values appear,
    // in the next row only the lost ones.
    QTest::newRow("connecting") << int(MqttPublisher::State::Connecting) << quint64(3) << quint64(0)
                                << QStringLiteral("MQTT: connecting to h:1883: 3 held");
    QTest::newRow("connected") << int(MqttPublisher::State::Connected) << quint64(0) << quint64(2)
                               << QStringLiteral("MQTT: connected to h:1883, 2 lost");
    QTest::newRow("broker lost") << int(MqttPublisher::State::BrokerLost) << quint64(120)
                                 << quint64(7)
                                 << QStringLiteral("MQTT: broker lost: 120 held, 7 lost");
    QTest::newRow("refused") << int(MqttPublisher::State::Refused) << quint64(0) << quint64(0)
                             << QStringLiteral("MQTT: refused: not authorised");
    // Unlike the connecting row, this state gives both counts even when one is zero, and puts the
    // reason in brackets at the end.
    QTest::newRow("not answering")
        << int(MqttPublisher::State::NotAnswering) << quint64(4020) << quint64(0)
        << QStringLiteral("MQTT: broker not answering: 4020 held, 0 lost (no answer for 30 s)");
}

void TstMqttSettingsPage::statusText()
{
    QFETCH(int, state);
    QFETCH(quint64, held);
    QFETCH(quint64, lost);
    QFETCH(QString, text);
    MqttPublisher::Status status;
    status.state = MqttPublisher::State(state);
    status.held = held;
    status.lost = lost;
    // Set for every row, so the rows whose text has no address also check that it is left out.
    status.broker = QStringLiteral("h:1883");
    if (status.state == MqttPublisher::State::Refused)
        status.reason = QStringLiteral("not authorised");
    if (status.state == MqttPublisher::State::NotAnswering)
        status.reason = QStringLiteral("no answer for 30 s");
    QCOMPARE(MqttPublisher::statusText(status), text);
}

// The page is made of widgets, so this main has to create a full QApplication.
QTEST_MAIN(TstMqttSettingsPage)
#include "tst_mqttsettingspage.moc"
