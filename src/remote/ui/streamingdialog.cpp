/*
 * Ties one relay connection to the check box: ticking loads the relay settings and opens a client,
 * while unticking or destroying the dialog drops it. The client's signals drive the display, from
 * progress text to the viewer link with its QR code or to an error text, and a successful login
 * ends in readyToStream, which runs the handler set on the dialog. Data lines take their own path:
 * sendData brings them to the dialog's thread, and forward passes them to the client or drops
 * them.
 */
#include "remote/ui/streamingdialog.h"

#include "remote/qrcodeimage.h"
#include "remote/relaysettings.h"
#include "remote/ui/phonepairingwidget.h"
#include "ui_streamingdialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QPixmap>
#include <QThread>

StreamingDialog::StreamingDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::StreamingDialog>())
{
    m_ui->setupUi(this);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, [this] {
        reject();
        hide();
    });
    paintCheckBox(m_ui->chkEnableStreaming->isChecked());
    m_ui->lblQRCode->hide();
    auto *steps = new QLabel(
        tr("1. Tick Enable Streaming: Morva connects to the relay (Tools > Phone Streaming "
           "Relay...).\n"
           "2. Scan the QR code that appears with the phone's camera, or open the link on the "
           "phone.\n"
           "3. The phone's browser shows this window's values while the box stays ticked; "
           "closing this dialog does not stop it."),
        m_ui->groupBox);
    steps->setObjectName(QStringLiteral("lblSteps"));
    steps->setWordWrap(true);
    m_ui->verticalLayout_2->insertWidget(0, steps);
    // Room for the steps and the code as well as the designed size.
    resize(size().expandedTo(sizeHint()));
    // The handler is looked up at each emission, so it may be set or replaced after construction;
    // an empty one is skipped.
    connect(this, &StreamingDialog::readyToStream, this, [this] {
        if (m_readyHandler)
            m_readyHandler();
    });
}

StreamingDialog::~StreamingDialog()
{
    // Has to run while m_ui still exists, because it writes to the widgets as well as releasing
    // the client.
    stopStreaming();
}

void StreamingDialog::setWebSocketServer(BackgroundService *server)
{
    // The pairing box is built once, on the first non-null server. Later calls hand the new
    // server, or null, to the existing widget; null before that does nothing.
    if (m_pairing || !server) {
        if (m_pairing)
            m_pairing->setServer(server);
        return;
    }
    auto *box = new QGroupBox(tr("Phone on this network (WebSocket)"), this);
    box->setObjectName(QStringLiteral("pairingBox"));
    m_pairing = new PhonePairingWidget(server, box);
    (new QVBoxLayout(box))->addWidget(m_pairing);
    // Below the relay's group, above the buttons.
    m_ui->verticalLayout->insertWidget(m_ui->verticalLayout->indexOf(m_ui->buttonBox), box);
    // Grows but never shrinks the dialog: a size of 400x300 with a hint of 380x450 becomes
    // 400x450.
    resize(size().expandedTo(sizeHint()));
}

void StreamingDialog::paintCheckBox(bool checked)
{
    m_ui->chkEnableStreaming->setStyleSheet(
        checked ? QStringLiteral("color: #22C55E;") : QStringLiteral("color: #D4D4D4;"));
}

void StreamingDialog::hideQrCode()
{
    m_ui->lblQRCode->hide();
    m_ui->lblQRCode->clear();
}

// Connected by its name through setupUi, so renaming the slot or the check box would silently cut
// the link.
void StreamingDialog::on_chkEnableStreaming_toggled(bool checked)
{
    paintCheckBox(checked);
    if (!checked) {
        stopStreaming();
        return;
    }
    m_ui->txtUrl->setText(QStringLiteral("Connecting..."));
    hideQrCode();
    QString error;
    const RelaySettings relay = RelaySettings::load(true, &error);
    // A reason reported by load wins; otherwise a missing host is named before a missing secret.
    // The box stays ticked without a client, so another try takes an untick and a new tick.
    if (relay.host.isEmpty() || relay.secret.isEmpty()) {
        if (error.isEmpty())
            error = relay.host.isEmpty() ? QStringLiteral("no relay host is set")
                                         : QStringLiteral("no relay secret is stored");
        onTcpError(QStringLiteral("Phone streaming is not configured: %1").arg(error));
        return;
    }
    // Kept for onTcpAuthenticated, so that the link matches the settings this connection was
    // opened with even if they are edited meanwhile.
    m_relayHost = relay.host;
    m_viewerPort = relay.viewerPort;
    // toggled fires only on a change, so a client from an earlier tick was already released by the
    // untick in between.
    m_client = new MyAppTcpClient(this);
    m_client->setSharedSecret(relay.secret);
    // Connected before connectToHost so that no early state change or error is missed.
    connect(m_client, &MyAppTcpClient::stateChanged, this, &StreamingDialog::onTcpStateChanged);
    connect(m_client, &MyAppTcpClient::authenticated, this, &StreamingDialog::onTcpAuthenticated);
    connect(m_client, &MyAppTcpClient::errorOccurred, this, &StreamingDialog::onTcpError);
    m_client->connectToHost(relay.host, relay.port);
}

void StreamingDialog::stopStreaming()
{
    if (m_client) {
        // Cut off first: a state change caused by the disconnect would otherwise reach the slots
        // and write into the text cleared below.
        m_client->disconnect(this);
        m_client->disconnectFromHost();
        // Deferred, so the client can first return from any code of its own still on the stack.
        m_client->deleteLater();
        m_client = nullptr;
    }
    m_viewerLink.clear();
    m_ui->txtUrl->clear();
    hideQrCode();
}

void StreamingDialog::onTcpStateChanged(MyAppTcpClient::State state)
{
    switch (state) {
    case MyAppTcpClient::Connecting:
        m_ui->txtUrl->setText(QStringLiteral("Connecting..."));
        break;
    case MyAppTcpClient::Authenticating:
        m_ui->txtUrl->setText(QStringLiteral("Authenticating..."));
        break;
    case MyAppTcpClient::Disconnected:
        if (m_ui->chkEnableStreaming->isChecked())
            m_ui->txtUrl->setText(QStringLiteral("Disconnected"));
        break;
    // Nothing to write here: onTcpAuthenticated shows the link and onTcpError the error text.
    case MyAppTcpClient::Authenticated:
    case MyAppTcpClient::Error:
        break;
    }
}

void StreamingDialog::onTcpAuthenticated(const QString &clientId)
{
    RelaySettings relay;
    relay.host = m_relayHost;
    relay.viewerPort = m_viewerPort;
    m_viewerLink = relay.viewerLink(clientId);
    m_ui->txtUrl->setText(m_viewerLink);
    m_ui->lblQRCode->setPixmap(
        QPixmap::fromImage(QrCodeImage::render(m_viewerLink, QrTargetSize, QrQuietZone)));
    m_ui->lblQRCode->show();
    resize(size().expandedTo(sizeHint()));
    // Emitted last, so a handler already finds viewerLink() filled and the code on display.
    emit readyToStream();
}

void StreamingDialog::onTcpError(const QString &error)
{
    m_ui->txtUrl->setText(QStringLiteral("Error: %1").arg(error));
    hideQrCode();
}

void StreamingDialog::sendData(const QByteArray &line)
{
    // The queued call owns a copy of the line and is discarded if the dialog goes first. Lines
    // sent from one thread keep their order.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, line] { forward(line); }, Qt::QueuedConnection);
        return;
    }
    forward(line);
}

void StreamingDialog::forward(const QByteArray &line)
{
    // Checked at delivery, on the dialog's thread: a line that arrives before login or after
    // stopStreaming is dropped, not kept for later.
    if (m_client && m_client->state() == MyAppTcpClient::Authenticated)
        m_client->sendData(line);
}
