#pragma once
// Where the user pairs phones and connects to them: on top the address with the access token that
// a phone scans to connect itself (PhonePairingWidget); below, listening for their UDP beacons runs
// while the box is checked (and stops when the window goes), the phones heard are listed with
// where their beacon came from, and a phone is connected to only on the user's click and only when
// its beacon came from the address it names. The server runs on its own thread: the window asks it
// there and shows a copy of its list, refreshed twice a second. GUI thread.

#include <QWidget>

#include <functional>

class PhonePairingWidget;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;
class WebSocketServer;

class PhoneDiscoveryDialog : public QWidget
{
    Q_OBJECT

public:
    // server must outlive the window (the main window closes it before the server goes).
    explicit PhoneDiscoveryDialog(WebSocketServer *server, QWidget *parent = nullptr);
    ~PhoneDiscoveryDialog() override;

    // Reads the server's list and state again (also done by the window's timer).
    void refresh();

private:
    void onServer(std::function<void(WebSocketServer *)> call);
    void onListenToggled(bool on);
    void connectSelected();

    WebSocketServer *m_server;
    PhonePairingWidget *m_pairing = nullptr;
    QSpinBox *m_port = nullptr;
    QCheckBox *m_listen = nullptr;
    QLabel *m_status = nullptr;
    QTableWidget *m_phones = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_connectAll = nullptr;
    QTimer *m_refresh = nullptr;
};
