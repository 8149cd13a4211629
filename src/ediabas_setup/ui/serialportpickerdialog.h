#pragma once
// A small modal dialog that lists the machine's serial ports and lets the user pick the one the
// OBD cable is on, or type the path of a port the system does not list (a pseudo-terminal, say).
// The ports are listed on Qt's global thread pool, so the dialog stays responsive while the
// system is asked; a scan that is superseded or outlives the dialog finishes there and its result
// is dropped. Also the static services that rank the ports as adapters and pick one when the
// choice is clear (synchronous: callers on the GUI thread run them on the pool). GUI thread.

#include "ediabas_setup/serialportranking.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class SerialPortPickerDialog : public QDialog
{
    Q_OBJECT

public:
    using PortInfo = SerialPortRanking::PortInfo;
    using RankedPort = SerialPortRanking::RankedPort;

    explicit SerialPortPickerDialog(
        QWidget *parent = nullptr, const QString &currentPort = QString());
    ~SerialPortPickerDialog() override;

    // The chosen port once the dialog was accepted; empty before.
    QString selectedPort() const { return m_selectedPort; }
    // Whether a scan is under way (for callers and tests that wait for the list).
    bool isScanning() const { return m_watcher != nullptr && !m_watcher->isFinished(); }

    static QList<PortInfo> scanPorts() { return SerialPortRanking::scanPorts(); }
    static int scorePort(const PortInfo &port) { return SerialPortRanking::scorePort(port); }
    static QList<RankedPort> rankPorts() { return SerialPortRanking::rankPorts(); }
    static QString tryAutoDetect() { return SerialPortRanking::tryAutoDetect(); }

private slots:
    void onScanFinished();
    void onRefreshClicked();
    void onListItemActivated();
    void onAccept();

private:
    void startScan();
    void populateList(const QList<PortInfo> &ports);
    void updateAcceptButton();
    void dropWatcher();

    QString m_currentPort;
    QString m_selectedPort;
    QLabel *m_statusLabel = nullptr;
    QListWidget *m_list = nullptr;
    QLineEdit *m_typedPort = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QPushButton *m_useButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QFutureWatcher<QList<PortInfo>> *m_watcher = nullptr;
};
