#include "remote/ui/relaysettingsdialog.h"

#include "remote/relaysettings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

RelaySettingsDialog::RelaySettingsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Phone Streaming Relay"));
    setObjectName(QStringLiteral("RelaySettingsDialog"));
    QString error;
    const RelaySettings relay = RelaySettings::load(true, &error);

    m_host = new QLineEdit(relay.host, this);
    m_host->setObjectName(QStringLiteral("relayHost"));
    m_host->setPlaceholderText(tr("empty: phone streaming off"));
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("relayPort"));
    m_port->setRange(1, 65535);
    m_port->setValue(relay.port);
    m_viewerPort = new QSpinBox(this);
    m_viewerPort->setObjectName(QStringLiteral("relayViewerPort"));
    m_viewerPort->setRange(1, 65535);
    m_viewerPort->setValue(relay.viewerPort);
    m_secret = new QLineEdit(this);
    m_secret->setObjectName(QStringLiteral("relaySecret"));
    m_secret->setEchoMode(QLineEdit::Password);
    m_secret->setPlaceholderText(relay.secret.isEmpty() ? tr("%1 characters").arg(RelaySettings::SecretLength)
                                                        : tr("stored (leave empty to keep it)"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("relayStatus"));
    m_status->setWordWrap(true);
    if (!error.isEmpty())
        m_status->setText(tr("The secret store could not be read: %1").arg(error));

    auto *form = new QFormLayout;
    form->addRow(tr("Relay host:"), m_host);
    form->addRow(tr("Relay port:"), m_port);
    form->addRow(tr("Viewer port:"), m_viewerPort);
    form->addRow(tr("Shared secret:"), m_secret);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &RelaySettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RelaySettingsDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
}

void RelaySettingsDialog::accept()
{
    RelaySettings relay;
    relay.host = m_host->text().trimmed();
    relay.port = quint16(m_port->value());
    relay.viewerPort = quint16(m_viewerPort->value());
    if (!relay.save(m_secret->text(), &m_lastError)) {
        m_status->setText(m_lastError);
        return;
    }
    m_lastError.clear();
    m_secret->clear();
    QDialog::accept();
}
