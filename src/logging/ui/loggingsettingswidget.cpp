#include "logging/ui/loggingsettingswidget.h"
#include "ui_loggingsettingswidget.h"

#include "core/appsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QKeyEvent>
#include <QSpinBox>

namespace {

// Every form of the process (each logging window has one), GUI thread only.
QList<LoggingSettingsWidget *> &liveForms()
{
    static QList<LoggingSettingsWidget *> forms;
    return forms;
}

} // namespace

LoggingSettingsWidget::LoggingSettingsWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::LoggingSettingsWidget)
{
    m_ui->setupUi(this);
    // Shown as a window of its own: every change is kept at once, so Close is all it needs.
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

    bindFields();
    loadSettings();
    liveForms().append(this);
}

void LoggingSettingsWidget::bindFields()
{
    using namespace SettingsKeys;
    bind(m_ui->chkComma, &LoggingSettings::commaAsDecimalSeparator, LoggingCommaAsDecimalSeparator);
    bind(m_ui->chkFillCols, &LoggingSettings::fillAllColumns, LoggingFillAllColumns);
    bind(m_ui->chkMarker, &LoggingSettings::enableMarkers, LoggingEnableMarkers);
    bind(m_ui->chkColUnit, &LoggingSettings::colUnits, LoggingColUnits);
    bind(m_ui->chkImmediateStart, &LoggingSettings::startImmediately, LoggingStartImmediately);
    bind(m_ui->chkCompatibleCsv, &LoggingSettings::compatibleCsv, LoggingCompatibleCsv);
    bind(m_ui->cmdTimeFormat, &LoggingSettings::timeformat, LoggingTimeFormat);
    bind(m_ui->cmbCSVSep, &LoggingSettings::CSVSeparator, LoggingCsvSeparator);
    bind(m_ui->cmdParamDisplay, &LoggingSettings::resultFormat, LoggingResultFormat);
    bind(m_ui->txtLogFIle, &LoggingSettings::logfilepath, LoggingLogFilePath);
    bind(m_ui->cmbPrefix, &LoggingSettings::logfileprefix, LoggingLogFilePrefix);
    bind(m_ui->spinRowInterval, &LoggingSettings::rowInterval, LoggingRowInterval);
    bind(m_ui->chkUserUnits, &LoggingSettings::userUnits, LoggingUserUnits);
}

template <typename Control, typename Value, typename Signal, typename Get, typename Set>
void LoggingSettingsWidget::bindField(Control *control, Value LoggingSettings::*member,
    const SettingsKeys::Key &key, Signal changed, Get get, Set set)
{
    Field field;
    field.control = control;
    field.toRecord = [this, control, member, get] { m_settings.*member = get(control); };
    field.toControl = [this, control, member, set] { set(control, m_settings.*member); };
    field.keep = [this, member, key] {
        return AppSettings::instance().setValue(key, QVariant::fromValue(m_settings.*member));
    };
    field.take = [this, member](const LoggingSettings &from) { m_settings.*member = from.*member; };
    m_fields.push_back(std::move(field));
    const size_t index = m_fields.size() - 1;
    connect(control, changed, this, [this, index] { onFieldChanged(index); });
}

void LoggingSettingsWidget::bind(
    QCheckBox *box, bool LoggingSettings::*member, const SettingsKeys::Key &key)
{
    bindField(
        box, member, key, &QCheckBox::toggled, [](QCheckBox *c) { return c->isChecked(); },
        [](QCheckBox *c, bool value) { c->setChecked(value); });
}

void LoggingSettingsWidget::bind(
    QComboBox *combo, qint32 LoggingSettings::*member, const SettingsKeys::Key &key)
{
    bindField(
        combo, member, key, &QComboBox::currentIndexChanged,
        [](QComboBox *c) { return c->currentIndex(); },
        [](QComboBox *c, int value) { c->setCurrentIndex(value); });
}

void LoggingSettingsWidget::bind(
    QComboBox *combo, QString LoggingSettings::*member, const SettingsKeys::Key &key)
{
    // Also an empty text: the box must not keep the text of an earlier record.
    bindField(
        combo, member, key, &QComboBox::currentTextChanged,
        [](QComboBox *c) { return c->currentText(); },
        [](QComboBox *c, const QString &value) { c->setCurrentText(value); });
}

void LoggingSettingsWidget::bind(
    QSpinBox *spin, qint32 LoggingSettings::*member, const SettingsKeys::Key &key)
{
    bindField(
        spin, member, key, &QSpinBox::valueChanged, [](QSpinBox *c) { return c->value(); },
        [](QSpinBox *c, int value) { c->setValue(value); });
}

void LoggingSettingsWidget::bind(
    QLineEdit *edit, QString LoggingSettings::*member, const SettingsKeys::Key &key)
{
    bindField(
        edit, member, key, &QLineEdit::textChanged, [](QLineEdit *c) { return c->text(); },
        [](QLineEdit *c, const QString &value) { c->setText(value); });
}

void LoggingSettingsWidget::onFieldChanged(size_t index)
{
    if (m_refreshing)
        return;
    const Field &field = m_fields[index];
    field.toRecord();
    if (!field.keep() && !m_writeFailureShown) {
        m_writeFailureShown = true;
        QMessageBox::warning(this, windowTitle(),
            tr("The logging settings could not be written to %1; changes apply to this session "
               "only.")
                .arg(QDir::toNativeSeparators(AppSettings::instance().path())));
    }
    emit settingsChanged();
    for (LoggingSettingsWidget *other : std::as_const(liveForms())) {
        if (other != this)
            other->takeField(index, m_settings);
    }
}

void LoggingSettingsWidget::takeField(size_t index, const LoggingSettings &from)
{
    const Field &field = m_fields[index];
    field.take(from);
    const bool wasRefreshing = m_refreshing;
    m_refreshing = true;
    field.toControl();
    m_refreshing = wasRefreshing;
    emit settingsChanged();
}

LoggingSettingsWidget::~LoggingSettingsWidget()
{
    liveForms().removeOne(this);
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

void LoggingSettingsWidget::copyControlsToSettings()
{
    for (const Field &field : m_fields)
        field.toRecord();
}

void LoggingSettingsWidget::refreshControls()
{
    const bool wasRefreshing = m_refreshing;
    m_refreshing = true;
    for (const Field &field : m_fields)
        field.toControl();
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

void LoggingSettingsWidget::keyPressEvent(QKeyEvent *event)
{
    // Escape closes it as a dialog's does; nothing is lost by that.
    if (isWindow() && event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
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
