#include "sources/serialportwatch.h"

#include "core/morvalog.h"
#include "sources/silencewatch.h"

bool SerialPortWatch::isPortGone(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::DeviceNotFoundError
        || error == QSerialPort::PermissionError || error == QSerialPort::ReadError
        || error == QSerialPort::WriteError;
}

QString SerialPortWatch::lostText(const QString &reason)
{
    // A silent device keeps its port: nothing is lost, nothing is opened again, the port is read on.
    if (SilenceWatch::isSilenceReason(reason))
        return QStringLiteral("device silent (%1); the port stays open and is read on").arg(reason);
    return QStringLiteral("port lost (%1); trying to open it again every %2 s")
        .arg(reason)
        .arg(ReopenIntervalMs / 1000);
}

bool SerialPortWatch::isLostText(const QString &text)
{
    return text.startsWith(QLatin1String("port lost"))
        || text.startsWith(QLatin1String("device silent"));
}

SerialPortWatch::SerialPortWatch(
    QSerialPort &port, const char *loggerName, std::function<bool()> open, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_loggerName(loggerName)
    , m_open(std::move(open))
{
    m_reopenTimer.setInterval(ReopenIntervalMs);
    connect(&m_reopenTimer, &QTimer::timeout, this, &SerialPortWatch::tryReopen);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialPortWatch::onError);
}

void SerialPortWatch::reset()
{
    m_reopenTimer.stop();
    m_lost = false;
    m_otherAdapterSaid = false;
    if (m_port.isOpen())
        m_adapter = SerialAdapterIdentity::of(m_port.portName());
}

void SerialPortWatch::onError(QSerialPort::SerialPortError error)
{
    if (m_lost || !m_port.isOpen() || !isPortGone(error))
        return;
    const QString reason = m_port.errorString();
    const log4cplus::Logger logger = morva::logger(m_loggerName);
    logger.log(log4cplus::ERROR_LOG_LEVEL,
        morva::toLogText(QStringLiteral("%1: port %2 lost (%3), trying to open it again every %4 s")
                             .arg(m_name, m_port.portName(), reason)
                             .arg(ReopenIntervalMs / 1000)));
    m_lost = true;
    // Closed inside the error's own notification: the device stops reporting at once.
    m_port.close();
    m_port.clearError();
    m_reopenTimer.start();
    emit lost(reason);
}

void SerialPortWatch::tryReopen()
{
    // Another adapter that took the freed name is not the device this source reads.
    QString refusal;
    if (!m_adapter.takesBack(m_port.portName(), &m_otherAdapterSaid, &refusal)) {
        if (!refusal.isEmpty())
            morva::logger(m_loggerName)
                .log(log4cplus::WARN_LOG_LEVEL,
                    morva::toLogText(QStringLiteral("%1: %2").arg(m_name, refusal)));
        return;
    }
    if (!m_open()) {
        morva::logger(m_loggerName)
            .log(log4cplus::DEBUG_LOG_LEVEL,
                morva::toLogText(QStringLiteral("%1: port %2 still gone (%3)")
                                     .arg(m_name, m_port.portName(), m_port.errorString())));
        m_port.clearError();
        return;
    }
    morva::logger(m_loggerName)
        .log(log4cplus::INFO_LOG_LEVEL,
            morva::toLogText(
                QStringLiteral("%1: port %2 open again").arg(m_name, m_port.portName())));
    m_reopenTimer.stop();
    m_lost = false;
    m_otherAdapterSaid = false;
    emit reopened();
}
