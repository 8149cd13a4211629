#include "ediabas_setup/ui/ediabaslibconfigdialog.h"

#include "core/morvalog.h"
#include "ediabas_setup/ui/configuredportcheck.h"
#include "ediabas_setup/ui/ediabasconfigform.h"
#include "ediabas_setup/ui/serialportpickerdialog.h"
#include "platform/serialports.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const EdiabasLibConfigDialogLog = "ediabas";

// An empty field writes an empty value; a null text would remove the setting instead.
QString fieldValue(const QLineEdit *field)
{
    const QString text = field->text().trimmed();
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

EdiabasLibConfigDialog::EdiabasLibConfigDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("EdiabasLibConfigDialog"));
    setWindowTitle(tr("Configure EdiabasLib"));
    setMinimumWidth(520);

    auto *layout = new QVBoxLayout(this);
    m_fileLabel = EdiabasConfigForm::newFileLabel(this);
    m_fileLabel->setObjectName(QStringLiteral("fileLabel"));
    layout->addWidget(m_fileLabel);

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    m_interfaceCombo = new QComboBox(this);
    m_interfaceCombo->setObjectName(QStringLiteral("interfaceCombo"));
    m_interfaceCombo->addItem(tr("STD:OBD"), int(EdiabasLibConfigFile::StdObd));
    m_interfaceCombo->addItem(tr("ENET"), int(EdiabasLibConfigFile::Enet));
    grid->addWidget(new QLabel(tr("Interface:"), this), 0, 0);
    grid->addWidget(m_interfaceCombo, 0, 1, 1, 2);

    m_obdPortLabel = new QLabel(tr("OBD port:"), this);
    m_obdPortEdit = new QLineEdit(this);
    m_obdPortEdit->setObjectName(QStringLiteral("obdPortEdit"));
    m_obdPortEdit->setPlaceholderText(platform::SerialPorts::firstRunPort());
    m_portButton = new QPushButton(tr("Configure port..."), this);
    m_portButton->setObjectName(QStringLiteral("btnConfigurePort"));
    m_portButton->setToolTip(tr("List available serial ports and pick one"));
    grid->addWidget(m_obdPortLabel, 1, 0);
    grid->addWidget(m_obdPortEdit, 1, 1);
    grid->addWidget(m_portButton, 1, 2);

    m_enetHostLabel = new QLabel(tr("ENET remote host:"), this);
    m_enetHostEdit = new QLineEdit(this);
    m_enetHostEdit->setObjectName(QStringLiteral("enetHostEdit"));
    m_enetHostEdit->setPlaceholderText(tr("auto:all"));
    m_enetHostEdit->setToolTip(tr("'auto:all' = scan for any reachable ENET adapter. Or specify a "
                                  "fixed IP, e.g. 169.254.13.62"));
    grid->addWidget(m_enetHostLabel, 2, 0);
    grid->addWidget(m_enetHostEdit, 2, 1, 1, 2);
    layout->addLayout(grid);

    m_hintLabel = EdiabasConfigForm::newHintLabel(this);
    layout->addWidget(m_hintLabel);
    layout->addSpacing(4);
    layout->addWidget(EdiabasConfigForm::newNoteLabel(
        tr("Changes are written to EdiabasLib.config. They take effect the next time EDIABAS opens "
           "a session (apiInit). "
           "Restart Morva to be sure."),
        this));
    layout->addLayout(EdiabasConfigForm::newButtonRow(this, &m_applyButton, &m_closeButton));

    m_portCheck = new ConfiguredPortCheck(this);
    connect(m_portCheck, &ConfiguredPortCheck::finished, this,
        &EdiabasLibConfigDialog::onPortCheckFinished);
    connect(m_interfaceCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &EdiabasLibConfigDialog::onInterfaceChanged);
    connect(
        m_portButton, &QPushButton::clicked, this, &EdiabasLibConfigDialog::onConfigurePortClicked);
    connect(m_applyButton, &QPushButton::clicked, this, &EdiabasLibConfigDialog::onApplyClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_interfaceCombo, &QComboBox::activated, this, [this] { m_userChanged = true; });
    connect(m_obdPortEdit, &QLineEdit::textEdited, this, [this] { m_userChanged = true; });
    connect(m_enetHostEdit, &QLineEdit::textEdited, this, [this] { m_userChanged = true; });

    if (!m_file.isAvailable()) {
        m_fileLabel->setText(tr("EdiabasLib is not currently loaded. This dialog only configures "
                                "EdiabasLib.config when "
                                "it is the active EDIABAS implementation."));
        for (QWidget *widget : {static_cast<QWidget *>(m_interfaceCombo),
                 static_cast<QWidget *>(m_obdPortEdit), static_cast<QWidget *>(m_portButton),
                 static_cast<QWidget *>(m_enetHostEdit), static_cast<QWidget *>(m_applyButton)})
            widget->setEnabled(false);
        return;
    }
    refreshFromFile();
}

EdiabasLibConfigDialog::~EdiabasLibConfigDialog() = default;

bool EdiabasLibConfigDialog::isCheckingPort() const
{
    return m_portCheck->isRunning();
}

void EdiabasLibConfigDialog::refreshFromFile()
{
    m_fileLabel->setText(tr("File: %1").arg(m_file.configFilePath()));
    const QSignalBlocker blocker(m_interfaceCombo);
    const int index = m_interfaceCombo->findData(int(m_file.interfaceType()));
    m_interfaceCombo->setCurrentIndex(index < 0 ? 0 : index);

    m_filePort = m_file.obdComPort();
    MLOG_DEBUG(EdiabasLibConfigDialogLog,
        QStringLiteral("refreshFromFile: currentObdComPort from config='%1'").arg(m_filePort));
    m_hintLabel->hide();
    m_obdPortEdit->setText(m_filePort);
    m_enetHostEdit->setText(m_file.enetRemoteHost());
    updateFieldStates();
    if (m_interfaceCombo->currentData().toInt() == EdiabasLibConfigFile::StdObd)
        startPortCheck();
}

void EdiabasLibConfigDialog::startPortCheck()
{
    m_portChecked = true;
    m_portCheck->start(m_obdPortEdit->text().trimmed());
}

void EdiabasLibConfigDialog::onPortCheckFinished(const SerialPortRanking::PortCheck &check)
{
    const QString checked = m_portCheck->configuredPort();
    MLOG_DEBUG(EdiabasLibConfigDialogLog,
        ConfiguredPortCheck::verdictLine(check, checked, QStringLiteral("refreshFromFile")));
    if (!check.detectionRan())
        return;
    if (check.detectedPort.isEmpty()) {
        MLOG_DEBUG(EdiabasLibConfigDialogLog, "refreshFromFile: auto-detect returned empty");
        return;
    }
    MLOG_DEBUG(EdiabasLibConfigDialogLog,
        QStringLiteral("refreshFromFile: auto-detected port='%1'").arg(check.detectedPort));
    // What the user typed or picked while the ports were scanned wins over the proposal.
    if (m_obdPortEdit->text().trimmed() != checked)
        return;
    m_obdPortEdit->setText(check.detectedPort);
    EdiabasConfigForm::showHint(m_hintLabel, check.detectedPort, m_filePort);
}

void EdiabasLibConfigDialog::onInterfaceChanged(int index)
{
    Q_UNUSED(index)
    updateFieldStates();
    if (!m_portChecked && m_interfaceCombo->currentData().toInt() == EdiabasLibConfigFile::StdObd)
        startPortCheck();
}

void EdiabasLibConfigDialog::updateFieldStates()
{
    const int type = m_interfaceCombo->currentData().toInt();
    const bool obd = type == EdiabasLibConfigFile::StdObd;
    const bool enet = type == EdiabasLibConfigFile::Enet;
    m_obdPortLabel->setEnabled(obd);
    m_obdPortEdit->setEnabled(obd);
    m_portButton->setEnabled(obd);
    m_enetHostLabel->setEnabled(enet);
    m_enetHostEdit->setEnabled(enet);
}

void EdiabasLibConfigDialog::onConfigurePortClicked()
{
    SerialPortPickerDialog picker(this, m_obdPortEdit->text().trimmed());
    if (picker.exec() == QDialog::Accepted && !picker.selectedPort().isEmpty()) {
        m_userChanged = true;
        m_obdPortEdit->setText(picker.selectedPort());
    }
}

void EdiabasLibConfigDialog::onApplyClicked()
{
    const int type = m_interfaceCombo->currentData().toInt();
    QList<QPair<QString, QString>> settings{{QStringLiteral("Interface"),
        QString::fromLatin1(EdiabasLibConfigFile::interfaceTypeName(type))}};
    if (type == EdiabasLibConfigFile::StdObd)
        settings.append({QStringLiteral("ObdComPort"), fieldValue(m_obdPortEdit)});
    else if (type == EdiabasLibConfigFile::Enet)
        settings.append({QStringLiteral("EnetRemoteHost"), fieldValue(m_enetHostEdit)});
    QString error;
    if (!m_file.setValues(settings, &error)) {
        QStringList keys;
        for (const auto &setting : settings)
            keys << setting.first;
        QMessageBox::warning(this, tr("Apply failed"),
            tr("Could not set %1:\n%2\n\nEdiabasLib.config was left unchanged.")
                .arg(keys.join(tr(" and ")), error));
        return;
    }
    QMessageBox::information(this, tr("Saved"),
        tr("EdiabasLib.config updated. Restart Morva for the changes to take effect for the "
           "running "
           "EDIABAS session."));
    accept();
}

void EdiabasLibConfigDialog::done(int result)
{
    result = EdiabasConfigForm::resultOnClose(
        this, result, m_userChanged && m_applyButton->isEnabled(), [this] { onApplyClicked(); });
    if (result >= 0)
        QDialog::done(result);
}
