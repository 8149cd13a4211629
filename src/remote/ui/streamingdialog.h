#pragma once
// The small window that streams a job plot window's live values to a phone through the relay:
// its check box connects a MyAppTcpClient to the relay (RelaySettings), shows the viewer link that
// the relay's client id gives, as text and as a QR code for the phone's camera, and forwards the
// window's data lines while the client is authenticated. Closing it only hides it; streaming goes
// on until the box is unchecked or the dialog is destroyed. Given the WebSocket server, it also
// shows how a phone on this network connects to it directly (PhonePairingWidget). GUI thread;
// sendData from another thread is handed over to it.

#include "plots/phonestreamsink.h"
#include "remote/myapptcpclient.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class BackgroundService;
class PhonePairingWidget;

namespace Ui {
class StreamingDialog;
}

class StreamingDialog : public QDialog, public PhoneStreamSink
{
    Q_OBJECT

public:
    // The QR code's target size in pixels and its quiet zone in modules.
    static constexpr int QrTargetSize = 160;
    static constexpr int QrQuietZone = 4;

    explicit StreamingDialog(QWidget *parent = nullptr);
    ~StreamingDialog() override;

    // PhoneStreamSink
    void sendData(const QByteArray &line) override;
    void setReadyToStreamHandler(std::function<void()> handler) override
    {
        m_readyHandler = std::move(handler);
    }
    QWidget *widget() override { return this; }

    // The link shown, empty while there is none.
    QString viewerLink() const { return m_viewerLink; }
    // The client while streaming is on, else null.
    MyAppTcpClient *client() const { return m_client; }
    // Shows the pairing with the WebSocket server, which must outlive the dialog or be taken away
    // first (null).
    void setWebSocketServer(BackgroundService *server);
    PhonePairingWidget *pairing() const { return m_pairing; }

signals:
    void readyToStream();

private slots:
    void on_chkEnableStreaming_toggled(bool checked);
    void onTcpStateChanged(MyAppTcpClient::State state);
    void onTcpAuthenticated(const QString &clientId);
    void onTcpError(const QString &error);

private:
    void forward(const QByteArray &line);
    void stopStreaming();
    void hideQrCode();
    void paintCheckBox(bool checked);

    std::unique_ptr<Ui::StreamingDialog> m_ui;
    MyAppTcpClient *m_client = nullptr;
    PhonePairingWidget *m_pairing = nullptr;
    QString m_viewerLink;
    // The relay's viewer host and port of the connection under way.
    QString m_relayHost;
    quint16 m_viewerPort = 0;
    std::function<void()> m_readyHandler;
};
