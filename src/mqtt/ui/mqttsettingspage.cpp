/*
 * Shows the MQTT settings as a form and stores them when asked. Most widgets are tied to their
 * settings rows by a binder, which exchanges values with MqttSettings through an in-memory map of
 * rows, so editing does not touch the settings file until save(). The units box and the password
 * field are handled apart from the binder. m_opened holds the settings as last loaded or saved;
 * changed() compares the form with it, and save() moves it forward on success.
 */
#include "mqtt/ui/mqttsettingspage.h"

#include "core/settingsbinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Returns the widget with its own type, so creating, naming and assigning fit in one expression.
template <typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLineEdit *lineEdit(const char *name, QWidget *parent)
{
    return named(new QLineEdit(parent), name);
}

// The record's fields as their rows' stored values, and back.
using RowValues = QHash<QString, QVariant>;

// The returned function holds a reference, so values must outlive it. It reports success for every
// row, so MqttSettings::writeTo() runs through to its last one.
SettingsBinder::Write writeInto(RowValues &values)
{
    return [&values](const SettingsKeys::Key &row, const QVariant &value) {
        values.insert(SettingsKeys::storedKey(row), value);
        return true;
    };
}

// Holds a reference as well. A row that is not in the map gives an invalid QVariant, which
// readFrom() takes as absent.
SettingsBinder::Read readOf(const RowValues &values)
{
    return [&values](
               const SettingsKeys::Key &row) { return values.value(SettingsKeys::storedKey(row)); };
}

} // namespace

MqttSettingsPage::MqttSettingsPage(QWidget *parent)
    : QWidget(parent)
    , m_binder(new SettingsBinder(this))
{
    setObjectName(QStringLiteral("mqttPage"));
    QString storeError;
    m_opened = MqttSettings::load(true, &storeError);
    m_passwordStored = !m_opened.password.isEmpty();
    // The password was loaded only to learn whether one is stored. It has to be cleared because
    // fields() leaves it empty: kept here, it would make changed() true on a page nobody has
    // touched.
    m_opened.password.clear();

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    m_enabled
        = named(new QCheckBox(tr("Publish live values to an MQTT broker"), this), "mqttEnabled");
    form->addRow(m_enabled);
    m_host = lineEdit("mqttHost", this);
    form->addRow(tr("Broker host:"), m_host);
    m_port = named(new QSpinBox(this), "mqttPort");
    form->addRow(tr("Port:"), m_port);
    m_tls = named(new QCheckBox(tr("TLS"), this), "mqttTls");
    form->addRow(m_tls);
    m_caFile = lineEdit("mqttCaFile", this);
    m_caFile->setPlaceholderText(tr("the CA certificate that signed the broker's (PEM)"));
    form->addRow(tr("CA file:"), m_caFile);
    m_certFile = lineEdit("mqttCertFile", this);
    m_certFile->setPlaceholderText(tr("optional: a client certificate (PEM)"));
    form->addRow(tr("Client certificate:"), m_certFile);
    m_keyFile = lineEdit("mqttKeyFile", this);
    m_keyFile->setPlaceholderText(tr("its key (PEM, not encrypted)"));
    form->addRow(tr("Client key:"), m_keyFile);
    m_user = lineEdit("mqttUser", this);
    m_user->setPlaceholderText(tr("empty: no user name"));
    form->addRow(tr("User:"), m_user);
    m_password = lineEdit("mqttPassword", this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(
        m_passwordStored ? tr("stored (leave empty to keep it)") : tr("kept in the secret store"));
    form->addRow(tr("Password:"), m_password);
    m_prefix = lineEdit("mqttPrefix", this);
    form->addRow(tr("Topic prefix:"), m_prefix);
    m_vehicle = lineEdit("mqttVehicle", this);
    form->addRow(tr("Vehicle name:"), m_vehicle);
    m_qos = named(new QComboBox(this), "mqttQos");
    m_qos->addItem(tr("0: at most once"), 0);
    m_qos->addItem(tr("1: at least once (held while the broker is lost)"), 1);
    form->addRow(tr("QoS:"), m_qos);
    m_retain = named(new QCheckBox(tr("Retain the last value of each topic"), this), "mqttRetain");
    form->addRow(m_retain);
    m_units = named(new QComboBox(this), "mqttUnits");
    m_units->addItem(tr("In the units of the Units page"), true);
    m_units->addItem(tr("As measured"), false);
    // Set by hand, as this box is not bound. findData() picks the entry by its true or false, so
    // the order of the entries does not matter.
    m_units->setCurrentIndex(m_units->findData(m_opened.userUnits));
    form->addRow(tr("Units:"), m_units);
    m_minInterval = named(new QSpinBox(this), "mqttMinInterval");
    m_minInterval->setRange(0, 3600 * 1000);
    m_minInterval->setSuffix(tr(" ms"));
    // Shown in place of the number when the box stands at its minimum, 0.
    m_minInterval->setSpecialValueText(tr("every value"));
    m_minInterval->setToolTip(tr("The shortest time between two values of one topic; values in "
                                 "between are thinned out (counted, not lost)."));
    form->addRow(tr("Minimum interval per topic:"), m_minInterval);
    m_holdLimit = named(new QSpinBox(this), "mqttHoldLimit");
    m_holdLimit->setRange(1, 10000000);
    m_holdLimit->setToolTip(tr("Values held while the broker cannot be reached; beyond it the "
                               "oldest are dropped, counted and said."));
    form->addRow(tr("Values held at most:"), m_holdLimit);
    m_inFlight = named(new QSpinBox(this), "mqttInFlight");
    // The same bounds readFrom() clamps to, so a loaded value fits the box unchanged.
    m_inFlight->setRange(SettingsKeys::MqttInFlight.minimum, SettingsKeys::MqttInFlight.maximum);
    m_inFlight->setToolTip(
        tr("QoS 1 values sent and not yet acknowledged by the broker. More goes faster over a "
           "slow link; but a broker passes values on to its subscribers a few at a time "
           "(Mosquitto: 20) and queues a bounded number (Mosquitto: 1000), so more in flight than "
           "it passes on can make it drop values after an outage."));
    form->addRow(tr("Values in flight at most:"), m_inFlight);
    m_keepAlive = named(new QSpinBox(this), "mqttKeepAlive");
    m_keepAlive->setRange(
        SettingsKeys::MqttKeepAliveSeconds.minimum, SettingsKeys::MqttKeepAliveSeconds.maximum);
    m_keepAlive->setSuffix(tr(" s"));
    m_keepAlive->setToolTip(tr("A quiet connection is pinged this often; a broker that leaves "
                               "values unacknowledged this long is said not answering."));
    form->addRow(tr("Keep-alive:"), m_keepAlive);
    m_discovery
        = named(new QCheckBox(tr("Home Assistant discovery (a config topic per value)"), this),
            "mqttDiscovery");
    form->addRow(m_discovery);
    m_discoveryPrefix = lineEdit("mqttDiscoveryPrefix", this);
    form->addRow(tr("Discovery prefix:"), m_discoveryPrefix);
    m_status = named(new QLabel(this), "mqttPageStatus");
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    layout->addStretch(1);
    if (!storeError.isEmpty())
        m_status->setText(tr("The secret store could not be read: %1").arg(storeError));

    bindRows();
    // The widgets are filled from the value already loaded, not from the settings file again, so
    // they start from the trimmed and clamped fields m_opened holds.
    RowValues opened;
    m_opened.writeTo(writeInto(opened));
    m_binder->load(readOf(opened));
    // Connected only after the load: showProblem() clears the label when it finds nothing wrong,
    // so a change signalled during the load could wipe the secret store message set above.
    connect(m_binder, &SettingsBinder::changed, this, &MqttSettingsPage::showProblem);
}

void MqttSettingsPage::bindRows()
{
    // The entries of QoS are in the order of their numbers. Units stays apart: its row is a
    // yes or no shown as two entries.
    m_binder->bind(m_enabled, SettingsKeys::MqttEnabled);
    m_binder->bind(m_host, SettingsKeys::MqttHost);
    m_binder->bind(m_port, SettingsKeys::MqttPort);
    m_binder->bind(m_tls, SettingsKeys::MqttTls);
    m_binder->bind(m_caFile, SettingsKeys::MqttCaFile);
    m_binder->bind(m_certFile, SettingsKeys::MqttCertFile);
    m_binder->bind(m_keyFile, SettingsKeys::MqttKeyFile);
    m_binder->bind(m_user, SettingsKeys::MqttUser);
    m_binder->bind(m_prefix, SettingsKeys::MqttPrefix);
    m_binder->bind(m_vehicle, SettingsKeys::MqttVehicle);
    m_binder->bind(m_qos, SettingsKeys::MqttQos);
    m_binder->bind(m_retain, SettingsKeys::MqttRetain);
    m_binder->bind(m_minInterval, SettingsKeys::MqttMinIntervalMs);
    m_binder->bind(m_holdLimit, SettingsKeys::MqttHoldLimit);
    m_binder->bind(m_inFlight, SettingsKeys::MqttInFlight);
    m_binder->bind(m_keepAlive, SettingsKeys::MqttKeepAliveSeconds);
    m_binder->bind(m_discovery, SettingsKeys::MqttDiscovery);
    m_binder->bind(m_discoveryPrefix, SettingsKeys::MqttDiscoveryPrefix);
}

// Collects the bound widgets into a row map and reads it back with readFrom(), so typed values get
// the same trimming and clamping as stored ones. The units row is not bound, so its field is set
// from the box afterwards. The password stays empty; callers take it from its line edit.
MqttSettings MqttSettingsPage::fields() const
{
    RowValues values;
    m_binder->save(writeInto(values));
    MqttSettings s;
    s.readFrom(readOf(values));
    s.userUnits = m_units->currentData().toBool();
    return s;
}

bool MqttSettingsPage::changed() const
{
    // The password text is tested apart, as fields() does not carry it. A host typed as "broker "
    // equals a stored "broker", since both are trimmed, and does not count as a change.
    return !m_password->text().isEmpty() || fields() != m_opened;
}

bool MqttSettingsPage::save(QString *error)
{
    if (!changed())
        return true;
    const MqttSettings s = fields();
    QString why;
    // On failure m_opened and the typed password stay as they were, so changed() is still true and
    // another save tries everything again, rows already written included.
    if (!s.save(m_password->text(), &why)) {
        m_status->setText(tr("Not kept: %1.").arg(why));
        if (error)
            *error = why;
        return false;
    }
    if (!m_password->text().isEmpty()) {
        m_passwordStored = true;
        // Emptied once it is stored: text left here would count as a change and be written again
        // by the next save.
        m_password->clear();
        m_password->setPlaceholderText(tr("stored (leave empty to keep it)"));
    }
    // The new baseline, without which changed() would go on comparing with the settings from
    // before this save.
    m_opened = s;
    m_status->clear();
    return true;
}

void MqttSettingsPage::showProblem()
{
    QString problem;
    const MqttSettings s = fields();
    // With publishing switched off, half-filled fields raise no message, in line with
    // MqttSettings::save(), which accepts them too. The check also looks at the certificate and
    // key files, so a path that cannot be read is named while the user is still editing.
    if (s.enabled && !s.isUsable(&problem))
        m_status->setText(problem);
    else
        m_status->clear();
}
