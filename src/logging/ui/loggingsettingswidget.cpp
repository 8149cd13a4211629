/*
 * Moves the CSV logging options between the form's controls, a LoggingSettings record and the
 * application settings. A control change arrives through SettingsBinder in onRowChanged, which
 * rereads the bound controls into the record, stores the changed row and hands it to takeRow of
 * the other forms. Values cross between binder and record in a hash keyed by
 * SettingsKeys::storedKey. While m_refreshing is set, onRowChanged ignores what the binder
 * reports.
 */
#include "logging/ui/loggingsettingswidget.h"
#include "ui_loggingsettingswidget.h"

#include "core/appsettings.h"
#include "core/settingsbinder.h"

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
    , m_binder(new SettingsBinder(this))
{
    m_ui->setupUi(this);
    // Shown as a window of its own: every change is kept at once, so Close is all it needs.
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);

    m_refreshing = true;
    const QStringList timeFormats{QStringLiteral("Milliseconds"), QStringLiteral("Time in seconds"),
        QStringLiteral("Current time"), QStringLiteral("System time milliseconds")};
    // The item data is the position in the list, so "Current time" carries 2; reordering the texts
    // would change which number each one carries.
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

    // The order matters: loadSettings fills the controls through the binder, so they must be bound
    // by then, and the form joins liveForms last, so takeRow finds it complete.
    bindFields();
    loadSettings();
    liveForms().append(this);
}

void LoggingSettingsWidget::bindFields()
{
    using namespace SettingsKeys;
    m_binder->bind(m_ui->chkComma, LoggingCommaAsDecimalSeparator);
    m_binder->bind(m_ui->chkFillCols, LoggingFillAllColumns);
    m_binder->bind(m_ui->chkMarker, LoggingEnableMarkers);
    m_binder->bind(m_ui->chkColUnit, LoggingColUnits);
    m_binder->bind(m_ui->chkImmediateStart, LoggingStartImmediately);
    m_binder->bind(m_ui->chkCompatibleCsv, LoggingCompatibleCsv);
    m_binder->bind(m_ui->cmdTimeFormat, LoggingTimeFormat);
    m_binder->bind(m_ui->cmbCSVSep, LoggingCsvSeparator);
    m_binder->bind(m_ui->cmdParamDisplay, LoggingResultFormat);
    m_binder->bind(m_ui->txtLogFIle, LoggingLogFilePath);
    m_binder->bind(m_ui->cmbPrefix, LoggingLogFilePrefix);
    m_binder->bind(m_ui->spinRowInterval, LoggingRowInterval);
    m_binder->bind(m_ui->chkUserUnits, LoggingUserUnits);
    connect(m_binder, &SettingsBinder::changed, this, &LoggingSettingsWidget::onRowChanged);
}

void LoggingSettingsWidget::onRowChanged(const SettingsKeys::Key &row)
{
    if (m_refreshing)
        return;
    copyControlsToSettings();
    QVariant kept;
    // Picks the row's value as the record now holds it. Group and key are compared as strings, so
    // row need not be the same Key object that writeTo passes.
    m_settings.writeTo([&row, &kept](const SettingsKeys::Key &key, const QVariant &value) {
        if (qstrcmp(key.group, row.group) == 0 && qstrcmp(key.key, row.key) == 0)
            kept = value;
    });
    // The write stands first in the condition, so it is tried on each change; the flag only holds
    // back repeated messages. After a refused write the other forms still get the value.
    if (!AppSettings::instance().setValue(row, kept) && !m_writeFailureShown) {
        m_writeFailureShown = true;
        QMessageBox::warning(this, windowTitle(),
            tr("The logging settings could not be written to %1; changes apply to this session "
               "only.")
                .arg(QDir::toNativeSeparators(AppSettings::instance().path())));
    }
    emit settingsChanged();
    for (LoggingSettingsWidget *other : std::as_const(liveForms())) {
        if (other != this)
            other->takeRow(row, kept);
    }
}

// Example: another form sets the separator to 1. The hash takes this form's own values, the later
// insert replaces just that one, and the record is read back from the hash. refreshControls runs
// with m_refreshing set, so the change does not bounce back to the other forms through
// onRowChanged.
void LoggingSettingsWidget::takeRow(const SettingsKeys::Key &row, const QVariant &value)
{
    LoggingSettings taken = m_settings;
    QHash<QString, QVariant> values;
    m_settings.writeTo([&values](const SettingsKeys::Key &key, const QVariant &current) {
        values.insert(SettingsKeys::storedKey(key), current);
    });
    values.insert(SettingsKeys::storedKey(row), value);
    taken.readFrom([&values](const SettingsKeys::Key &key) {
        return values.value(SettingsKeys::storedKey(key));
    });
    m_settings = taken;
    refreshControls();
    emit settingsChanged();
}

LoggingSettingsWidget::~LoggingSettingsWidget()
{
    // Leaves the list before anything is deleted, so no other form hands a row to a half-destroyed
    // one. The binder is a child and goes with the widget; m_ui has no parent to delete it.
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
    // The record is loaded first because the prefix list is built from it; the list comes before
    // refreshControls because clearing it afterwards would drop the prefix just shown.
    m_settings.load();
    rebuildPrefixList();
    refreshControls();
}

void LoggingSettingsWidget::copyControlsToSettings()
{
    QHash<QString, QVariant> values;
    m_binder->save([&values](const SettingsKeys::Key &row, const QVariant &value) {
        values.insert(SettingsKeys::storedKey(row), value);
        return true;
    });
    // The fields no control shows (the preset) stay as they are.
    m_settings.writeTo([&values](const SettingsKeys::Key &row, const QVariant &value) {
        // A value read from a control stays, since the record's old one would undo the edit.
        // Filling in the rest matters because readFrom would otherwise get an invalid QVariant for
        // those fields.
        if (!values.contains(SettingsKeys::storedKey(row)))
            values.insert(SettingsKeys::storedKey(row), value);
    });
    m_settings.readFrom([&values](const SettingsKeys::Key &row) {
        return values.value(SettingsKeys::storedKey(row));
    });
}

void LoggingSettingsWidget::refreshControls()
{
    // Restoring the earlier value instead of false keeps an enclosing refresh silent when this
    // runs inside one.
    const bool wasRefreshing = m_refreshing;
    m_refreshing = true;
    QHash<QString, QVariant> values;
    m_settings.writeTo([&values](const SettingsKeys::Key &row, const QVariant &value) {
        values.insert(SettingsKeys::storedKey(row), value);
    });
    m_binder->load([&values](const SettingsKeys::Key &row) {
        return values.value(SettingsKeys::storedKey(row));
    });
    m_refreshing = wasRefreshing;
}

void LoggingSettingsWidget::rebuildPrefixList()
{
    const bool wasRefreshing = m_refreshing;
    m_refreshing = true;
    m_ui->cmbPrefix->clear();
    // "A,,B" gives the two entries A and B; an empty prefix gives none.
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

// Connected by its name when setupUi runs, so the name must keep matching the object pushButton_2.
// Cancelling leaves the path as it was.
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
