#pragma once
// Where the user sets up phone streaming: the relay host, its port and its viewer page's port (in
// the settings) and the shared secret (in the secret store; the field shows only whether one is
// stored). An empty host switches phone streaming off. What is typed is checked as it is typed:
// the line below the fields says what is wrong. However the dialog closes (Close, Escape, the
// window's close button) it saves what the fields show; what cannot be saved is said and keeps the
// dialog open, unless the user chooses to discard it. GUI thread.

#include "remote/relaysettings.h"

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

    // Saves the fields, when changed, and closes: as accepted, or as rejected when they could not
    // be saved and the user discarded them.
    void done(int result) override;

    // The text of the last refusal, empty when the last closing saved.
    QString lastError() const { return m_lastError; }
    // What keeps the fields from being saved now, empty when they may be.
    QString inputProblem() const;

private:
    void validate();
    // Whether a field differs from what was stored when the dialog opened.
    bool changed() const;
    // Saves the fields; false, with lastError saying why, when they cannot be.
    bool save();

    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QSpinBox *m_viewerPort = nullptr;
    QLineEdit *m_secret = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_close = nullptr;
    RelaySettings m_opened;
    bool m_secretStored = false;
    QString m_storeError;
    QString m_lastError;
};
