#pragma once
// The chat panel's settings: which system prompt file to use (three shipped ones or a custom
// text), its text, and the number of tool calls the prompt announces. However the dialog is closed
// (Close, Escape, the window's close button) it writes the text to the chosen file in the working
// folder and stores the choice. When the file cannot be written the dialog says so and stays open,
// so the edit is not lost, unless the user chooses to discard it. GUI thread.

#include <QDialog>
#include <QString>

class QComboBox;
class SettingsBinder;
class QDialogButtonBox;
class QPlainTextEdit;
class QSpinBox;

class AIChatSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // promptInUse: the panel's prompt, shown when the stored choice is the custom text.
    explicit AIChatSettingsDialog(const QString &promptInUse, QWidget *parent = nullptr);

public slots:
    // Keeps what the fields show; closes as accepted, or as rejected when the user discarded an
    // edit that could not be written.
    void done(int result) override;

private slots:
    void onPromptChoiceChanged(int index);

private:
    QComboBox *m_promptCombo;
    QSpinBox *m_maxToolCallsSpin;
    SettingsBinder *m_binder;
    QPlainTextEdit *m_promptEdit;
    QDialogButtonBox *m_buttons;
};
