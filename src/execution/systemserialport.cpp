#include "execution/systemserialport.h"

#include "core/morvalog.h"
#include "execution/serialportfactory.h"

namespace {

class SystemSerialPortFactory : public SerialPortFactory
{
public:
    std::unique_ptr<SerialPort> create() override { return std::make_unique<SystemSerialPort>(); }
};

} // namespace

SerialPortFactory &SerialPortFactory::system()
{
    static SystemSerialPortFactory factory;
    return factory;
}

SystemSerialPort::SystemSerialPort()
{
    // Qt reports NoError on every open and a time-out at the end of every wait for bytes; the
    // callers' waits end that way by design and report a missing reply themselves.
    QObject::connect(&m_port, &QSerialPort::errorOccurred, [](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
            MLOG_WARN("serial", QStringLiteral("error: %1").arg(int(error)));
    });
}

SystemSerialPort::~SystemSerialPort() = default;

bool SystemSerialPort::open(const QString &portName, const SerialPortSettings &settings)
{
    if (m_port.isOpen())
        m_port.close();
    m_port.setPortName(portName);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    m_port.flush();
    m_port.setBaudRate(settings.baudRate);
    m_port.setParity(settings.parity);
    m_port.setDataBits(settings.dataBits);
    m_port.setStopBits(settings.stopBits);
    // Flow control first: RTS cannot be set while hardware flow control is on.
    m_port.setFlowControl(settings.flowControl);
    m_port.setRequestToSend(settings.requestToSend);
    m_port.setDataTerminalReady(settings.dataTerminalReady);
    m_pins = settings;
    return true;
}

void SystemSerialPort::close()
{
    if (m_port.isOpen())
        m_port.close();
}

bool SystemSerialPort::isOpen() const
{
    return m_port.isOpen();
}

QString SystemSerialPort::portName() const
{
    return m_port.portName();
}

SerialPortSettings SystemSerialPort::settings() const
{
    SerialPortSettings s;
    s.baudRate = m_port.baudRate();
    s.dataBits = m_port.dataBits();
    s.parity = m_port.parity();
    s.stopBits = m_port.stopBits();
    s.flowControl = m_port.flowControl();
    s.requestToSend = m_pins.requestToSend;
    s.dataTerminalReady = m_pins.dataTerminalReady;
    return s;
}

qint64 SystemSerialPort::write(const QByteArray &bytes)
{
    return m_port.write(bytes);
}

bool SystemSerialPort::waitForBytesWritten(int msecs)
{
    return m_port.waitForBytesWritten(msecs);
}

bool SystemSerialPort::waitForReadyRead(int msecs)
{
    return m_port.waitForReadyRead(msecs);
}

QByteArray SystemSerialPort::readAll()
{
    return m_port.readAll();
}

QSerialPort::SerialPortError SystemSerialPort::error() const
{
    return m_port.error();
}

QString SystemSerialPort::errorString() const
{
    return m_port.errorString();
}
