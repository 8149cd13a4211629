#include "execution/serialexchange.h"

#include "core/appsettings.h"
#include "core/morvalog.h"
#include "execution/serialportfactory.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

const char *const SerialExchangeLog = "serial";
// Waits for the first bytes of a reply chunk, then for each follow-up.
constexpr int kListedReplyWaitMs = 500;
constexpr int kReplyWaitMs = 1000;
constexpr int kFollowUpWaitMs = 20;
constexpr int kSyncWriteWaitMs = 5;
// A line that never falls silent must not keep the runner reading for ever: one chunk is cut here.
constexpr qsizetype kMaxChunkBytes = 64 * 1024;

QString hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

void sleepMs(uint32_t ms)
{
    if (ms > 0)
        QThread::msleep(ms);
}

} // namespace

SerialExchange::SerialExchange(SerialPortFactory &factory)
    : m_factory(factory)
{
    const AppSettings &settings = AppSettings::instance();
    m_pauseAfter = settings.get(SettingsKeys::SerialPauseAfter);
    m_pauseBefore = settings.get(SettingsKeys::SerialPauseBefore);
    m_pauseRead = settings.get(SettingsKeys::SerialPauseRead);
    m_syncWrite = settings.get(SettingsKeys::SerialSyncWrite);
    MLOG_INFO("runner", m_syncWrite ? "syncwrite active" : "syncwrite NOT active");
}

SerialExchange::~SerialExchange() = default;

SerialPortSettings SerialExchange::settingsFor(bool listedEcu)
{
    SerialPortSettings settings;
    settings.baudRate = listedEcu ? QSerialPort::Baud115200 : QSerialPort::Baud9600;
    settings.parity = listedEcu ? QSerialPort::NoParity : QSerialPort::EvenParity;
    return settings;
}

SerialPort *SerialExchange::portHere()
{
    QThread *current = QThread::currentThread();
    if (m_port && m_portThread != current) {
        // The jobs now run on another thread than before: that thread gets a port of its own,
        // opened afresh.
        m_port.reset();
        m_open = false;
    }
    if (!m_port) {
        m_port = m_factory.create();
        m_portThread = current;
    }
    return m_port.get();
}

void SerialExchange::close()
{
    if (m_port && m_portThread != QThread::currentThread())
        m_port.reset(); // another thread's port: this thread opens its own when it needs one
    else if (m_port)
        m_port->close();
    m_open = false;
}

bool SerialExchange::open(bool listedEcu)
{
    MLOG_DEBUG(SerialExchangeLog, ">openPort");
    m_portName = AppSettings::instance().get(SettingsKeys::SerialPort);
    const bool opened = m_port->open(m_portName, settingsFor(listedEcu));
    MLOG_DEBUG(SerialExchangeLog, "<openPort");
    return opened;
}

QByteArray SerialExchange::readBurst(SerialPort *port)
{
    QByteArray bytes = port->readAll();
    while (bytes.size() < kMaxChunkBytes && port->waitForReadyRead(kFollowUpWaitMs))
        bytes += port->readAll();
    return bytes;
}

SerialExchange::Reply SerialExchange::exchange(const QByteArray &telegram, bool listedEcu)
{
    QElapsedTimer runTimer;
    runTimer.start();
    Reply reply;
    sleepMs(m_pauseBefore);

    SerialPort *port = portHere();
    // A port that went away (an adapter unplugged) is opened again rather than read in vain.
    if (m_open && !port->isOpen()) {
        MLOG_WARN(SerialExchangeLog, "serial port closed unexpectedly, opening it again");
        m_open = false;
    }
    if (!m_open) {
        port->close();
        const bool opened = open(listedEcu);
        MLOG_DEBUG(SerialExchangeLog,
            QStringLiteral("serial port %1 open:%2").arg(m_portName).arg(opened));
        if (!opened) {
            MLOG_WARN(SerialExchangeLog, "Serial port open failed!");
            reply.status = Status::PortFailed;
            reply.runningTime = runTimer.elapsed();
            return reply;
        }
        m_open = true;
    }

    const QByteArray frame = EcuMsg::frameTelegram(telegram, listedEcu);
    if (frame.isEmpty()) {
        reply.status = Status::EmptyTelegram;
        reply.runningTime = runTimer.elapsed();
        return reply;
    }

    m_message.clear();
    m_message.setTelegram(frame);
    const qint64 written = port->write(frame);
    MLOG_DEBUG(SerialExchangeLog, QStringLiteral("written %1 bytes").arg(written));
    if (m_syncWrite) {
        MLOG_DEBUG(SerialExchangeLog, "syncwrite active");
        port->waitForBytesWritten(kSyncWriteWaitMs);
    }

    bool timedOut = false;
    QElapsedTimer wait;
    if (listedEcu) {
        // The echo of the request comes back first; anything beyond it is the reply.
        while (m_message.getBufferLength() <= frame.size() && !timedOut) {
            MLOG_DEBUG(SerialExchangeLog,
                QStringLiteral("D73 waitForReadyRead 1,msg len:%1")
                    .arg(m_message.getBufferLength()));
            wait.start();
            if (port->waitForReadyRead(kListedReplyWaitMs)) {
                reply.responseTime = wait.elapsed();
                MLOG_DEBUG(SerialExchangeLog,
                    QStringLiteral("D73 waitForReadyRead 2,readywait:%1").arg(reply.responseTime));
                const QByteArray bytes = readBurst(port);
                MLOG_DEBUG(SerialExchangeLog,
                    QStringLiteral("D73 read %1 bytes:'%2'")
                        .arg(bytes.size())
                        .arg(hexBytes(bytes)));
                m_message.addData(bytes);
            } else {
                MLOG_INFO(SerialExchangeLog, "D73 waitForReadyRead timeout");
                timedOut = true;
            }
        }
        sleepMs(m_pauseRead);
        // These ECUs' replies are taken as they come: no echo or checksum judgement.
        m_message.setStatus(EcuMsg::StatusOk);
    } else {
        while (m_message.getStatus() == EcuMsg::StatusIncomplete && !timedOut) {
            MLOG_DEBUG(SerialExchangeLog, "waitForReadyRead 1");
            wait.start();
            if (port->waitForReadyRead(kReplyWaitMs)) {
                reply.responseTime = wait.elapsed();
                MLOG_DEBUG(SerialExchangeLog,
                    QStringLiteral("waitForReadyRead 2,readywait:%1").arg(reply.responseTime));
                const QByteArray bytes = readBurst(port);
                MLOG_DEBUG(SerialExchangeLog,
                    QStringLiteral("read %1 bytes:'%2'").arg(bytes.size()).arg(hexBytes(bytes)));
                m_message.addData(bytes);
                if (m_message.hasError() || m_message.getStatus() == EcuMsg::StatusOk)
                    break;
            } else {
                MLOG_INFO(SerialExchangeLog, "waitForReadyRead timeout");
                timedOut = true;
            }
            sleepMs(m_pauseRead);
        }
    }
    MLOG_DEBUG(SerialExchangeLog, QStringLiteral("msg state=%1").arg(m_message.getStatus()));

    reply.runningTime = runTimer.elapsed();
    sleepMs(m_pauseAfter);
    if (m_message.hasError())
        reply.status = Status::MessageError;
    else if (timedOut)
        reply.status = Status::Timeout;
    else
        reply.message = m_message.getMessage();
    return reply;
}
