/*
 * Drives one serial port from the owner's thread through Qt signals. The caller puts a port name
 * into the settings before starting, since the defaults leave it empty. Both a requested start and
 * the watch's own retries go through openPort(), so a port that comes back gets the same settings
 * as at first. Incoming bytes end in the log, while a lost or returned port reaches listeners
 * through the watch's signals.
 */
#include "sources/techedgewbo2streamhandler.h"

#include "core/morvalog.h"

namespace {
const char *const TechEdgeWBo2StreamHandlerLog = "wbo2";
} // namespace

// The watch is declared last in the class, so the port and settings its callback uses exist before
// it and outlive it. The callback is openPort() rather than open(), which keeps a retry from
// resetting the watch that is making it.
TechEdgeWBo2StreamHandler::TechEdgeWBo2StreamHandler(QObject *parent)
    : QObject(parent)
    , m_port(this)
    , m_watch(m_port, TechEdgeWBo2StreamHandlerLog, [this] { return openPort(); })
{
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, "TechEdgeWBo2StreamHandler()");
    setupDefaultComSettings();
    connect(&m_port, &QSerialPort::readyRead, this, &TechEdgeWBo2StreamHandler::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &TechEdgeWBo2StreamHandler::onError);
    m_watch.setSourceName(QStringLiteral("TechEdge WBo2"));
    // The text has to come from lostText(): the setup window uses isLostText() to tell a lost port
    // from other errors.
    connect(&m_watch, &SerialPortWatch::lost, this,
        [this](const QString &reason) { emit error(SerialPortWatch::lostText(reason)); });
    connect(&m_watch, &SerialPortWatch::reopened, this, &TechEdgeWBo2StreamHandler::reconnected);
}

TechEdgeWBo2StreamHandler::~TechEdgeWBo2StreamHandler() = default;

void TechEdgeWBo2StreamHandler::setupDefaultComSettings()
{
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, "TechEdgeWBo2StreamHandler: setComSettings");
    m_settings.portName.clear();
    m_settings.baudRate = 19200;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
}

bool TechEdgeWBo2StreamHandler::open()
{
    if (!openPort())
        return false;
    // Reached only after a successful open; a failed one leaves the watch as it was.
    m_watch.reset();
    return true;
}

bool TechEdgeWBo2StreamHandler::openPort()
{
    m_port.setPortName(m_settings.portName);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, "TechEdgeWBo2StreamHandler: open port OK");
    m_settings.applyTo(m_port);
    return true;
}

void TechEdgeWBo2StreamHandler::start()
{
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, ">start");
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, "TechEdgeWBo2StreamHandler: start pressed");
    // An open port stays open and read; only a closed one is opened anew.
    if (!m_port.isOpen() && open()) {
        MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, "TechEdgeWBo2StreamHandler: open port ok");
    } else {
        MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, "TechEdgeWBo2StreamHandler: open port failed");
        emit error(QStringLiteral("open port failed"));
    }
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, "<start");
}

void TechEdgeWBo2StreamHandler::stop()
{
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog, "TechEdgeWBo2StreamHandler: stop");
    m_watch.reset();
    m_port.close();
}

void TechEdgeWBo2StreamHandler::write(QByteArray &data)
{
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog,
        QStringLiteral("TechEdgeWBo2StreamHandler: write:%1")
            .arg(QString::fromLatin1(data.toHex())));
    // QSerialPort buffers the data and sends it from the event loop, so returning does not mean
    // the bytes have gone out.
    m_port.write(data);
}

void TechEdgeWBo2StreamHandler::onReadyRead()
{
    // Takes whatever has arrived, so a chunk may start or end inside a message. Bytes 0x5A 0x0F
    // are logged as "5a0f".
    const QByteArray data = m_port.readAll();
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog,
        QStringLiteral("TechEdgeWBo2StreamHandler: read:%1")
            .arg(QString::fromLatin1(data.toHex())));
}

void TechEdgeWBo2StreamHandler::onError(QSerialPort::SerialPortError code)
{
    // QSerialPort also emits this signal with NoError when its error state is cleared.
    if (code == QSerialPort::NoError)
        return;
    // A port that went away is closed by the watch, so it cannot report ready-read for ever.
    MLOG_DEBUG(TechEdgeWBo2StreamHandlerLog,
        QStringLiteral("TechEdgeWBo2StreamHandler: onError:%1").arg(int(code)));
}
