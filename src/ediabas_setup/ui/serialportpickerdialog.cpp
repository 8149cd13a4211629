#include "ediabas_setup/ui/serialportpickerdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

SerialPortPickerDialog::SerialPortPickerDialog(QWidget *parent, const QString &currentPort)
    : QDialog(parent)
    , m_currentPort(currentPort)
{
    setObjectName(QStringLiteral("SerialPortPickerDialog"));
    setWindowTitle(tr("Select serial port"));
    setMinimumSize(420, 320);

    auto *layout = new QVBoxLayout(this);
    m_statusLabel = new QLabel(tr("Scanning serial ports…"), this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    layout->addWidget(m_statusLabel);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("portList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list, 1);

    // Ports the system does not list (a pseudo-terminal, a device simulator) are typed in.
    m_typedPort = new QLineEdit(this);
    m_typedPort->setObjectName(QStringLiteral("typedPortEdit"));
    m_typedPort->setPlaceholderText(tr("Or type a port path, e.g. /dev/pts/3"));
    m_typedPort->setClearButtonEnabled(true);
    layout->addWidget(m_typedPort);

    auto *buttons = new QHBoxLayout;
    m_refreshButton = new QPushButton(tr("Refresh"), this);
    m_refreshButton->setObjectName(QStringLiteral("btnRefresh"));
    m_refreshButton->setEnabled(false); // until the first scan, queued below, has finished
    m_useButton = new QPushButton(tr("Use selected"), this);
    m_useButton->setObjectName(QStringLiteral("btnUseSelected"));
    m_useButton->setDefault(true);
    m_useButton->setEnabled(false);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(m_refreshButton);
    buttons->addStretch(1);
    buttons->addWidget(m_useButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    connect(
        m_refreshButton, &QPushButton::clicked, this, &SerialPortPickerDialog::onRefreshClicked);
    connect(m_useButton, &QPushButton::clicked, this, &SerialPortPickerDialog::onAccept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemSelectionChanged, this,
        &SerialPortPickerDialog::updateAcceptButton);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *current) {
        // A port picked from the list replaces a typed path.
        if (current)
            m_typedPort->clear();
        updateAcceptButton();
    });
    connect(
        m_list, &QListWidget::itemActivated, this, &SerialPortPickerDialog::onListItemActivated);
    connect(m_typedPort, &QLineEdit::textEdited, this, [this](const QString &text) {
        // A typed path replaces the choice from the list.
        if (!text.trimmed().isEmpty()) {
            m_list->setCurrentItem(nullptr);
            m_list->clearSelection();
        }
        updateAcceptButton();
    });

    QMetaObject::invokeMethod(this, &SerialPortPickerDialog::startScan, Qt::QueuedConnection);
}

SerialPortPickerDialog::~SerialPortPickerDialog()
{
    dropWatcher();
}

void SerialPortPickerDialog::dropWatcher()
{
    if (!m_watcher)
        return;
    // The scan itself cannot be stopped: it finishes on the pool and nobody hears of it.
    disconnect(m_watcher, nullptr, this, nullptr);
    m_watcher->deleteLater();
    m_watcher = nullptr;
}

void SerialPortPickerDialog::startScan()
{
    m_statusLabel->setText(tr("Scanning serial ports…"));
    m_list->clear();
    m_refreshButton->setEnabled(false);
    updateAcceptButton();

    dropWatcher();
    m_watcher = new QFutureWatcher<QList<PortInfo>>(this);
    connect(
        m_watcher, &QFutureWatcherBase::finished, this, &SerialPortPickerDialog::onScanFinished);
    m_watcher->setFuture(QtConcurrent::run(&SerialPortRanking::scanPorts));
}

void SerialPortPickerDialog::onScanFinished()
{
    if (!m_watcher)
        return;
    populateList(m_watcher->result());
    m_refreshButton->setEnabled(true);
}

void SerialPortPickerDialog::onRefreshClicked()
{
    startScan();
}

void SerialPortPickerDialog::populateList(const QList<PortInfo> &ports)
{
    m_list->clear();
    if (ports.isEmpty()) {
        m_statusLabel->setText(tr("No serial ports detected."));
        updateAcceptButton();
        return;
    }
    m_statusLabel->setText(tr("%1 port(s) detected.").arg(ports.size()));
    // A path the user typed while the ports were scanned stays the choice.
    const bool preselect = !m_currentPort.isEmpty() && m_typedPort->text().trimmed().isEmpty();
    for (const PortInfo &port : ports) {
        QString text = port.portName;
        if (!port.description.isEmpty())
            text += tr(" — %1").arg(port.description);
        if (!port.manufacturer.isEmpty())
            text += tr("  [%1]").arg(port.manufacturer);
        auto *item = new QListWidgetItem(text, m_list);
        item->setData(Qt::UserRole, port.portName);
        if (preselect && port.portName.compare(m_currentPort, Qt::CaseInsensitive) == 0)
            m_list->setCurrentItem(item);
    }
    updateAcceptButton();
}

void SerialPortPickerDialog::updateAcceptButton()
{
    m_useButton->setEnabled(
        m_list->currentItem() != nullptr || !m_typedPort->text().trimmed().isEmpty());
}

void SerialPortPickerDialog::onListItemActivated()
{
    // The activated item is the current one.
    onAccept();
}

void SerialPortPickerDialog::onAccept()
{
    QString port;
    if (QListWidgetItem *item = m_list->currentItem())
        port = item->data(Qt::UserRole).toString();
    else
        port = m_typedPort->text().trimmed();
    if (port.isEmpty())
        return;
    m_selectedPort = port;
    accept();
}
