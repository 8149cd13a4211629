#pragma once
// The chat panel's settings: which system prompt file to use (three shipped ones or a custom
// text), its text, and the number of tool calls the prompt announces. OK writes the text to the
// chosen file in the working folder and stores the choice; when the file cannot be written the
// dialog says so and stays open, so the edit is not lost. GUI thread.

#include <QDialog>
#include <QString>

class QComboBox;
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
    void accept() override;

private slots:
    void onPromptChoiceChanged(int index);

private:
    QComboBox *m_promptCombo;
    QSpinBox *m_maxToolCallsSpin;
    QPlainTextEdit *m_promptEdit;
    QDialogButtonBox *m_buttons;
};
