#pragma once
// Where the user sets up phone streaming: the relay host, its port and its viewer page's port (in
// the settings) and the shared secret (in the secret store; the field shows only whether one is
// stored). An empty host switches phone streaming off. GUI thread.

#include <QDialog>

class QLabel;
class QLineEdit;
class QSpinBox;

class RelaySettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RelaySettingsDialog(QWidget *parent = nullptr);

    void accept() override;

    // The text of the last refusal, empty when the last accept saved.
    QString lastError() const { return m_lastError; }

private:
    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QSpinBox *m_viewerPort = nullptr;
    QLineEdit *m_secret = nullptr;
    QLabel *m_status = nullptr;
    QString m_lastError;
};
