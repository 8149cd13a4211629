#include "mqtt/ui/mqttsettingspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

template <typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLineEdit *lineEdit(const QString &text, const char *name, QWidget *parent)
{
    return named(new QLineEdit(text, parent), name);
}

} // namespace

MqttSettingsPage::MqttSettingsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mqttPage"));
    QString storeError;
    m_opened = MqttSettings::load(true, &storeError);
    m_passwordStored = !m_opened.password.isEmpty();
    m_opened.password.clear();
    const MqttSettings &s = m_opened;

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);
    m_enabled
        = named(new QCheckBox(tr("Publish live values to an MQTT broker"), this), "mqttEnabled");
    m_enabled->setChecked(s.enabled);
    form->addRow(m_enabled);
    m_host = lineEdit(s.host, "mqttHost", this);
    form->addRow(tr("Broker host:"), m_host);
    m_port = named(new QSpinBox(this), "mqttPort");
    m_port->setRange(1, 65535);
    m_port->setValue(s.port);
    form->addRow(tr("Port:"), m_port);
    m_tls = named(new QCheckBox(tr("TLS"), this), "mqttTls");
    m_tls->setChecked(s.tls);
    form->addRow(m_tls);
    m_caFile = lineEdit(s.caFile, "mqttCaFile", this);
    m_caFile->setPlaceholderText(tr("the CA certificate that signed the broker's (PEM)"));
    form->addRow(tr("CA file:"), m_caFile);
    m_certFile = lineEdit(s.certFile, "mqttCertFile", this);
    m_certFile->setPlaceholderText(tr("optional: a client certificate (PEM)"));
    form->addRow(tr("Client certificate:"), m_certFile);
    m_keyFile = lineEdit(s.keyFile, "mqttKeyFile", this);
    m_keyFile->setPlaceholderText(tr("its key (PEM, not encrypted)"));
    form->addRow(tr("Client key:"), m_keyFile);
    m_user = lineEdit(s.user, "mqttUser", this);
    m_user->setPlaceholderText(tr("empty: no user name"));
    form->addRow(tr("User:"), m_user);
    m_password = lineEdit(QString(), "mqttPassword", this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(
        m_passwordStored ? tr("stored (leave empty to keep it)") : tr("kept in the secret store"));
    form->addRow(tr("Password:"), m_password);
    m_prefix = lineEdit(s.prefix, "mqttPrefix", this);
    form->addRow(tr("Topic prefix:"), m_prefix);
    m_vehicle = lineEdit(s.vehicle, "mqttVehicle", this);
    form->addRow(tr("Vehicle name:"), m_vehicle);
    m_qos = named(new QComboBox(this), "mqttQos");
    m_qos->addItem(tr("0: at most once"), 0);
    m_qos->addItem(tr("1: at least once (held while the broker is lost)"), 1);
    m_qos->setCurrentIndex(m_qos->findData(s.qos));
    form->addRow(tr("QoS:"), m_qos);
    m_retain = named(new QCheckBox(tr("Retain the last value of each topic"), this), "mqttRetain");
    m_retain->setChecked(s.retain);
    form->addRow(m_retain);
    m_units = named(new QComboBox(this), "mqttUnits");
    m_units->addItem(tr("In the units of the Units page"), true);
    m_units->addItem(tr("As measured"), false);
    m_units->setCurrentIndex(m_units->findData(s.userUnits));
    form->addRow(tr("Units:"), m_units);
    m_minInterval = named(new QSpinBox(this), "mqttMinInterval");
    m_minInterval->setRange(0, 3600 * 1000);
    m_minInterval->setSuffix(tr(" ms"));
    m_minInterval->setSpecialValueText(tr("every value"));
    m_minInterval->setValue(s.minIntervalMs);
    m_minInterval->setToolTip(tr("The shortest time between two values of one topic; values in "
                                 "between are thinned out (counted, not lost)."));
    form->addRow(tr("Minimum interval per topic:"), m_minInterval);
    m_holdLimit = named(new QSpinBox(this), "mqttHoldLimit");
    m_holdLimit->setRange(1, 10000000);
    m_holdLimit->setValue(s.holdLimit);
    m_holdLimit->setToolTip(tr("Values held while the broker cannot be reached; beyond it the "
                               "oldest are dropped, counted and said."));
    form->addRow(tr("Values held at most:"), m_holdLimit);
    m_discovery
        = named(new QCheckBox(tr("Home Assistant discovery (a config topic per value)"), this),
            "mqttDiscovery");
    m_discovery->setChecked(s.discovery);
    form->addRow(m_discovery);
    m_discoveryPrefix = lineEdit(s.discoveryPrefix, "mqttDiscoveryPrefix", this);
    form->addRow(tr("Discovery prefix:"), m_discoveryPrefix);
    m_status = named(new QLabel(this), "mqttPageStatus");
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    layout->addStretch(1);
    if (!storeError.isEmpty())
        m_status->setText(tr("The secret store could not be read: %1").arg(storeError));

    for (QLineEdit *edit :
        {m_host, m_caFile, m_certFile, m_keyFile, m_prefix, m_vehicle, m_discoveryPrefix})
        connect(edit, &QLineEdit::textChanged, this, &MqttSettingsPage::showProblem);
    for (QCheckBox *box : {m_enabled, m_tls, m_discovery})
        connect(box, &QCheckBox::toggled, this, &MqttSettingsPage::showProblem);
}

MqttSettings MqttSettingsPage::fields() const
{
    MqttSettings s;
    s.enabled = m_enabled->isChecked();
    s.host = m_host->text().trimmed();
    s.port = quint16(m_port->value());
    s.tls = m_tls->isChecked();
    s.caFile = m_caFile->text().trimmed();
    s.certFile = m_certFile->text().trimmed();
    s.keyFile = m_keyFile->text().trimmed();
    s.user = m_user->text().trimmed();
    s.prefix = m_prefix->text().trimmed();
    s.vehicle = m_vehicle->text().trimmed();
    s.qos = m_qos->currentData().toInt();
    s.retain = m_retain->isChecked();
    s.userUnits = m_units->currentData().toBool();
    s.minIntervalMs = m_minInterval->value();
    s.holdLimit = m_holdLimit->value();
    s.discovery = m_discovery->isChecked();
    s.discoveryPrefix = m_discoveryPrefix->text().trimmed();
    return s;
}

bool MqttSettingsPage::changed() const
{
    return !m_password->text().isEmpty() || fields() != m_opened;
}

bool MqttSettingsPage::save(QString *error)
{
    if (!changed())
        return true;
    const MqttSettings s = fields();
    QString why;
    if (!s.save(m_password->text(), &why)) {
        m_status->setText(tr("Not kept: %1.").arg(why));
        if (error)
            *error = why;
        return false;
    }
    if (!m_password->text().isEmpty()) {
        m_passwordStored = true;
        m_password->clear();
        m_password->setPlaceholderText(tr("stored (leave empty to keep it)"));
    }
    m_opened = s;
    m_status->clear();
    return true;
}

void MqttSettingsPage::showProblem()
{
    QString problem;
    const MqttSettings s = fields();
    if (s.enabled && !s.isUsable(&problem))
        m_status->setText(problem);
    else
        m_status->clear();
}
