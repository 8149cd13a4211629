#include "remote/ui/relaysettingsdialog.h"

#include "remote/relaysettings.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// A line edit wide enough for its placeholder, so that the hint is read whole.
void fitPlaceholder(QLineEdit *edit)
{
    const int text = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
    edit->setMinimumWidth(text + edit->fontMetrics().averageCharWidth() * 4);
}

} // namespace

RelaySettingsDialog::RelaySettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Phone Streaming Relay"));
    setObjectName(QStringLiteral("RelaySettingsDialog"));
    const RelaySettings relay = RelaySettings::load(true, &m_storeError);
    m_secretStored = !relay.secret.isEmpty();
    m_opened = relay;

    auto *intro = new QLabel(
        tr("A plot window streams its live values to a phone through a relay server. Set the "
           "relay's "
           "host and the shared secret it expects (from whoever runs the relay). Then press "
           "Streaming... in a plot window, tick Enable Streaming and scan the QR code with the "
           "phone's camera: the phone's browser shows the values."),
        this);
    intro->setObjectName(QStringLiteral("relayIntro"));
    intro->setWordWrap(true);
    m_host = new QLineEdit(relay.host, this);
    m_host->setObjectName(QStringLiteral("relayHost"));
    m_host->setPlaceholderText(tr("host name or address; empty: phone streaming off"));
    fitPlaceholder(m_host);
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
    m_secret->setMaxLength(256);
    m_secret->setPlaceholderText(m_secretStored
            ? tr("stored (leave empty to keep it)")
            : tr("%1 characters").arg(RelaySettings::SecretLength));
    fitPlaceholder(m_secret);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("relayStatus"));
    m_status->setWordWrap(true);

    auto *form = new QFormLayout;
    form->addRow(tr("Relay host:"), m_host);
    form->addRow(tr("Relay port:"), m_port);
    form->addRow(tr("Viewer port:"), m_viewerPort);
    form->addRow(tr("Shared secret:"), m_secret);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_close = buttons->button(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &RelaySettingsDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    // Sized to what it holds, the title included: a narrow dialog cuts the window manager's title.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    intro->setMinimumWidth(fontMetrics().averageCharWidth() * 56);

    connect(m_host, &QLineEdit::textChanged, this, &RelaySettingsDialog::validate);
    connect(m_secret, &QLineEdit::textChanged, this, &RelaySettingsDialog::validate);
    validate();
    adjustSize();
}

QString RelaySettingsDialog::inputProblem() const
{
    QString problem;
    const QString host = m_host->text().trimmed();
    if (!RelaySettings::isValidHost(host, &problem))
        return problem;
    const QString secret = m_secret->text();
    if (!secret.isEmpty() && !RelaySettings::isValidSecret(secret, &problem))
        return tr("%1 (%2 typed).").arg(problem).arg(secret.size());
    if (!host.isEmpty() && secret.isEmpty() && !m_secretStored)
        return tr("Enter the relay's shared secret: none is stored yet.");
    return QString();
}

void RelaySettingsDialog::validate()
{
    const QString problem = inputProblem();
    m_close->setToolTip(problem.isEmpty() ? tr("Saves what the fields show.")
                                          : tr("Cannot be saved yet: %1").arg(problem));
    QString text = problem;
    if (text.isEmpty() && !m_storeError.isEmpty())
        text = tr("The secret store could not be read: %1").arg(m_storeError);
    if (text.isEmpty() && m_host->text().trimmed().isEmpty())
        text = tr("Without a host, phone streaming stays off.");
    m_status->setText(text);
}

bool RelaySettingsDialog::changed() const
{
    return m_host->text().trimmed() != m_opened.host || m_port->value() != m_opened.port
        || m_viewerPort->value() != m_opened.viewerPort || !m_secret->text().isEmpty();
}

bool RelaySettingsDialog::save()
{
    RelaySettings relay;
    relay.host = m_host->text().trimmed();
    relay.port = quint16(m_port->value());
    relay.viewerPort = quint16(m_viewerPort->value());
    m_lastError = inputProblem();
    if (!m_lastError.isEmpty() || !relay.save(m_secret->text(), &m_lastError)) {
        m_status->setText(m_lastError);
        return false;
    }
    m_lastError.clear();
    m_secret->clear();
    return true;
}

void RelaySettingsDialog::done(int result)
{
    Q_UNUSED(result)
    if (!changed() || save()) {
        QDialog::done(QDialog::Accepted);
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::warning(this, windowTitle(),
        tr("%1\n\nClose anyway and discard the changes?").arg(m_lastError),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Discard)
        QDialog::done(QDialog::Rejected);
}
