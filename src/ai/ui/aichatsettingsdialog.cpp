/*
 * Fills its fields from the stored settings, swaps the prompt text when another choice is picked,
 * and stores everything in one place, the done override. QDialog sends the Close button, Escape
 * and the window's close button through reject to done, so no field needs a save of its own. There
 * the prompt file is written first; the step count and the file name follow only when that write
 * succeeded.
 */
#include "ai/ui/aichatsettingsdialog.h"

#include "ai/systemprompt.h"
#include "core/appsettings.h"
#include "core/settingsbinder.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

AIChatSettingsDialog::AIChatSettingsDialog(const QString &promptInUse, QWidget *parent)
    : QDialog(parent)
    , m_promptCombo(new QComboBox(this))
    , m_maxToolCallsSpin(new QSpinBox(this))
    , m_binder(new SettingsBinder(this))
    , m_promptEdit(new QPlainTextEdit(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Close, this))
{
    setWindowTitle(QStringLiteral("AI Chat Settings"));
    resize(700, 500);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();

    m_promptCombo->setObjectName(QStringLiteral("promptCombo"));
    for (const SystemPrompt::Choice &choice : SystemPrompt::choices())
        m_promptCombo->addItem(choice.text, choice.data);
    const AppSettings &settings = AppSettings::instance();
    const QString stored = settings.get(SettingsKeys::AiSystemPromptFile);
    // Finds the entry whose data is the stored file name. A name that no entry carries gives -1,
    // and the custom entry is taken instead.
    int current
        = m_promptCombo->findData(stored, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (current < 0)
        current = m_promptCombo->findData(QString::fromLatin1(SystemPrompt::CustomChoice));
    m_promptCombo->setCurrentIndex(current);
    form->addRow(QStringLiteral("System prompt:"), m_promptCombo);

    m_maxToolCallsSpin->setObjectName(QStringLiteral("maxToolCallsSpin"));
    m_maxToolCallsSpin->setSuffix(QStringLiteral(" steps"));
    m_maxToolCallsSpin->setToolTip(
        QStringLiteral("Tool steps the model may take for one message before it is asked to "
                       "summarise; the prompt announces the same number."));
    m_binder->bind(m_maxToolCallsSpin, SettingsKeys::AiMaxToolCalls);
    m_binder->load();
    form->addRow(QStringLiteral("Tool steps per message:"), m_maxToolCallsSpin);
    layout->addLayout(form);

    m_promptEdit->setObjectName(QStringLiteral("promptEdit"));
    m_promptEdit->setPlaceholderText(QStringLiteral("Enter custom system prompt here..."));
    m_promptEdit->setFont(QFont(QStringLiteral("Cascadia Mono"), 10));
    m_promptEdit->setMinimumHeight(300);
    const QString choice = m_promptCombo->currentData().toString();
    QString text;
    if (choice == QLatin1String(SystemPrompt::CustomChoice))
        text = promptInUse;
    else
        SystemPrompt::readFile(choice, &text);
    m_promptEdit->setPlainText(text);
    layout->addWidget(m_promptEdit);

    layout->addWidget(m_buttons);
    m_buttons->setToolTip(QStringLiteral("Every change is kept, however the window is closed."));
    // The Close button has the reject role, so it raises rejected, not accepted; reject then calls
    // the virtual done.
    connect(m_buttons, &QDialogButtonBox::rejected, this, &AIChatSettingsDialog::reject);
    // Connected only after the index and the text are set, so filling the combo does not run the
    // slot.
    connect(m_promptCombo, &QComboBox::currentIndexChanged, this,
        &AIChatSettingsDialog::onPromptChoiceChanged);
}

// Picking the custom entry leaves the text as it is, so a shipped prompt can be the start of a
// custom one. Another choice replaces the text, but only once its file was read.
void AIChatSettingsDialog::onPromptChoiceChanged(int index)
{
    const QString choice = m_promptCombo->itemData(index).toString();
    QString text;
    if (choice != QLatin1String(SystemPrompt::CustomChoice)
        && SystemPrompt::readFile(choice, &text))
        m_promptEdit->setPlainText(text);
}

void AIChatSettingsDialog::done(int result)
{
    // The code passed in does not matter: closing normally arrives as Rejected, yet ends as
    // Accepted once the text is written.
    Q_UNUSED(result)
    const QString file = SystemPrompt::fileOfChoice(m_promptCombo->currentData().toString());
    QString error;
    if (!SystemPrompt::writeFile(file, m_promptEdit->toPlainText(), &error)) {
        // Cancel is the default, so pressing Enter keeps the edit; returning without calling the
        // base done leaves the dialog open.
        const QMessageBox::StandardButton answer
            = QMessageBox::warning(this, QStringLiteral("AI Chat Settings"),
                QStringLiteral("The system prompt was not saved.\n\n%1\n\nClose anyway and "
                               "discard the changes?")
                    .arg(error),
                QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
        // Calls the base version, since this override would try to write the file again.
        if (answer == QMessageBox::Discard)
            QDialog::done(QDialog::Rejected);
        return;
    }
    m_binder->save();
    AppSettings::instance().set(SettingsKeys::AiSystemPromptFile, file);
    QDialog::done(QDialog::Accepted);
}
