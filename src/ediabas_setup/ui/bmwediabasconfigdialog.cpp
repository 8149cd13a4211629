#include "ediabas_setup/ui/bmwediabasconfigdialog.h"

#include "core/morvalog.h"
#include "ediabas_setup/ui/configuredportcheck.h"
#include "ediabas_setup/ui/ediabasconfigform.h"
#include "ediabas_setup/ui/serialportpickerdialog.h"
#include "platform/ediabasinstalllayout.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const BmwEdiabasConfigDialogLog = "ediabas";

bool isStdInterface(const QString &value)
{
    return value.startsWith(QLatin1String("STD:"), Qt::CaseInsensitive);
}

} // namespace

BmwEdiabasConfigDialog::BmwEdiabasConfigDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("BmwEdiabasConfigDialog"));
    setWindowTitle(tr("Configure BMW EDIABAS"));
    setMinimumWidth(560);

    auto *layout = new QVBoxLayout(this);
    m_ediabasIniLabel = EdiabasConfigForm::newFileLabel(this);
    m_ediabasIniLabel->setObjectName(QStringLiteral("ediabasIniLabel"));
    m_obdIniLabel = EdiabasConfigForm::newFileLabel(this);
    m_obdIniLabel->setObjectName(QStringLiteral("obdIniLabel"));
    for (QLabel *label : {m_ediabasIniLabel, m_obdIniLabel}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    m_interfaceCombo = new QComboBox(this);
    m_interfaceCombo->setObjectName(QStringLiteral("interfaceCombo"));
    m_interfaceCombo->setToolTip(
        tr("Selects which connection EDIABAS uses. The list shows every [SECTION] found in "
           "obd.ini plus ENET. The chosen value is written to ediabas.ini's Interface= key."));
    grid->addWidget(new QLabel(tr("Interface:"), this), 0, 0);
    grid->addWidget(m_interfaceCombo, 0, 1, 1, 2);
    m_portLabel = new QLabel(tr("OBD COM port:"), this);
    m_portEdit = new QLineEdit(this);
    m_portEdit->setObjectName(QStringLiteral("portEdit"));
    m_portEdit->setPlaceholderText(tr("Com4"));
    m_portEdit->setToolTip(
        tr("EDIABAS expects 'Com<N>' format (case-insensitive). Written to the [SECTION] selected "
           "above, key Port="));
    m_portButton = new QPushButton(tr("Configure port..."), this);
    m_portButton->setObjectName(QStringLiteral("btnConfigurePort"));
    grid->addWidget(m_portLabel, 1, 0);
    grid->addWidget(m_portEdit, 1, 1);
    grid->addWidget(m_portButton, 1, 2);
    layout->addLayout(grid);

    m_hintLabel = EdiabasConfigForm::newHintLabel(this);
    layout->addWidget(m_hintLabel);
    layout->addSpacing(4);
    layout->addWidget(EdiabasConfigForm::newNoteLabel(
        tr("Changes are written to ediabas.ini and obd.ini next to BMW's %1. They take effect the "
           "next time "
           "EDIABAS opens a session (apiInit) — restart Morva to be sure.")
            .arg(platform::EdiabasInstallLayout::apiLibraryFileName()),
        this));
    layout->addLayout(EdiabasConfigForm::newButtonRow(this, &m_applyButton, &m_closeButton));

    m_portCheck = new ConfiguredPortCheck(this);
    connect(m_portCheck, &ConfiguredPortCheck::finished, this,
        &BmwEdiabasConfigDialog::onPortCheckFinished);
    connect(m_interfaceCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &BmwEdiabasConfigDialog::onInterfaceChanged);
    connect(
        m_portButton, &QPushButton::clicked, this, &BmwEdiabasConfigDialog::onConfigurePortClicked);
    connect(m_applyButton, &QPushButton::clicked, this, &BmwEdiabasConfigDialog::onApplyClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_interfaceCombo, &QComboBox::activated, this, [this] { m_userChanged = true; });
    connect(m_portEdit, &QLineEdit::textEdited, this, [this] { m_userChanged = true; });

    if (m_files.isAvailable()) {
        refreshFromFiles();
        return;
    }
    m_ediabasIniLabel->setText(
        tr("BMW EDIABAS is not currently loaded. This dialog only configures BMW's ediabas.ini / "
           "obd.ini when it is the active EDIABAS implementation."));
    m_obdIniLabel->clear();
    for (QWidget *widget :
        {static_cast<QWidget *>(m_interfaceCombo), static_cast<QWidget *>(m_portEdit),
            static_cast<QWidget *>(m_portButton), static_cast<QWidget *>(m_applyButton)})
        widget->setEnabled(false);
}

BmwEdiabasConfigDialog::~BmwEdiabasConfigDialog() = default;

bool BmwEdiabasConfigDialog::isCheckingPort() const
{
    return m_portCheck->isRunning();
}

void BmwEdiabasConfigDialog::populateInterfaceCombo()
{
    const QSignalBlocker blocker(m_interfaceCombo);
    m_interfaceCombo->clear();
    const QStringList sections = m_files.obdSections();
    for (const QString &section : sections) {
        const QString value = QStringLiteral("STD:") + section;
        m_interfaceCombo->addItem(value, value);
    }
    m_interfaceCombo->addItem(QStringLiteral("ENET"), QStringLiteral("ENET"));
    const QString current = m_files.interfaceSetting();
    const int match = m_interfaceCombo->findData(
        current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (match >= 0) {
        m_interfaceCombo->setCurrentIndex(match);
    } else if (!current.isEmpty()) {
        m_interfaceCombo->addItem(current + tr("  (current)"), current);
        m_interfaceCombo->setCurrentIndex(m_interfaceCombo->count() - 1);
    } else {
        m_interfaceCombo->setCurrentIndex(0);
    }
}

void BmwEdiabasConfigDialog::refreshFromFiles()
{
    m_ediabasIniLabel->setText(tr("ediabas.ini: %1").arg(m_files.ediabasIniPath()));
    const QString obdIni = m_files.obdIniPath();
    m_obdIniLabel->setText(obdIni.isEmpty()
            ? tr("obd.ini: (not found — OBD port configuration unavailable)")
            : tr("obd.ini:     %1").arg(obdIni));
    populateInterfaceCombo();
    showSelectedInterface();
}

void BmwEdiabasConfigDialog::showSelectedInterface()
{
    m_hintLabel->hide();
    const QString section = selectedSection();
    if (section.isNull()) {
        // ENET needs no serial adapter: no port check.
        m_portEdit->clear();
        updateFieldStates();
        return;
    }
    loadPort(section);
}

QString BmwEdiabasConfigDialog::selectedSection() const
{
    const QString value = m_interfaceCombo->currentData().toString();
    return isStdInterface(value) ? value.mid(4) : QString();
}

void BmwEdiabasConfigDialog::loadPort(const QString &section)
{
    m_filePort = m_files.port(section);
    MLOG_DEBUG(BmwEdiabasConfigDialogLog,
        QStringLiteral("refreshFromFiles: section='%1' current Port='%2'")
            .arg(m_interfaceCombo->currentData().toString(), m_filePort));
    m_portEdit->setText(m_filePort);
    updateFieldStates();
    m_checkedSection = section;
    m_portCheck->start(m_filePort);
}

void BmwEdiabasConfigDialog::onPortCheckFinished(const SerialPortRanking::PortCheck &check)
{
    const QString checked = m_portCheck->configuredPort();
    MLOG_DEBUG(BmwEdiabasConfigDialogLog,
        ConfiguredPortCheck::verdictLine(check, checked, QStringLiteral("refreshFromFiles")));
    if (!check.detectionRan())
        return;
    if (check.detectedPort.isEmpty()) {
        MLOG_DEBUG(BmwEdiabasConfigDialogLog, "refreshFromFiles: auto-detect returned empty");
        return;
    }
    const QString detected = BmwEdiabasIniFile::obdIniPortValue(check.detectedPort);
    MLOG_DEBUG(BmwEdiabasConfigDialogLog,
        QStringLiteral("refreshFromFiles: auto-detected port='%1'").arg(detected));
    // Another section chosen, or a port typed or picked, while the ports were scanned wins.
    if (selectedSection() != m_checkedSection || m_portEdit->text().trimmed() != checked)
        return;
    m_portEdit->setText(detected);
    EdiabasConfigForm::showHint(m_hintLabel, detected, m_filePort);
}

void BmwEdiabasConfigDialog::updateFieldStates()
{
    const bool enabled = isStdInterface(m_interfaceCombo->currentData().toString())
        && !m_files.obdIniPath().isEmpty();
    m_portLabel->setEnabled(enabled);
    m_portEdit->setEnabled(enabled);
    m_portButton->setEnabled(enabled);
}

void BmwEdiabasConfigDialog::onInterfaceChanged(int index)
{
    Q_UNUSED(index)
    showSelectedInterface();
}

void BmwEdiabasConfigDialog::onConfigurePortClicked()
{
    SerialPortPickerDialog picker(this, m_portEdit->text().trimmed().toUpper());
    if (picker.exec() == QDialog::Accepted && !picker.selectedPort().isEmpty()) {
        m_userChanged = true;
        m_portEdit->setText(BmwEdiabasIniFile::obdIniPortValue(picker.selectedPort()));
    }
}

void BmwEdiabasConfigDialog::onApplyClicked()
{
    const QString value = m_interfaceCombo->currentData().toString();
    if (value.isEmpty()) {
        QMessageBox::warning(this, tr("Apply"), tr("No interface selected."));
        return;
    }
    const QString section = isStdInterface(value) ? value.mid(4) : QString();
    const QString port = section.isNull() ? QString() : m_portEdit->text().trimmed();
    QString error;
    switch (m_files.setInterfaceAndPort(value, section, port, &error)) {
    case BmwEdiabasIniFile::WriteFailure::EdiabasIni:
        QMessageBox::warning(
            this, tr("Apply failed"), tr("Could not update ediabas.ini:\n%1").arg(error));
        return;
    case BmwEdiabasIniFile::WriteFailure::ObdIni:
        QMessageBox::warning(this, tr("Apply failed"),
            tr("Could not update obd.ini section [%1]:\n%2").arg(section, error));
        return;
    case BmwEdiabasIniFile::WriteFailure::None:
        break;
    }
    QMessageBox::information(this, tr("Saved"),
        tr("BMW EDIABAS configuration updated. Restart Morva for the changes to take effect for "
           "the "
           "running EDIABAS session."));
    accept();
}

void BmwEdiabasConfigDialog::done(int result)
{
    result = EdiabasConfigForm::resultOnClose(
        this, result, m_userChanged && m_applyButton->isEnabled(), [this] { onApplyClicked(); });
    if (result >= 0)
        QDialog::done(result);
}
