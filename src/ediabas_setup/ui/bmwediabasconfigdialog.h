#pragma once
// Edits the connection of BMW's own EDIABAS: the Interface of ediabas.ini ("STD:" and an obd.ini
// section, or "ENET") and the Port of that section in obd.ini. Works only while BMW EDIABAS is the
// loaded implementation. On opening an OBD interface it checks the configured port in the
// background and proposes the detected adapter, in obd.ini's "Com" form, when the port is missing
// or implausible. Apply writes, and so does closing the dialog any other way once the user changed
// a field (a proposed port alone is written only by Apply); a write never leaves the two files
// disagreeing. Modal; GUI thread.

#include "ediabas_setup/bmwediabasinifile.h"
#include "ediabas_setup/serialportranking.h"

#include <QDialog>

class ConfiguredPortCheck;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class BmwEdiabasConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BmwEdiabasConfigDialog(QWidget *parent = nullptr);
    ~BmwEdiabasConfigDialog() override;

    // Whether the background check of the configured port is still running.
    bool isCheckingPort() const;

    // A change the user made is written however the dialog closes (Close, Escape, the window's
    // close button), as Apply writes it.
    void done(int result) override;

private slots:
    void onInterfaceChanged(int index);
    void onConfigurePortClicked();
    void onApplyClicked();

private:
    void refreshFromFiles();
    void populateInterfaceCombo();
    void updateFieldStates();
    // The obd.ini section of the selected interface; empty for ENET and other values.
    QString selectedSection() const;
    // The port row for the selected interface: empty for ENET, else loadPort.
    void showSelectedInterface();
    // Puts the section's Port into the field and checks it in the background.
    void loadPort(const QString &section);
    void onPortCheckFinished(const SerialPortRanking::PortCheck &check);

    BmwEdiabasIniFile m_files;
    // The port as obd.ini holds it for the section whose check runs.
    QString m_filePort;
    QString m_checkedSection;
    ConfiguredPortCheck *m_portCheck = nullptr;

    QLabel *m_ediabasIniLabel = nullptr;
    QLabel *m_obdIniLabel = nullptr;
    QComboBox *m_interfaceCombo = nullptr;
    QLabel *m_portLabel = nullptr;
    QLineEdit *m_portEdit = nullptr;
    QPushButton *m_portButton = nullptr;
    QLabel *m_hintLabel = nullptr;
    QPushButton *m_applyButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    // Set by the user's own edits and picks, not by the form's loading or detection's proposal.
    bool m_userChanged = false;
};
