#pragma once
// Edits the connection settings of EdiabasLib in its EdiabasLib.config: the interface (OBD cable
// or ENET), the OBD COM port and the ENET remote host. Works only while EdiabasLib is the loaded
// implementation. On opening it checks the configured port in the background and proposes the
// detected adapter when the port is missing or implausible. Apply writes all values in one write
// of the file; so does closing the dialog any other way once the user changed a field. A proposed
// port alone is written only by Apply. Modal; GUI thread.

#include "ediabas_setup/ediabaslibconfigfile.h"
#include "ediabas_setup/serialportranking.h"

#include <QDialog>

class ConfiguredPortCheck;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class EdiabasLibConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EdiabasLibConfigDialog(QWidget *parent = nullptr);
    ~EdiabasLibConfigDialog() override;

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
    void refreshFromFile();
    void updateFieldStates();
    void startPortCheck();
    void onPortCheckFinished(const SerialPortRanking::PortCheck &check);

    EdiabasLibConfigFile m_file;
    // The port as the file holds it, and whether its check was started (only with the OBD
    // interface selected: an ENET set-up needs no serial adapter).
    QString m_filePort;
    bool m_portChecked = false;
    ConfiguredPortCheck *m_portCheck = nullptr;

    QLabel *m_fileLabel = nullptr;
    QComboBox *m_interfaceCombo = nullptr;
    QLabel *m_obdPortLabel = nullptr;
    QLineEdit *m_obdPortEdit = nullptr;
    QPushButton *m_portButton = nullptr;
    QLabel *m_enetHostLabel = nullptr;
    QLineEdit *m_enetHostEdit = nullptr;
    QLabel *m_hintLabel = nullptr;
    QPushButton *m_applyButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    // Set by the user's own edits and picks, not by the form's loading or detection's proposal.
    bool m_userChanged = false;
};
