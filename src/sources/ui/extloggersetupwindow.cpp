#include "sources/ui/extloggersetupwindow.h"

#include "ui_extloggersetupwindow.h"

#include "catalog/mainwindowservices.h"
#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/morvalog.h"
#include "core/settingsbinder.h"
#include "sources/aemdatahandler.h"
#include "sources/canadapter.h"
#include "sources/canadapterfe.h"
#include "sources/extsourcemanager.h"
#include "sources/innovatedatahandler.h"
#include "sources/plxdatahandler.h"
#include "sources/q14point7reader.h"
#include "sources/q14point7thread.h"
#include "sources/qextrunnerthread.h"
#include "sources/serialadapteridentity.h"
#include "sources/serialportwatch.h"
#include "sources/techedgewbo2datahandler.h"
#include "sources/techedgewbo2streamhandler.h"

#include <QCloseEvent>
#include <QCollator>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

const char *const ExtLoggerSetupWindowLog = "extsourcemanager";

struct DeviceInfo
{
    int id;
    const char *text;
    // The job of the device's plot window; null where the source fills it (PLX) or none is started.
    const char *ecu;
    const char *job;
    const char *display;
    // The rate the device sends at, chosen for the user when the device is picked.
    const char *baud;
};

// In the order of the device list.
const DeviceInfo Devices[] = {
    {ExtLoggerSetupWindow::AemAirFuelRatio, "AEM Air/Fuel Ratio", "AEM", "AEM_AFR",
        "AEM air/fuel ratio", "9600"},
    {ExtLoggerSetupWindow::AemBoost, "AEM Boost", "AEM", "AEM_BOOST", "Boost", "9600"},
    {ExtLoggerSetupWindow::PlxRealTime, "PLX Real-Time", nullptr, nullptr, nullptr, "19200"},
    {ExtLoggerSetupWindow::Point7, "14point7 SLC PP2", "14P7", "14POINT7", "14point7", "14400"},
    // The ECU names are those the sources register their jobs under, so that the plot window takes
    // out of the queue what the source put in.
    {ExtLoggerSetupWindow::InnovateSerial, "Innovate Serial", "INNOVATE", "INNOVATE", "Innovate",
        "19200"},
    {ExtLoggerSetupWindow::InnovateMts, "Innovate MTS", nullptr, nullptr, nullptr, "19200"},
    {ExtLoggerSetupWindow::InnovateUsb, "Innovate USB", "INNOVATE", "INNOVATE_USB", "Innovate USB",
        "19200"},
    {ExtLoggerSetupWindow::TechEdgeWbo2, "TechEdge WBO2", "", "WBO2", "TechEdge WBo2", "19200"},
    {ExtLoggerSetupWindow::UsbTinCan, "USBTin CAN adapter", "CAN", "CAN", "USBTin CAN adapter",
        "115200"},
};

const char *const BaudRates[] = {"9600", "14400", "19200", "38400", "57600", "115200"};

const DeviceInfo *deviceInfo(int id)
{
    for (const DeviceInfo &info : Devices) {
        if (info.id == id)
            return &info;
    }
    return nullptr;
}

bool isReaderDevice(int device)
{
    return device == ExtLoggerSetupWindow::AemAirFuelRatio
        || device == ExtLoggerSetupWindow::AemBoost || device == ExtLoggerSetupWindow::PlxRealTime;
}

// The job name a device's source publishes under.
QString jobNameOf(int device)
{
    if (device == ExtLoggerSetupWindow::PlxRealTime)
        return QString::fromLatin1(PLXDataHandler::JobName);
    const DeviceInfo *info = deviceInfo(device);
    return info && info->job ? QString::fromLatin1(info->job) : QString();
}

// A device connected from a setup window. Kept for the process, not per window: a source started
// from a window that has since closed still runs (the CAN adapter excepted), and a new setup
// window must find it to raise or disconnect it. GUI thread only.
struct Session
{
    QPointer<QWidget> window; // the device's plot window
    QPointer<QObject> source; // a source that reads by itself; null for a manager's reader
    bool withWindow = false; // started with a plot window; the source ends when it closes
    bool stopped = true;
    bool lost = false; // its port went away; the source tries to open it again
    QString lostText; // what the source said when it went
    QString port; // the port it was started on
};

QHash<int, Session> &sessions()
{
    static QHash<int, Session> table;
    return table;
}

void raiseWindow(QWidget *window)
{
    if (auto *frame = qobject_cast<QMdiSubWindow *>(window->parentWidget())) {
        if (frame->isMinimized())
            frame->showNormal();
        if (frame->mdiArea())
            frame->mdiArea()->setActiveSubWindow(frame);
        frame->raise();
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void markLost(int device, const QString &text)
{
    Session &session = sessions()[device];
    session.lost = true;
    session.lostText = text;
}

void markBack(int device)
{
    sessions()[device].lost = false;
}

void selectText(QComboBox *list, const QString &text)
{
    list->setCurrentIndex(list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

} // namespace

ExtLoggerSetupWindow::ExtLoggerSetupWindow(
    MainWindowServices *mainWindow, QWidget *parent, const PortLister &ports)
    : QWidget(parent)
    , ui(new Ui::ExtLoggerSetupWindow)
    , m_mainWindow(mainWindow)
{
    ui->setupUi(this);
    for (const DeviceInfo &info : Devices)
        ui->comboBox->addItem(QString::fromLatin1(info.text), info.id);
    for (int i = 0; i < int(std::size(BaudRates)); ++i)
        ui->cmbBaudRate->addItem(QString::fromLatin1(BaudRates[i]), i + 1);
    ui->cmbAemMixture->addItem(
        tr("Air/fuel ratio"), AEMDataHandler::mixtureUnit(AEMDataHandler::Mixture::AirFuelRatio));
    ui->cmbAemMixture->addItem(
        tr("Lambda"), AEMDataHandler::mixtureUnit(AEMDataHandler::Mixture::Lambda));
    ui->cmbComPort->lineEdit()->setPlaceholderText(tr("Listing the serial ports..."));
    // Kept as soon as it is chosen: it says what the gauge is set to, not what to connect.
    auto *keptAtOnce = new SettingsBinder(this, SettingsBinder::Keep::AtOnce);
    keptAtOnce->bind(ui->cmbAemMixture, SettingsKeys::ExternalSourceAemMixture);
    keptAtOnce->load();
    restoreSelections();
    showAemMixture();
    // Picking a device presets the rate it sends at (the list still takes another), and a device
    // that cannot be started from here says so at once rather than when Connect does nothing.
    connect(ui->comboBox, &QComboBox::currentIndexChanged, this, [this] {
        const Choice choice = currentChoice();
        if (const DeviceInfo *info = deviceInfo(choice.device))
            selectText(ui->cmbBaudRate, QString::fromLatin1(info->baud));
        showAemMixture();
        if (choice.device == InnovateMts)
            say(innovateMtsText(), false);
        else if (statusText() == innovateMtsText())
            say(QString(), false);
    });
    ui->pushButton->setFocus();
    // A device lost while no setup window was open is said as soon as one opens.
    for (auto it = sessions().cbegin(); it != sessions().cend(); ++it) {
        const DeviceInfo *info = deviceInfo(it.key());
        if (info && it->lost && isConnected(it.key()))
            say(tr("%1: %2").arg(QString::fromLatin1(info->text), it->lostText), true);
    }

    // Listing the ports waits for the system, so it runs on the pool; the stored port is chosen
    // once the list is in. The picker's ranked list can take the place of this one through ports.
    auto *listing = new QFutureWatcher<QStringList>(this);
    m_portListing = listing;
    connect(listing, &QFutureWatcher<QStringList>::finished, this, [this, listing]() {
        const QStringList names = listing->result();
        listing->deleteLater();
        m_portListing = nullptr;
        fillPorts(names);
    });
    listing->setFuture(
        QtConcurrent::run(ports ? ports : PortLister(&ExtLoggerSetupWindow::systemPorts)));
}

ExtLoggerSetupWindow::~ExtLoggerSetupWindow()
{
    delete ui;
}

QStringList ExtLoggerSetupWindow::systemPorts()
{
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names << info.systemLocation();
    QCollator natural;
    natural.setNumericMode(true);
    natural.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), natural);
    return names;
}

int ExtLoggerSetupWindow::aemBaudRate(const QString &text)
{
    if (text == QLatin1String("9600"))
        return 9600;
    if (text == QLatin1String("19200"))
        return 19200;
    return 115200;
}

QString ExtLoggerSetupWindow::innovateMtsText()
{
    return tr("Innovate MTS starts nothing here: connect its chain as Innovate Serial or Innovate "
              "USB.");
}

void ExtLoggerSetupWindow::restoreSelections()
{
    const AppSettings &settings = AppSettings::instance();
    selectText(ui->comboBox, settings.get(SettingsKeys::ExternalSourceDevice));
    selectText(ui->cmbBaudRate, settings.get(SettingsKeys::ExternalSourceBaud));
}

void ExtLoggerSetupWindow::showAemMixture()
{
    // Only the wideband gauge's number can be either.
    const bool aem = currentChoice().device == AemAirFuelRatio;
    ui->lblAemMixture->setVisible(aem);
    ui->cmbAemMixture->setVisible(aem);
}

AEMDataHandler::Mixture ExtLoggerSetupWindow::aemMixture() const
{
    return ui->cmbAemMixture->currentData().toString()
            == AEMDataHandler::mixtureUnit(AEMDataHandler::Mixture::Lambda)
        ? AEMDataHandler::Mixture::Lambda
        : AEMDataHandler::Mixture::AirFuelRatio;
}

void ExtLoggerSetupWindow::fillPorts(const QStringList &names)
{
    // What the user typed while the list was being made stays.
    const QString typed = ui->cmbComPort->currentText();
    ui->cmbComPort->addItems(names);
    ui->cmbComPort->lineEdit()->setPlaceholderText(names.isEmpty()
            ? tr("No serial port found: type its path, such as /dev/ttyUSB0")
            : tr("Choose the port, or type its path"));
    if (!typed.isEmpty()) {
        ui->cmbComPort->setCurrentIndex(
            ui->cmbComPort->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive));
        ui->cmbComPort->setEditText(typed);
        return;
    }
    // A port typed in as a path (a pseudo-terminal, a port the system does not list) is offered
    // again while it exists; a port that is gone leaves the list without a choice.
    const QString port
        = AppSettings::instance()
              .value(SettingsKeys::ExternalSourceComport,
                  QString::fromLatin1(SettingsKeys::ExternalSourceDevice.defaultValue))
              .toString();
    if (ui->cmbComPort->findText(port, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0
        && port.startsWith(QLatin1Char('/')) && QFileInfo::exists(port))
        ui->cmbComPort->addItem(port);
    selectText(ui->cmbComPort, port);
}

bool ExtLoggerSetupWindow::portsListed() const
{
    return m_portListing.isNull();
}

void ExtLoggerSetupWindow::saveSettings()
{
    AppSettings &settings = AppSettings::instance();
    settings.setValue(SettingsKeys::ExternalSourceDevice, ui->comboBox->currentText());
    settings.setValue(SettingsKeys::ExternalSourceBaud, ui->cmbBaudRate->currentText());
    // While the port list is still being made the box is empty unless the user typed a port: the
    // stored one stays.
    const QString port = ui->cmbComPort->currentText().trimmed();
    if (portsListed() || !port.isEmpty())
        settings.setValue(SettingsKeys::ExternalSourceComport, port);
    settings.setValue(
        SettingsKeys::ExternalSourceAemMixture, ui->cmbAemMixture->currentData().toString());
}

ExtLoggerSetupWindow::Choice ExtLoggerSetupWindow::currentChoice() const
{
    Choice choice;
    choice.device
        = ui->comboBox->currentIndex() < 0 ? int(NoDevice) : ui->comboBox->currentData().toInt();
    choice.deviceText = ui->comboBox->currentText();
    choice.port = ui->cmbComPort->currentText().trimmed();
    choice.baudText = ui->cmbBaudRate->currentText();
    return choice;
}

QWidget *ExtLoggerSetupWindow::connectedWindow(int device) const
{
    return isConnected(device) ? sessions().value(device).window.data() : nullptr;
}

bool ExtLoggerSetupWindow::isConnected(int device) const
{
    // A reader of the manager runs until its window closes or it is disconnected.
    if (isReaderDevice(device))
        return ExtSourceManager::instance()->findSource(jobNameOf(device)) != nullptr;
    const auto found = sessions().constFind(device);
    if (found == sessions().constEnd() || found->stopped || !found->source)
        return false;
    return !found->withWindow || found->window;
}

QString ExtLoggerSetupWindow::statusText() const
{
    return ui->lblStatus->text();
}

bool ExtLoggerSetupWindow::isConnecting() const
{
    return !m_portCheck.isNull();
}

void ExtLoggerSetupWindow::on_pushButton_clicked()
{
    if (isConnecting())
        return;
    saveSettings();
    const Choice choice = currentChoice();
    const DeviceInfo *info = deviceInfo(choice.device);
    if (!info) {
        say(tr("Choose a device first."), true);
        return;
    }
    if (choice.device == InnovateMts) {
        say(innovateMtsText(), false);
        return;
    }
    if (isConnected(choice.device)) {
        if (!isLost(choice.device)) {
            if (QWidget *window = connectedWindow(choice.device))
                raiseWindow(window);
            say(tr("%1 is already connected.").arg(choice.deviceText), false);
            return;
        }
        // A device whose port went away starts anew, on the port chosen now (an adapter plugged in
        // again may come back under another name).
        stopDevice(choice.device);
    }
    // The LM-2 on USB is reached through the device file of its driver: the one chosen in the port
    // list, else the one used last.
    if (choice.device == InnovateUsb) {
        AppSettings &settings = AppSettings::instance();
        const QString deviceFile = !choice.port.isEmpty()
            ? choice.port
            : settings.get(SettingsKeys::ExternalSourceLm2UsbDevice);
        if (deviceFile.isEmpty()) {
            say(tr("Choose the device file of the LM-2 in the port list (the device its USB driver "
                   "makes)."),
                true);
            return;
        }
        settings.setValue(SettingsKeys::ExternalSourceLm2UsbDevice, deviceFile);
        Choice usb = choice;
        usb.port = deviceFile;
        start(usb);
        return;
    }
    if (choice.port.isEmpty()) {
        say(tr("Choose the serial port of %1.").arg(choice.deviceText), true);
        return;
    }
    // The AEM gauges and the PLX chain are read at rates of their own; the others at the one chosen.
    if (!isReaderDevice(choice.device) && choice.baudText.isEmpty()) {
        say(tr("Choose the baud rate of %1.").arg(choice.deviceText), true);
        return;
    }
    tryPortThenStart(choice);
}

void ExtLoggerSetupWindow::tryPortThenStart(const Choice &choice)
{
    auto *watcher = new QFutureWatcher<QString>(this);
    m_portCheck = watcher;
    setConnecting(true);
    say(tr("Opening %1...").arg(choice.port), false);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, choice]() {
        const QString error = watcher->result();
        watcher->deleteLater();
        m_portCheck = nullptr;
        setConnecting(false);
        if (!error.isEmpty()) {
            MLOG_ERROR(ExtLoggerSetupWindowLog,
                QStringLiteral("%1: %2 will not open: %3")
                    .arg(choice.deviceText, choice.port, error));
            say(tr("%1 will not open: %2").arg(choice.port, error), true);
            return;
        }
        start(choice);
    });
    // Opening a port can take seconds (a Bluetooth link connects first), so it is tried off the
    // GUI thread and closed again for the source to open.
    const QString port = choice.port;
    watcher->setFuture(QtConcurrent::run([port]() {
        QSerialPort serial;
        serial.setPortName(port);
        if (!serial.open(QIODevice::ReadWrite))
            return serial.errorString();
        serial.close();
        return QString();
    }));
}

void ExtLoggerSetupWindow::start(const Choice &choice)
{
    switch (choice.device) {
    case AemAirFuelRatio:
    case AemBoost:
        startAem(choice);
        break;
    case PlxRealTime:
        startPlx(choice);
        break;
    default:
        startSelfReading(choice);
        break;
    }
}

QWidget *ExtLoggerSetupWindow::plotWindowFor(int device, CJob &job)
{
    Session &session = sessions()[device];
    session.withWindow = m_mainWindow != nullptr;
    if (!m_mainWindow)
        return nullptr;
    // A device disconnected earlier shows its new readings in the window it still has open.
    if (session.window) {
        raiseWindow(session.window);
        return session.window;
    }
    session.window = m_mainWindow->openPlotWindow(job, Qt::WindowFlags());
    if (session.window) {
        session.window->show();
        // The new device window opens beside this one, not over it: the setup stays in front for
        // the next device.
        if (qobject_cast<QMdiSubWindow *>(parentWidget()))
            raiseWindow(this);
    }
    return session.window;
}

void ExtLoggerSetupWindow::startAem(const Choice &choice)
{
    auto *handler = new AEMDataHandler(ExtSourceManager::instance());
    if (choice.device == AemAirFuelRatio)
        handler->setAirFuelRatio(aemMixture());
    else
        handler->setBoost();
    ComSettings settings = handler->comSettings();
    settings.portName = choice.port;
    settings.baudRate = aemBaudRate(choice.baudText);
    handler->setComSettings(settings);

    const DeviceInfo *info = deviceInfo(choice.device);
    CJob job(info->ecu, info->job);
    job.displayName = info->display;
    startReader(choice, job, handler, true,
        tr("%1 connected on %2 at %3 baud.")
            .arg(choice.deviceText, choice.port)
            .arg(settings.baudRate));
}

void ExtLoggerSetupWindow::startPlx(const Choice &choice)
{
    auto *handler = new PLXDataHandler(ExtSourceManager::instance());
    CJob job;
    handler->initJob(job);
    // The chain talks at its own rate; only the port is the user's.
    ComSettings settings = handler->comSettings();
    settings.portName = choice.port;
    handler->setComSettings(settings);
    startReader(
        choice, job, handler, false, tr("%1 connected on %2.").arg(choice.deviceText, choice.port));
}

void ExtLoggerSetupWindow::startReader(const Choice &choice, CJob &job,
    ExtSourceDataHandler *handler, bool readLine, const QString &connected)
{
    ExtSourceManager *manager = ExtSourceManager::instance();
    QWidget *window = plotWindowFor(choice.device, job);
    if (window && manager->watchWindow(window) && choice.device == PlxRealTime)
        connect(window, SIGNAL(destroyed(QObject *)), manager, SLOT(onDestroyed(QObject *)));
    QExtRunnerThread *reader = manager->create(job, handler, readLine);
    if (!reader) {
        say(tr("%1 could not be started; the program log says why.").arg(choice.deviceText), true);
        return;
    }
    Session &session = sessions()[choice.device];
    session.stopped = false;
    session.lost = false;
    session.port = choice.port;
    const int device = choice.device;
    // The device's state follows its source for as long as that runs, whichever window is open;
    // this window says what happened while it is open.
    connect(reader, &QExtRunnerThread::portLost, reader,
        [device](const QString &reason) { markLost(device, SerialPortWatch::lostText(reason)); });
    connect(reader, &QExtRunnerThread::portReopened, reader, [device] { markBack(device); });
    connect(reader, &QExtRunnerThread::portLost, this, [this, device] { onSourceLost(device); });
    connect(
        reader, &QExtRunnerThread::portReopened, this, [this, device] { onSourceBack(device); });
    say(connected, false);
}

bool ExtLoggerSetupWindow::isLost(int device) const
{
    return sessions().value(device).lost;
}

void ExtLoggerSetupWindow::onSourceLost(int device)
{
    if (const DeviceInfo *info = deviceInfo(device))
        say(tr("%1: %2").arg(QString::fromLatin1(info->text), sessions().value(device).lostText),
            true);
}

void ExtLoggerSetupWindow::onSourceBack(int device)
{
    const DeviceInfo *info = deviceInfo(device);
    if (!info)
        return;
    // The source took the port back only if the same adapter is there; a port that does not say
    // which adapter it is was taken back whatever answers under its name.
    const QString port = sessions().value(device).port;
    const SerialAdapterIdentity adapter = SerialAdapterIdentity::of(port);
    if (adapter.isKnown())
        say(tr("%1 is back on %2 (the same adapter: %3).")
                .arg(QString::fromLatin1(info->text), port, adapter.describe()),
            false);
    else
        say(tr("%1 is back on %2. This port does not say which adapter it is, so another device "
               "may have taken the "
               "name: if the values look wrong, Disconnect and check what is plugged in.")
                .arg(QString::fromLatin1(info->text), port),
            false);
}

template <typename Source, typename Emitter>
QObject *ExtLoggerSetupWindow::startSource(
    Source *source, Emitter *errors, QObject *parent, const Choice &choice, int baudRate)
{
    source->setParent(parent);
    // Also what goes wrong after the start (a reply that never comes, a port that goes away).
    const QString deviceText = choice.deviceText;
    const int device = choice.device;
    // The state follows the source (on the GUI thread, where the source lives), the words this
    // window; see startReader.
    connect(errors, &Emitter::error, source, [device](const QString &text) {
        if (SerialPortWatch::isLostText(text))
            markLost(device, text);
    });
    connect(errors, &Emitter::reconnected, source, [device] { markBack(device); });
    connect(errors, &Emitter::error, this, [this, device, deviceText](const QString &text) {
        if (SerialPortWatch::isLostText(text))
            onSourceLost(device);
        else
            say(tr("%1: %2").arg(deviceText, text), true);
    });
    connect(errors, &Emitter::reconnected, this, [this, device] { onSourceBack(device); });
    if (choice.device != InnovateUsb) {
        ComSettings settings = source->comSettings();
        settings.portName = choice.port;
        settings.baudRate = baudRate;
        source->setComSettings(settings);
    }
    source->start();
    return source;
}

void ExtLoggerSetupWindow::startSelfReading(const Choice &choice)
{
    if (!m_mainWindow) {
        say(tr("%1 needs a plot window, and there is no main window to open one.")
                .arg(choice.deviceText),
            true);
        return;
    }
    const DeviceInfo *info = deviceInfo(choice.device);
    CJob job(info->ecu, info->job);
    job.displayName = info->display;
    QWidget *window = plotWindowFor(choice.device, job);
    if (!window) {
        say(tr("No plot window could be opened for %1.").arg(choice.deviceText), true);
        return;
    }
    say(tr("Starting %1...").arg(choice.deviceText), false);
    ExtSourceManager *manager = ExtSourceManager::instance();
    const QString jobName = jobNameOf(choice.device);
    const int baudRate = choice.baudText.toInt();
    QObject *source = nullptr;
    switch (choice.device) {
    case Point7: {
        Q14Point7Thread *point7 = manager->create14Point7(jobName, *window);
        source = startSource(point7, point7->reader(), manager, choice, baudRate);
        break;
    }
    case InnovateSerial:
    case InnovateUsb: {
        InnovateDataHandler &innovate = manager->createInnovate(jobName, *window);
        innovate.setUSB(choice.device == InnovateUsb);
        const QString deviceText = choice.deviceText;
        connect(&innovate, &InnovateDataHandler::configurationError, this,
            [this, deviceText](
                const QString &text) { say(tr("%1: %2").arg(deviceText, text), true); });
        source = startSource(&innovate, &innovate.streamHandler(), manager, choice, baudRate);
        break;
    }
    case TechEdgeWbo2: {
        TechEdgeWBo2DataHandler *techEdge = manager->createTechEdge(jobName, *window);
        source = startSource(techEdge, techEdge->streamHandler(), manager, choice, baudRate);
        break;
    }
    case UsbTinCan: {
        // The adapter belongs to this window and ends with it.
        CANAdapterFE *can = manager->createCAN(jobName, *window);
        source = startSource(can, can->adapter(), this, choice, baudRate);
        break;
    }
    default:
        say(tr("%1 is not available in this build.").arg(choice.deviceText), true);
        return;
    }
    Session &session = sessions()[choice.device];
    session.source = source;
    session.stopped = false;
    session.lost = false;
    session.port = choice.port;
    // A failure the start itself reported stays in view.
    if (!m_failureShown) {
        if (choice.device == InnovateUsb)
            say(tr("%1 connected on %2.").arg(choice.deviceText, choice.port), false);
        else
            say(tr("%1 connected on %2 at %3 baud.")
                    .arg(choice.deviceText, choice.port)
                    .arg(baudRate),
                false);
    }
}

void ExtLoggerSetupWindow::on_pushButton_2_clicked()
{
    const Choice choice = currentChoice();
    if (!deviceInfo(choice.device)) {
        say(tr("Choose the device to disconnect."), true);
        return;
    }
    if (!isConnected(choice.device)) {
        say(tr("%1 is not connected.").arg(choice.deviceText), false);
        return;
    }
    stopDevice(choice.device);
    say(tr("%1 disconnected.").arg(choice.deviceText), false);
}

void ExtLoggerSetupWindow::stopDevice(int device)
{
    Session &session = sessions()[device];
    session.stopped = true;
    session.lost = false;
    if (isReaderDevice(device)) {
        ExtSourceManager *manager = ExtSourceManager::instance();
        // The plot window stays with what it showed; its closing later has nothing more to stop.
        if (session.window)
            disconnect(session.window, nullptr, manager, nullptr);
        manager->stopSource(jobNameOf(device));
        return;
    }
    if (QObject *source = session.source) {
        if (session.window)
            disconnect(session.window, nullptr, source, nullptr);
        QMetaObject::invokeMethod(source, "stop", Qt::DirectConnection);
        source->deleteLater();
        session.source = nullptr;
    }
    // The plot window stays open with what it showed; the job leaves the queue and its database
    // row closes.
    ExtSourceManager::instance()->unregisterJob(jobNameOf(device));
}

void ExtLoggerSetupWindow::on_pushButton_3_clicked()
{
    // Inside the multiple-document area the frame closes (and deletes) this window with it.
    if (auto *frame = qobject_cast<QMdiSubWindow *>(parentWidget()))
        frame->close();
    else
        close();
}

void ExtLoggerSetupWindow::closeEvent(QCloseEvent *event)
{
    // A port still being tried starts nothing any more.
    delete m_portCheck.data();
    setConnecting(false);
    endCan();
    // The choices are kept however the window closes, as Connect keeps them.
    saveSettings();
    QWidget::closeEvent(event);
}

void ExtLoggerSetupWindow::endCan()
{
    const auto found = sessions().constFind(UsbTinCan);
    if (found != sessions().constEnd() && found->source && found->source->parent() == this) {
        MLOG_INFO(ExtLoggerSetupWindowLog, "the setup window closes: the CAN adapter stops");
        stopDevice(UsbTinCan);
    }
}

void ExtLoggerSetupWindow::say(const QString &text, bool failure)
{
    ui->lblStatus->setText(text);
    m_failureShown = failure;
    ui->lblStatus->setStyleSheet(failure ? QStringLiteral("color: #d9534f;") : QString());
}

void ExtLoggerSetupWindow::setConnecting(bool connecting)
{
    ui->pushButton->setEnabled(!connecting);
}
