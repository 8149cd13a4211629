#include "logging/ui/loggingsettingswidget.h"
#include "ui_loggingsettingswidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QSpinBox>

LoggingSettingsWidget::LoggingSettingsWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::LoggingSettingsWidget)
{
    m_ui->setupUi(this);
    // Shown as a window of its own: every change applies at once, so Close is all it needs.
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);

    m_refreshing = true;
    const QStringList timeFormats{QStringLiteral("Milliseconds"), QStringLiteral("Time in seconds"),
        QStringLiteral("Current time"), QStringLiteral("System time milliseconds")};
    for (int i = 0; i < timeFormats.size(); ++i)
        m_ui->cmdTimeFormat->addItem(timeFormats.at(i), i);
    const QStringList separators{
        QStringLiteral("Semi-colon"), QStringLiteral("Comma"), QStringLiteral("Tab")};
    for (int i = 0; i < separators.size(); ++i)
        m_ui->cmbCSVSep->addItem(separators.at(i), i);
    m_ui->cmdParamDisplay->addItems(
        {QStringLiteral("Original"), QStringLiteral("Translated"), QStringLiteral("Result name")});
    // The data logger writes one column layout only; the choice is carried, not offered.
    m_ui->widget_3->hide();
    m_refreshing = false;

    for (QCheckBox *box : {m_ui->chkComma, m_ui->chkFillCols, m_ui->chkMarker, m_ui->chkColUnit,
             m_ui->chkImmediateStart, m_ui->chkCompatibleCsv, m_ui->chkUserUnits})
        connect(box, &QCheckBox::toggled, this, &LoggingSettingsWidget::onSettingChanged);
    for (QComboBox *combo : {m_ui->cmdTimeFormat, m_ui->cmbCSVSep, m_ui->cmdParamDisplay})
        connect(
            combo, &QComboBox::currentIndexChanged, this, &LoggingSettingsWidget::onSettingChanged);
    connect(
        m_ui->txtLogFIle, &QLineEdit::textChanged, this, &LoggingSettingsWidget::onSettingChanged);
    connect(m_ui->spinRowInterval, &QSpinBox::valueChanged, this,
        &LoggingSettingsWidget::onSettingChanged);
    connect(m_ui->cmbPrefix, &QComboBox::currentTextChanged, this,
        &LoggingSettingsWidget::onSettingChanged);

    loadSettings();
}

LoggingSettingsWidget::~LoggingSettingsWidget()
{
    delete m_ui;
}

void LoggingSettingsWidget::setSettings(const LoggingSettings &settings)
{
    m_settings = settings;
    refreshControls();
}

void LoggingSettingsWidget::saveSettings()
{
    copyControlsToSettings();
    m_settings.save();
}

void LoggingSettingsWidget::loadSettings()
{
    m_settings.load();
    rebuildPrefixList();
    refreshControls();
}

void LoggingSettingsWidget::onSettingChanged()
{
    if (m_refreshing)
        return;
    copyControlsToSettings();
    emit settingsChanged();
}

void LoggingSettingsWidget::copyControlsToSettings()
{
    m_settings.timeformat = m_ui->cmdTimeFormat->currentIndex();
    m_settings.CSVSeparator = m_ui->cmbCSVSep->currentIndex();
    m_settings.resultFormat = m_ui->cmdParamDisplay->currentIndex();
    m_settings.logfilepath = m_ui->txtLogFIle->text();
    m_settings.logfileprefix = m_ui->cmbPrefix->currentText();
    m_settings.commaAsDecimalSeparator = m_ui->chkComma->isChecked();
    m_settings.fillAllColumns = m_ui->chkFillCols->isChecked();
    m_settings.enableMarkers = m_ui->chkMarker->isChecked();
    m_settings.colUnits = m_ui->chkColUnit->isChecked();
    m_settings.startImmediately = m_ui->chkImmediateStart->isChecked();
    m_settings.compatibleCsv = m_ui->chkCompatibleCsv->isChecked();
    m_settings.rowInterval = m_ui->spinRowInterval->value();
    m_settings.userUnits = m_ui->chkUserUnits->isChecked();
}

void LoggingSettingsWidget::refreshControls()
{
    const bool wasRefreshing = m_refreshing;
    m_refreshing = true;
    m_ui->cmdTimeFormat->setCurrentIndex(m_settings.timeformat);
    m_ui->cmbCSVSep->setCurrentIndex(m_settings.CSVSeparator);
    m_ui->cmdParamDisplay->setCurrentIndex(m_settings.resultFormat);
    m_ui->txtLogFIle->setText(m_settings.logfilepath);
    // Also an empty prefix: the box must not keep the text of an earlier record.
    m_ui->cmbPrefix->setCurrentText(m_settings.logfileprefix);
    m_ui->chkComma->setChecked(m_settings.commaAsDecimalSeparator);
    m_ui->chkFillCols->setChecked(m_settings.fillAllColumns);
    m_ui->chkMarker->setChecked(m_settings.enableMarkers);
    m_ui->chkColUnit->setChecked(m_settings.colUnits);
    m_ui->chkImmediateStart->setChecked(m_settings.startImmediately);
    m_ui->chkCompatibleCsv->setChecked(m_settings.compatibleCsv);
    m_ui->spinRowInterval->setValue(m_settings.rowInterval);
    m_ui->chkUserUnits->setChecked(m_settings.userUnits);
    m_refreshing = wasRefreshing;
}

void LoggingSettingsWidget::rebuildPrefixList()
{
    const bool wasRefreshing = m_refreshing;
    m_refreshing = true;
    m_ui->cmbPrefix->clear();
    for (const QString &part : m_settings.logfileprefix.split(QLatin1Char(','), Qt::SkipEmptyParts))
        m_ui->cmbPrefix->addItem(part);
    m_refreshing = wasRefreshing;
}

void LoggingSettingsWidget::on_pushButton_2_clicked()
{
    QFileDialog dialog(this, QString(), QString(), QString());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList selected = dialog.selectedFiles();
    if (selected.isEmpty())
        return;
    m_ui->txtLogFIle->setText(QDir::toNativeSeparators(selected.first()));
}
