#pragma once
// Pairing a phone (or any client) with the WebSocket server: the address it connects to with the
// access token ("ws://<host>:<port>/?token=..."), as a QR code for the phone's camera and as text,
// and a "New token" button that makes a new token (WebSocketAccess), which refuses the old one from
// then on: the server closes the clients that hold it. A server bound to every interface is shown
// at this computer's first network address; one bound to loopback only is shown with a note that
// phones cannot reach it. Used by the Phones window and the streaming dialog. GUI thread; it only
// reads the server's state (any thread may).

#include <QWidget>

class BackgroundService;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class PhonePairingWidget : public QWidget
{
    Q_OBJECT

public:
    // server: the WebSocket server; it must outlive the widget, or be taken away first (setServer).
    explicit PhonePairingWidget(BackgroundService *server, QWidget *parent = nullptr);
    // Another server, or none (the widget then shows no address).
    void setServer(BackgroundService *server);

    // The address shown (with its token), empty while the server does not listen.
    QString pairingAddress() const { return m_shown; }
    // Reads the server's state and the token again (also done twice a second while shown).
    void refresh();

    // The host a phone reaches for a server listening on host: an address of this computer's
    // network for "0.0.0.0" and "::", else host itself.
    static QString reachableHost(const QString &host);

private:
    void renewToken();

    BackgroundService *m_server;
    QLabel *m_qrCode = nullptr;
    QLineEdit *m_address = nullptr;
    QLabel *m_note = nullptr;
    QPushButton *m_newToken = nullptr;
    QTimer *m_refresh = nullptr;
    QString m_shown;
    QString m_error;
};
