#pragma once
// Where the user sets up phone streaming: the relay host, its port and its viewer page's port (in
// the settings) and the shared secret (in the secret store; the field shows only whether one is
// stored). An empty host switches phone streaming off. What is typed is checked as it is typed:
// the line below the fields says what is wrong, and OK stays disabled (its tip saying why) until
// it can be saved. GUI thread.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class RelaySettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RelaySettingsDialog(QWidget *parent = nullptr);

    void accept() override;

    // The text of the last refusal, empty when the last accept saved.
    QString lastError() const { return m_lastError; }
    // What keeps the fields from being saved now, empty when they may be.
    QString inputProblem() const;

private:
    void validate();

    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QSpinBox *m_viewerPort = nullptr;
    QLineEdit *m_secret = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_ok = nullptr;
    bool m_secretStored = false;
    QString m_storeError;
    QString m_lastError;
};
