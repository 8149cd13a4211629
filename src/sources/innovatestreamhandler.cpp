#include "sources/innovatestreamhandler.h"

#include "core/morvalog.h"
#include "sources/innovatelm2usb.h"

#include <QDateTime>
#include <QTimer>

static constexpr char InnovateStreamHandlerLog[] = "innovatestream";
// How often an open connection is looked at for silence.
static constexpr int SilenceCheckMs = 250;

InnovateStreamHandler::InnovateStreamHandler(QObject *parent)
    : QObject(parent)
    , m_watch(m_port, InnovateStreamHandlerLog, [this] { return openComPort(); })
{
    InnovateMTSPacket::registerMetaType();
    MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader()");
    setupDefaultComSettings();
    mtsParserInit(&m_parser);
    connect(&m_port, &QSerialPort::readyRead, this, &InnovateStreamHandler::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &InnovateStreamHandler::onError);
    m_watch.setSourceName(QStringLiteral("Innovate"));
    connect(&m_watch, &SerialPortWatch::lost, this,
        [this](const QString &reason) { emit error(SerialPortWatch::lostText(reason)); });
    connect(&m_watch, &SerialPortWatch::reopened, this, [this] {
        m_silence.restart();
        emit reconnected();
    });
    m_silenceTimer = new QTimer(this);
    m_silenceTimer->setInterval(SilenceCheckMs);
    connect(m_silenceTimer, &QTimer::timeout, this, &InnovateStreamHandler::checkSilence);
}

void InnovateStreamHandler::checkSilence()
{
    if (isLost())
        return; // said already, as a lost port
    if (!m_silence.becameSilent())
        return;
    const QString reason = SilenceWatch::reason(m_silence.silentAfterMs());
    MLOG_WARN(InnovateStreamHandlerLog,
        QStringLiteral("InnovateStreamReader: %1 on %2, which stays open")
            .arg(reason, m_usb ? QStringLiteral("USB") : m_settings.portName));
    emit error(SerialPortWatch::lostText(reason));
}

void InnovateStreamHandler::noteData()
{
    if (!m_silence.dataArrived())
        return;
    MLOG_INFO(InnovateStreamHandlerLog, "InnovateStreamReader: the device sends again");
    emit reconnected();
}

InnovateStreamHandler::~InnovateStreamHandler()
{
    if (m_holdsUsb) {
        MLOG_DEBUG(InnovateStreamHandlerLog,
            "InnovateStreamReader: USB connection still open at destruction; closing it");
        lm2UsbClose();
    }
}

void InnovateStreamHandler::setupDefaultComSettings()
{
    MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: setComSettings");
    m_settings = ComSettings();
    m_settings.portName = m_defaultPortName;
    m_settings.baudRate = 19200;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
}

void InnovateStreamHandler::setPortName(const QString &name)
{
    MLOG_DEBUG(
        InnovateStreamHandlerLog, QStringLiteral("InnovateStreamReader: setPortname:%1").arg(name));
    m_settings.portName = name;
}

ComSettings InnovateStreamHandler::comSettings() const
{
    return m_settings;
}

void InnovateStreamHandler::setComSettings(const ComSettings &settings)
{
    m_settings = settings;
}

void InnovateStreamHandler::setIsUSB(bool usb)
{
    if (usb) {
        MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: setIsUsb TRUE");
        // A timer from an earlier call would keep polling on its own; only one may.
        delete m_pollTimer;
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(50);
        connect(m_pollTimer, &QTimer::timeout, this, &InnovateStreamHandler::usbReadEvent);
    } else {
        MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: setIsUsb FALSE");
    }
    m_usb = usb;
}

bool InnovateStreamHandler::isPolling() const
{
    return m_pollTimer && m_pollTimer->isActive();
}

bool InnovateStreamHandler::open()
{
    m_port.setPortName(m_settings.portName);
    if (m_usb) {
        if (m_holdsUsb)
            return true;
        const bool opened = m_pollTimer && lm2UsbOpen();
        MLOG_DEBUG(InnovateStreamHandlerLog,
            QStringLiteral("InnovateStreamReader: open USB port %1").arg(opened ? 1 : 0));
        if (opened) {
            m_holdsUsb = true;
            m_usbLossReported = false;
            m_lastPacketTime = QDateTime::currentMSecsSinceEpoch();
            m_pollTimer->start();
            m_silence.restart();
            m_silenceTimer->start();
        }
        return opened;
    }
    if (!openComPort())
        return false;
    m_watch.reset();
    return true;
}

bool InnovateStreamHandler::openComPort()
{
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: open port OK");
    m_settings.applyTo(m_port);
    m_lastPacketTime = QDateTime::currentMSecsSinceEpoch();
    m_silence.restart();
    m_silenceTimer->start();
    return true;
}

void InnovateStreamHandler::start()
{
    MLOG_DEBUG(InnovateStreamHandlerLog, ">start");
    MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: start pressed");
    if (!open()) {
        MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: open port failed");
        emit error(m_usb ? QStringLiteral("open USB failed: %1")
                               .arg(QString::fromLocal8Bit(lm2UsbLastError()))
                         : QStringLiteral("open com port failed"));
    } else {
        MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: open port ok");
    }
    MLOG_DEBUG(InnovateStreamHandlerLog, "<start");
}

void InnovateStreamHandler::stop()
{
    MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: stop");
    m_silenceTimer->stop();
    if (m_usb) {
        if (m_pollTimer)
            m_pollTimer->stop();
        if (m_holdsUsb) {
            m_holdsUsb = false;
            lm2UsbClose();
        }
    } else {
        m_watch.reset();
        m_port.close();
    }
}

void InnovateStreamHandler::write(const QByteArray &data)
{
    MLOG_DEBUG(InnovateStreamHandlerLog,
        QStringLiteral("InnovateStreamReader: write:%1").arg(QString::fromLatin1(data.toHex())));
    if (m_usb) {
        if (m_holdsUsb)
            lm2UsbWrite(uint32_t(data.size()), reinterpret_cast<const uint8_t *>(data.constData()));
    } else {
        m_port.write(data);
    }
}

void InnovateStreamHandler::onReadyRead()
{
    const QByteArray bytes = m_port.readAll();
    MLOG_DEBUG(InnovateStreamHandlerLog,
        QStringLiteral("InnovateStreamReader: read:%1").arg(QString::fromLatin1(bytes.toHex())));
    if (!bytes.isEmpty())
        noteData();
    for (const char c : bytes)
        feed(uint8_t(c));
}

void InnovateStreamHandler::usbReadEvent()
{
    MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: usbReadEvent");
    if (!m_holdsUsb)
        return;
    if (lm2UsbDataAvailable()) {
        noteData();
        if (!m_holdsUsb)
            return;
    }
    while (lm2UsbDataAvailable()) {
        const uint8_t b = lm2UsbReadByte();
        MLOG_DEBUG(InnovateStreamHandlerLog,
            QStringLiteral("InnovateStreamReader: read: 0x%1").arg(b, 0, 16));
        feed(b);
        if (!m_holdsUsb) // a receiver stopped the handler inside the emission
            return;
    }
    if (!m_usbLossReported && lm2UsbReaderLost()) {
        m_usbLossReported = true;
        MLOG_ERROR(InnovateStreamHandlerLog,
            "InnovateStreamReader: the USB device stopped sending (unplugged or failed)");
        // Said as a lost port is, so the owner treats both alike; the USB device is not reopened.
        emit error(QStringLiteral("port lost (the USB device stopped sending)"));
    }
}

void InnovateStreamHandler::onError(QSerialPort::SerialPortError code)
{
    MLOG_DEBUG(InnovateStreamHandlerLog,
        QStringLiteral("InnovateStreamReader: onError:%1").arg(int(code)));
}

void InnovateStreamHandler::feed(uint8_t b)
{
    if (!mtsParserFeed(&m_parser, b))
        return;
    MLOG_DEBUG(InnovateStreamHandlerLog, "InnovateStreamReader: full MTS Packet read");
    InnovateMTSPacket packet = m_parser.packet;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    packet.prevPacketTimeMs = m_lastPacketTime;
    packet.elapsedMs = now - m_lastPacketTime;
    MLOG_DEBUG(InnovateStreamHandlerLog, "---start emit");
    emit MTSPacketRead(packet);
    m_lastPacketTime = QDateTime::currentMSecsSinceEpoch();
    MLOG_DEBUG(InnovateStreamHandlerLog, "---finish emit");
}

void InnovateStreamHandler::logMSTPacket(InnovateMTSPacket *packet)
{
    if (!packet)
        return;
    const InnovateMTSPacket &p = m_parser.packet;
    packet->afrMultiplier = p.afrMultiplier;
    packet->legacyValue = p.legacyValue;
    packet->wordCount = p.wordCount;
    std::copy(std::begin(p.words), std::end(p.words), std::begin(packet->words));
    packet->replyLength = p.replyLength;
    packet->replyCode = p.replyCode;
}
