#include "remote/ui/phonepairingwidget.h"

#include "core/backgroundservice.h"
#include "remote/qrcodeimage.h"
#include "remote/websocketaccess.h"

#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int PairingRefreshMs = 500;
constexpr int QrSize = 180;
constexpr int QrQuietZone = 4;

} // namespace

PhonePairingWidget::PhonePairingWidget(BackgroundService *server, QWidget *parent)
    : QWidget(parent)
    , m_server(server)
{
    setObjectName(QStringLiteral("PhonePairingWidget"));
    m_qrCode = new QLabel(this);
    m_qrCode->setObjectName(QStringLiteral("pairingQrCode"));
    m_qrCode->setFixedSize(QrSize, QrSize);
    m_qrCode->setScaledContents(true);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("pairingAddress"));
    m_address->setReadOnly(true);
    m_address->setPlaceholderText(tr("The WebSocket server is not listening"));
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("pairingNote"));
    m_note->setWordWrap(true);
    m_newToken = new QPushButton(tr("New token"), this);
    m_newToken->setObjectName(QStringLiteral("pairingNewToken"));

    auto *text = new QVBoxLayout;
    text->addWidget(
        new QLabel(tr("Scan with the phone, or enter the address in a WebSocket client:"), this));
    text->addWidget(m_address);
    text->addWidget(m_note);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_newToken);
    buttons->addStretch();
    text->addLayout(buttons);
    text->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_qrCode, 0, Qt::AlignTop);
    layout->addLayout(text, 1);

    connect(m_newToken, &QPushButton::clicked, this, &PhonePairingWidget::renewToken);
    m_refresh = new QTimer(this);
    m_refresh->setInterval(PairingRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &PhonePairingWidget::refresh);
    m_refresh->start();
    refresh();
}

void PhonePairingWidget::setServer(BackgroundService *server)
{
    m_server = server;
    refresh();
}

QString PhonePairingWidget::reachableHost(const QString &host)
{
    const QHostAddress address(host);
    if (address != QHostAddress(QHostAddress::AnyIPv4)
        && address != QHostAddress(QHostAddress::AnyIPv6))
        return host;
    // Every interface: the first address of a network that is up, IPv4 first.
    QString fallback;
    for (const QHostAddress &candidate : QNetworkInterface::allAddresses()) {
        if (candidate.isLoopback() || candidate.isLinkLocal() || candidate.isMulticast())
            continue;
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate.toString();
        if (fallback.isEmpty())
            fallback = candidate.toString();
    }
    return fallback.isEmpty() ? QStringLiteral("127.0.0.1") : fallback;
}

void PhonePairingWidget::refresh()
{
    const bool listening = m_server && m_server->state() == BackgroundService::State::Listening;
    QString shown;
    QString note = m_error;
    if (listening) {
        const QUrl address(m_server->address());
        const QString host = address.host();
        QString error;
        const QString token = WebSocketAccess::ensureToken(&error);
        if (note.isEmpty() && !error.isEmpty())
            note = tr("The secret store could not keep the token (%1): it holds until Morva ends.")
                       .arg(error);
        shown
            = WebSocketAccess::pairingAddress(reachableHost(host), quint16(address.port()), token);
        if (QHostAddress(host).isLoopback() && note.isEmpty()) {
            note = tr("The server listens on %1 only: a phone cannot reach it. To pair a phone, "
                      "tick \"On the local network\" beside the WebSocket server in Settings > "
                      "Service; the server moves there at once.")
                       .arg(host);
        }
    }
    m_newToken->setEnabled(listening);
    m_newToken->setToolTip(listening
            ? tr(
                "Makes a new access token: pages and phones that hold the old one are disconnected "
                "and refused until they get the new one.")
            : tr("The WebSocket server is not listening: start it (Settings > background services) "
                 "to make a new token."));
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
    if (shown == m_shown)
        return;
    m_shown = shown;
    m_address->setText(shown);
    if (shown.isEmpty()) {
        m_qrCode->clear();
        m_qrCode->hide();
        return;
    }
    m_qrCode->setPixmap(QPixmap::fromImage(QrCodeImage::render(shown, QrSize, QrQuietZone)));
    m_qrCode->show();
}

void PhonePairingWidget::renewToken()
{
    QString error;
    WebSocketAccess::renewToken(&error);
    m_error = error.isEmpty()
        ? QString()
        : tr("The secret store could not keep the new token (%1): it holds until Morva ends.")
              .arg(error);
    refresh();
}
