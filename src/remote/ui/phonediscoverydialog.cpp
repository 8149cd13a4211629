#include "remote/ui/phonediscoverydialog.h"

#include "remote/ui/phonepairingwidget.h"
#include "remote/websocketserver.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int DiscoveryRefreshMs = 500;
constexpr int DefaultBeaconPort = 9999;

} // namespace

PhoneDiscoveryDialog::PhoneDiscoveryDialog(WebSocketServer *server, QWidget *parent)
    : QWidget(parent)
    , m_server(server)
{
    setWindowTitle(tr("Phones"));
    setObjectName(QStringLiteral("PhoneDiscoveryDialog"));
    auto *pairingBox = new QGroupBox(tr("Pair a phone"), this);
    pairingBox->setObjectName(QStringLiteral("pairingBox"));
    m_pairing = new PhonePairingWidget(server, pairingBox);
    (new QVBoxLayout(pairingBox))->addWidget(m_pairing);
    auto *steps = new QLabel(
        tr("A phone connects itself: scan the code above with its camera, or enter the address in "
           "its WebSocket client; the phone then receives every finished job and the clock ticks. "
           "A phone app that announces itself on the network can be connected from here instead: "
           "tick Listen, wait for it in the list, select it and press Connect."),
        this);
    steps->setObjectName(QStringLiteral("steps"));
    steps->setWordWrap(true);
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("beaconPort"));
    m_port->setRange(1, 65535);
    m_port->setValue(DefaultBeaconPort);
    m_listen = new QCheckBox(tr("Listen for phones on UDP port"), this);
    m_listen->setObjectName(QStringLiteral("listen"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_phones = new QTableWidget(0, 4, this);
    m_phones->setObjectName(QStringLiteral("phones"));
    m_phones->setHorizontalHeaderLabels(
        {tr("Address"), tr("Port"), tr("Last beacon"), tr("Beacon sent from")});
    m_phones->horizontalHeader()->setStretchLastSection(true);
    m_phones->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_phones->setSelectionMode(QAbstractItemView::SingleSelection);
    m_phones->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_connect = new QPushButton(tr("Connect"), this);
    m_connect->setObjectName(QStringLiteral("connect"));
    m_connectAll = new QPushButton(tr("Connect all"), this);
    m_connectAll->setObjectName(QStringLiteral("connectAll"));

    auto *top = new QHBoxLayout;
    top->addWidget(m_listen);
    top->addWidget(m_port);
    top->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_connect);
    buttons->addWidget(m_connectAll);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pairingBox);
    layout->addWidget(steps);
    layout->addLayout(top);
    layout->addWidget(m_status);
    layout->addWidget(m_phones);
    layout->addLayout(buttons);

    connect(m_listen, &QCheckBox::toggled, this, &PhoneDiscoveryDialog::onListenToggled);
    connect(m_connect, &QPushButton::clicked, this, &PhoneDiscoveryDialog::connectSelected);
    connect(m_connectAll, &QPushButton::clicked, this,
        [this] { onServer([](WebSocketServer *s) { s->connectToAllDiscoveredPhones(); }); });
    connect(m_phones, &QTableWidget::itemSelectionChanged, this, &PhoneDiscoveryDialog::refresh);
    m_refresh = new QTimer(this);
    m_refresh->setInterval(DiscoveryRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &PhoneDiscoveryDialog::refresh);
    m_refresh->start();
    refresh();
}

PhoneDiscoveryDialog::~PhoneDiscoveryDialog()
{
    // Listening was the user's choice for this window; it ends with it. Connected phones stay.
    if (m_listen->isChecked())
        onServer([](WebSocketServer *s) { s->stopDiscoveryListener(); });
}

void PhoneDiscoveryDialog::onServer(std::function<void(WebSocketServer *)> call)
{
    WebSocketServer *server = m_server;
    QMetaObject::invokeMethod(
        server, [server, call] { call(server); }, Qt::QueuedConnection);
}

void PhoneDiscoveryDialog::onListenToggled(bool on)
{
    m_port->setEnabled(!on);
    const auto port = quint16(m_port->value());
    if (on)
        onServer([port](WebSocketServer *s) { s->startDiscoveryListener(port); });
    else
        onServer([](WebSocketServer *s) { s->stopDiscoveryListener(); });
}

void PhoneDiscoveryDialog::connectSelected()
{
    const int row = m_phones->currentRow();
    if (row < 0)
        return;
    const QString ip = m_phones->item(row, 0)->text();
    const auto port = quint16(m_phones->item(row, 1)->text().toUInt());
    onServer([ip, port](WebSocketServer *s) { s->connectToPhone(ip, port); });
}

void PhoneDiscoveryDialog::refresh()
{
    const QList<DiscoveredPhone> phones = m_server->discoveredPhones();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString selected = m_phones->currentRow() >= 0
        ? m_phones->item(m_phones->currentRow(), 0)->text() + QLatin1Char(':')
            + m_phones->item(m_phones->currentRow(), 1)->text()
        : QString();
    m_phones->setRowCount(int(phones.size()));
    bool selectedConnectable = false;
    bool anyConnectable = false;
    for (int row = 0; row < phones.size(); ++row) {
        const DiscoveredPhone &phone = phones.at(row);
        const QStringList cells{phone.ip, QString::number(phone.port),
            tr("%1 s ago").arg(std::max<qint64>(0, now - phone.lastSeenMs) / 1000),
            phone.senderMatches
                ? phone.sender
                : tr("%1 (not the address it names: not connected to)").arg(phone.sender)};
        for (int column = 0; column < cells.size(); ++column) {
            QTableWidgetItem *item = m_phones->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                m_phones->setItem(row, column, item);
            }
            item->setText(cells.at(column));
        }
        anyConnectable = anyConnectable || phone.senderMatches;
        if (selected == phone.ip + QLatin1Char(':') + QString::number(phone.port))
            selectedConnectable = phone.senderMatches;
    }
    m_connect->setEnabled(selectedConnectable);
    m_connectAll->setEnabled(anyConnectable);
    const QString unheard = m_server->isDiscovering()
        ? tr("No phone heard yet from the address it names: wait for its beacon.")
        : tr("No phone heard yet: tick Listen first.");
    m_connect->setToolTip(selectedConnectable ? tr("Connects to the selected phone.")
            : anyConnectable ? tr("Select a phone whose beacon came from the address it names.")
                             : unheard);
    m_connectAll->setToolTip(
        anyConnectable ? tr("Connects to every phone heard from the address it names.") : unheard);
    m_status->setText(m_server->isDiscovering()
            ? tr("Listening on UDP port %1; %2 phones heard; %3 clients")
                  .arg(m_server->discoveryPort())
                  .arg(phones.size())
                  .arg(m_server->clientCount())
            : tr("Not listening; %1 clients").arg(m_server->clientCount()));
}
